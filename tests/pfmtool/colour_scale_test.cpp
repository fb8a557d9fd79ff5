// The two colour scales: the sRGB preview and the heat map's legend.
#include "pfmtool/heatmap.h"
#include "pfmtool/tonemap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Text of a colour for failure messages. The longest 8-bit colour, (255, 255, 255), takes 15
// characters and a terminator, well within the buffer.
std::string show(const Rgb8& c) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d, %d)", c.r, c.g, c.b);
    return text;
}

}  // namespace

// Reference points of the sRGB curve (linear 0.18 is the familiar 118,
// linear 0.5 is 188), the clamps and the exposure in stops.
TEST(EncodeSrgb, FollowsTheTransferCurveAfterExposureAndClamping) {
    struct Case {
        float linear;
        double stops;
        int expected;
    };
    // Exposure multiplies by 2^stops before the clamp: 4.0 at -3 stops is 0.5 and gives 188, where
    // clamping first would give 0.125 and a darker value. 0.001 lies on the straight part of the
    // curve near black: 0.001 * 12.92 * 255 = 3.29, rounded to 3.
    const Case cases[] = {
        {0.0f, 0.0, 0},     {1.0f, 0.0, 255},  {0.5f, 0.0, 188},  {0.18f, 0.0, 118}, {0.25f, 0.0, 137},
        {0.001f, 0.0, 3},   {2.0f, 0.0, 255},  {-1.0f, 0.0, 0},   {kInf, 0.0, 255},  {-kInf, 0.0, 0},
        {0.125f, 3.0, 255}, {0.5f, -1.0, 137}, {4.0f, -3.0, 188}, {0.5f, 1.0, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeSrgb(c.linear, c.stops), c.expected) << c.linear << " at " << c.stops << " stops";
    }
}

TEST(ToneMap, PaintsAPixelWithAValueThatIsNotANumberMagentaAndGreyAsGrey) {
    // Three pixels of three channels. In the first only the last channel is not a number, and that
    // is enough to replace the whole pixel.
    const PfmImage colour{3, 1, 3, -1.0, {1.0f, 0.0f, std::nanf(""), 0.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f}};
    EXPECT_EQ(toneMapPixel(colour, 0, 0.0), kNotANumberColour);
    EXPECT_EQ(toneMapPixel(colour, 1, 0.0), (Rgb8{188, 188, 188}));
    EXPECT_EQ(toneMapPixel(colour, 2, 0.0), (Rgb8{255, 0, 0}));

    // With one channel, the single encoded value fills red, green and blue.
    const PfmImage grey{2, 1, 1, -1.0, {0.18f, std::nanf("")}};
    EXPECT_EQ(toneMapPixel(grey, 0, 0.0), (Rgb8{118, 118, 118}));
    EXPECT_EQ(toneMapPixel(grey, 1, 0.0), kNotANumberColour);
}

// The legend as docs/pfmtool.md gives it ("Heat map legend").
TEST(HeatColour, MatchesTheLegend) {
    struct Case {
        double relative;
        Rgb8 expected;
    };
    // The scale is logarithmic, with a full colour every two decades from 1e-8 to 1. The odd
    // decades lie halfway between: 1e-7 is midway from blue to cyan, so green is 127.5, rounded to
    // 128. Exactly 0 is black, while any tiny difference such as 1e-12 is already blue. Values
    // above 1 stay red.
    const Case cases[] = {
        {0.0, {0, 0, 0}},
        {1e-12, {0, 0, 255}},
        {1e-8, {0, 0, 255}},
        {1e-7, {0, 128, 255}},
        {1e-6, {0, 255, 255}},
        {1e-5, {0, 255, 128}},
        {1e-4, {0, 255, 0}},
        {1e-3, {128, 255, 0}},
        {1e-2, {255, 255, 0}},
        {1e-1, {255, 128, 0}},
        {1.0, {255, 0, 0}},
        {2.0, {255, 0, 0}},
        {std::nan(""), {255, 0, 255}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(heatColour(c.relative), c.expected)
            << "relative difference " << c.relative << " gave " << show(heatColour(c.relative));
    }
}
