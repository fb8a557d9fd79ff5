// The executable end to end: exit statuses, messages and the files it writes.
#include "pfmtool/heatmap.h"
#include "io/pfm.h"
#include "pfmtool/pfm_reader.h"
#include "support/test_util.h"
#include "scalar/vec.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/wait.h>
#include <vector>

namespace {

// The status of -1 is kept for a run that did not exit normally. The tests expect only 0, 1 or 2,
// so such a run fails whichever check it meets.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Makes one shell word of any text. Inside single quotes the shell treats only the closing quote
// specially, so a quote in the text closes the string, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'. An empty argument becomes '' and still reaches the tool as an argument.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file in the test's directory.
std::string inDir(const TempDir& dir, const std::string& name) { return (dir.path / name).string(); }

// Returns void because gtest's ASSERT macros need it. A failed ASSERT leaves only this helper, so
// the calling test runs on with the failure recorded. Binary mode keeps the line feeds and zero
// bytes in the headers and pixel data as given.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    ASSERT_TRUE(file.good()) << "cannot write " << path;
}

// Runs the tool through the shell and waits for it. Each run overwrites the same two capture files
// in scratch, so runs sharing a directory must follow one another; the returned copy of the text
// stays valid after the next run.
ToolRun runTool(const TempDir& scratch, const std::vector<std::string>& args) {
    std::string command = quoted(PFMTOOL_PATH);
    for (const std::string& a : args) {
        command += ' ';
        command += quoted(a);
    }
    const std::string out = inDir(scratch, "stdout.txt");
    const std::string err = inDir(scratch, "stderr.txt");
    // The redirections stay outside the quotes so that the shell acts on them, while the paths are
    // quoted in case the temporary directory's name has a space or a quote in it.
    command += " >" + quoted(out) + " 2>" + quoted(err);
    const int raw = std::system(command.c_str());
    ToolRun run;
    // std::system returns a wait status, not an exit code, so it has to be unpacked before it can
    // be compared with 2. What is unpacked is the shell's own ending: a tool killed by a signal
    // usually shows up as 128 plus the signal's number, and -1 means that the shell was killed or
    // could not be started.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readAll(out);
    run.err = readAll(err);
    return run;
}

// The text shown when a check fails. Arguments are joined with plain spaces and not quoted, so the
// line is for reading; one that contains spaces would have to be quoted before it is run by hand.
std::string describe(const std::vector<std::string>& args, const ToolRun& run) {
    std::string text = "pfmtool";
    for (const std::string& a : args) text += " " + a;
    return text + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

// Writes a colour image through the program's own writer (top row first).
void writeImage(const std::string& path, int width, int height, const std::vector<Vec>& pixels) {
    // The writer receives a bare pointer and the two sizes, so pixels must hold at least width *
    // height entries.
    std::string error;
    ASSERT_TRUE(writePfm(path, pixels.data(), width, height, error)) << error;
}

// A decoded picture with three bytes to a pixel. It stays 0 x 0 if the file could not be opened as
// a PNG, and the tests assert the width before they look at a pixel.
struct Png {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // top row first

    // Rows follow each other without padding: in a picture 2 wide, (1, 2) starts at byte 3 * (2 *
    // 2 + 1) = 15. There is no range check, so x and y must lie inside the picture.
    const unsigned char* at(int x, int y) const { return &rgb[3 * (static_cast<size_t>(y) * width + x)]; }
};

// Uses libpng's simplified interface in two steps: the first reads the header and gives the size,
// the second decodes into a buffer made to fit. Failures are recorded with ADD_FAILURE because
// ASSERT cannot be used in a function that returns a value.
Png readPng(const std::string& path) {
    png_image image;
    // libpng requires the structure to be zeroed and its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Png png;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return png;
    }
    // The format has to be chosen between the two steps: PNG_IMAGE_SIZE works from it, and the
    // second step converts whatever the file holds to it. A 2 x 3 picture then takes 18 bytes.
    image.format = PNG_FORMAT_RGB;
    png.width = static_cast<int>(image.width);
    png.height = static_cast<int>(image.height);
    png.rgb.resize(PNG_IMAGE_SIZE(image));
    // The null pointers mean no background colour and no colour map; a row stride of 0 asks for
    // tightly packed rows, top first, which is the layout Png::at counts on.
    if (!png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << path << ": " << image.message;
        png.rgb.clear();
    }
    return png;
}

// Turns three consecutive bytes into one string, so a single EXPECT_EQ compares the whole colour
// and prints both colours when they differ.
std::string rgbText(const unsigned char* p) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d, %d)", p[0], p[1], p[2]);
    return text;
}

// One white row on a black 2 x 3 image: the top row as this program writes it.
std::vector<Vec> brightTopRow() {
    // Pixels run row by row, so with a width of 2 indices 0 and 1 are the top row. The result has
    // to be written as 2 x 3 for that to hold.
    std::vector<Vec> pixels(6, make_vec(0.0f, 0.0f, 0.0f));
    pixels[0] = make_vec(1.0f, 1.0f, 1.0f);
    pixels[1] = make_vec(1.0f, 1.0f, 1.0f);
    return pixels;
}

}  // namespace

// Every kind of bad input: exit status 2 and a message that names the file
// and says what is wrong. Run by stats; the other commands share the reader.
TEST(PfmtoolCli, RejectsBadInputNamingTheFileAndTheFault) {
    // Three floats of four bytes. Zeros read the same in either byte order, and following a bad
    // header with data of the right size leaves the header as the only fault.
    const std::string oneColourPixel(12, '\0');
    const std::string kNotAPfm = "not a PFM file: its first word is not \"PF\" (colour) or \"Pf\" (grey)";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;  // after "cannot read \"PATH\": "
    };
    // Several cases sit right at a boundary. 18446744073709551616 is 2^64, one more than 64 bits
    // hold. 65536 x 65536 passes both side limits and fails only on the number of values. A 2 x 2
    // colour image needs 2 * 2 * 3 * 4 = 48 bytes and gets 47. In crlf_after_scale the carriage
    // return already ends the header, so the line feed counts as data: 13 bytes for 12. With "xy"
    // added the excess is 3, and the ordinary trailing data message applies.
    const Case cases[] = {
        {"empty", "", "the file is empty"},
        // What is not a PFM is not shown: it may be anyone's file.
        {"other_magic", "P6\n1 1\n255\n...", kNotAPfm},
        {"lower_magic", "pf\n1 1\n-1\n" + oneColourPixel, kNotAPfm},
        {"glued_magic", "PF1 1\n-1\n" + oneColourPixel, kNotAPfm},
        {"leading_space", " PF\n1 1\n-1\n" + oneColourPixel, "not a PFM file: it begins with whitespace"},
        {"binary_magic", std::string("\x89PNG\r\n", 6), kNotAPfm},
        {"zero_width", "PF\n0 1\n-1\n", "width is zero"},
        {"zero_height", "PF\n1 0\n-1\n", "height is zero"},
        {"negative_width", "PF\n-1 1\n-1\n" + oneColourPixel, "width \"-1\" is negative"},
        {"negative_height", "PF\n1 -512\n-1\n", "height \"-512\" is negative"},
        {"word_width", "PF\nabc 1\n-1\n", "width \"abc\" is not a whole number"},
        {"fraction_height", "PF\n1 1.5\n-1\n", "height \"1.5\" is not a whole number"},
        {"plus_width", "PF\n+1 1\n-1\n", "width \"+1\" is not a whole number"},
        {"absurd_width", "PF\n65537 1\n-1\n", "width 65537 is larger than the limit of 65536"},
        {"absurd_height", "Pf\n1 100000000\n-1\n", "height 100000000 is larger than the limit of 65536"},
        {"overflow_width", "PF\n18446744073709551616 1\n-1\n", "width \"18446744073709551616\" overflows"},
        {"absurd_area", "PF\n65536 65536\n-1\n",
         "a 65536 x 65536 colour image has more than the limit of 268435456 values"},
        {"scale_zero", "PF\n1 1\n0.0\n" + oneColourPixel, "scale is 0: its sign must give the byte order"},
        {"scale_minus_zero", "PF\n1 1\n-0\n" + oneColourPixel, "scale is 0: its sign must give the byte order"},
        {"scale_nan", "PF\n1 1\nnan\n" + oneColourPixel, "scale \"nan\" is not a number"},
        {"scale_word", "PF\n1 1\nminus\n" + oneColourPixel, "scale \"minus\" is not a number"},
        {"scale_tail", "PF\n1 1\n-1.0x\n" + oneColourPixel, "scale \"-1.0x\" is not a number"},
        {"scale_inf", "PF\n1 1\n-inf\n" + oneColourPixel, "scale \"-inf\" is infinite"},
        {"only_magic", "PF", "header ends before the width"},
        {"no_height", "PF\n1 ", "header ends before the height"},
        {"no_scale", "PF\n1 1\n", "header ends before the scale"},
        {"unended_scale", "PF\n1 1\n-1", "header ends after the scale, without the byte that ends it"},
        {"no_data", "PF\n1 1\n-1\n", "truncated pixel data: a 1 x 1 colour image needs 12 bytes, found 0"},
        {"short_data", "PF\n2 2\n-1\n" + std::string(47, '\0'),
         "truncated pixel data: a 2 x 2 colour image needs 48 bytes, found 47"},
        {"short_grey", "Pf\n2 2\n1\n" + std::string(15, '\0'),
         "truncated pixel data: a 2 x 2 grey image needs 16 bytes, found 15"},
        {"scale_too_large", "PF\n1 1\n1e400\n" + oneColourPixel, "scale \"1e400\" is out of range"},
        {"scale_too_small", "PF\n1 1\n-1e-400\n" + oneColourPixel, "scale \"-1e-400\" is out of range"},
        {"crlf_after_scale", "PF\n1 1\n-1\r\n" + oneColourPixel,
         "header ends with a carriage return before its line feed (\"\\r\\n\"), where one byte must end it: the "
         "pixel data is 1 byte longer than the 12 bytes of a 1 x 1 colour image"},
        {"crlf_and_more", "PF\n1 1\n-1\r\n" + oneColourPixel + "xy",
         "3 bytes of trailing data after the 12 bytes of a 1 x 1 colour image"},
        {"long_header", "PF" + std::string(kMaxPfmHeaderBytes, ' ') + "1 1\n-1\n" + oneColourPixel,
         "the header is longer than the limit of 65536 bytes"},
        {"trailing", "PF\n1 1\n-1\n" + oneColourPixel + "junk",
         "4 bytes of trailing data after the 12 bytes of a 1 x 1 colour image"},
    };
    TempDir scratch;
    for (const Case& c : cases) {
        const std::string path = inDir(scratch, std::string(c.name) + ".pfm");
        writeBytes(path, c.bytes);
        const std::vector<std::string> args = {"stats", path};
        const ToolRun run = runTool(scratch, args);
        EXPECT_EQ(run.status, 2) << c.name << "\n" << describe(args, run);
        // Looks for a substring, so the path and the wording must match exactly but more text may
        // follow the message.
        EXPECT_NE(run.err.find("pfmtool: cannot read \"" + path + "\": " + c.message), std::string::npos)
            << c.name << "\n"
            << describe(args, run);
        // A refused file must not leave part of a report on standard output, where a script might
        // take it for a result.
        EXPECT_EQ(run.out, "") << c.name;
    }
}

// Covers failures that come from the system and not from the file's contents. Each command is
// tried, since each has its own way to the reader; the expected endings are the system's own error
// texts.
TEST(PfmtoolCli, RejectsInputItCannotOpen) {
    TempDir scratch;
    const std::string missing = inDir(scratch, "missing.pfm");
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {missing, "cannot read \"" + missing + "\": No such file or directory"},
        {scratch.path.string(), "cannot read \"" + scratch.path.string() + "\": Is a directory"},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"stats", c.path}, {"png", c.path, inDir(scratch, "out.png")}, {"compare", c.path, c.path}}) {
            const ToolRun run = runTool(scratch, args);
            EXPECT_EQ(run.status, 2) << describe(args, run);
            EXPECT_NE(run.err.find(c.message), std::string::npos) << describe(args, run);
        }
    }
}

// The input is good and only the output's directory is missing. Comparing an image with itself
// would otherwise exit with 0, so status 2 here shows that a heat map that cannot be written
// outweighs the result of the comparison.
TEST(PfmtoolCli, ReportsAnOutputItCannotWrite) {
    TempDir scratch;
    const std::string image = inDir(scratch, "a.pfm");
    writeImage(image, 2, 3, brightTopRow());
    const std::string nowhere = inDir(scratch, "no/such/dir/out.png");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"png", image, nowhere}, {"compare", image, image, "--heatmap", nowhere}}) {
        const ToolRun run = runTool(scratch, args);
        EXPECT_EQ(run.status, 2) << describe(args, run);
        EXPECT_NE(run.err.find("pfmtool: cannot write \"" + nowhere + "\": cannot create a file in its directory"),
                  std::string::npos)
            << describe(args, run);
    }
}

TEST(PfmtoolCli, RejectsBadUsageWithStatus2) {
    TempDir scratch;
    const std::string image = inDir(scratch, "a.pfm");
    // A valid image, so that a refusal can only come from the command line.
    writeImage(image, 2, 3, brightTopRow());
    const std::string png = inDir(scratch, "a.png");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Options appear both as two words and joined with "=", since both spellings must meet the
    // same checks. Values such as inf, nan, 0x10 and 0x1p-3 are ones that strtod would accept, so
    // these cases fail if the parsing is handed to it without further checks. A repeated option is
    // refused even when both values are equal.
    const Case cases[] = {
        {{}, "no command given"},
        {{"show", image}, "unknown command \"show\""},
        {{"stats"}, "stats takes 1 file name, got 0"},
        {{"png", image}, "png takes 2 file names, got 1"},
        {{"compare", image, image, image}, "compare takes 2 file names, got 3"},
        {{"png", image, png, "--exposure"}, "--exposure needs a value"},
        {{"png", image, png, "--exposure", "bright"}, "--exposure \"bright\" is not a finite number of stops"},
        {{"png", image, png, "--exposure=inf"}, "--exposure \"inf\" is not a finite number of stops"},
        {{"png", image, png, "--exposure", "0x10"}, "--exposure \"0x10\" is not a finite number of stops"},
        {{"png", image, png, "--exposure=+-1"}, "--exposure \"+-1\" is not a finite number of stops"},
        {{"compare", image, image, "--tolerance", "0x1p-3"}, "--tolerance \"0x1p-3\" is not a finite number >= 0"},
        // Each option once: the last of two would silently win.
        {{"png", image, png, "--exposure", "1", "--exposure", "2"}, "--exposure given twice"},
        {{"compare", image, image, "--tolerance=0", "--tolerance=0"}, "--tolerance given twice"},
        {{"compare", image, image, "--heatmap", png, "--heatmap=" + png}, "--heatmap given twice"},
        {{"stats", "--rows", "top-first", image, "--rows", "bottom-first"}, "--rows given twice"},
        {{"compare", image, image, "--tolerance", "-0.1"}, "--tolerance \"-0.1\" is not a finite number >= 0"},
        {{"compare", image, image, "--tolerance=nan"}, "--tolerance \"nan\" is not a finite number >= 0"},
        {{"compare", image, image, "--heatmap="}, "--heatmap needs a file name"},
        {{"stats", image, "--rows", "upside-down"}, "--rows \"upside-down\" is neither top-first nor bottom-first"},
        {{"stats", image, "--tolerance", "1"}, "--tolerance does not apply to stats"},
        {{"png", image, png, "--heatmap", png}, "--heatmap does not apply to png"},
        {{"compare", image, image, "--exposure", "1"}, "--exposure does not apply to compare"},
        {{"stats", image, "--verbose"}, "unknown option \"--verbose\""},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(scratch, c.args);
        EXPECT_EQ(run.status, 2) << describe(c.args, run);
        // The prefix and the line feed pin down both ends of the message, so extra words after it
        // fail the test, unlike in the checks on bad files.
        EXPECT_NE(run.err.find("pfmtool: " + c.message + "\n"), std::string::npos) << describe(c.args, run);
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << describe(c.args, run);
    }
    // Help that was asked for is a success and goes to standard output; the usage text after a
    // mistake goes to standard error.
    const ToolRun help = runTool(scratch, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage:"), std::string::npos);
}

// The default shows this program's files the right way up; bottom-first
// turns them over, as other tools' files need.
TEST(PfmtoolCli, PngShowsABrightTopRowAtTheTopByDefault) {
    TempDir scratch;
    const std::string image = inDir(scratch, "top.pfm");
    writeImage(image, 2, 3, brightTopRow());
    struct Case {
        std::vector<std::string> options;
        int brightRow;
    };
    // Stored row y of 3 lands on row 2 - y when turned over, so the bright row 0 moves to row 2.
    // The image is not symmetric from top to bottom, so a missing or doubled turn shows.
    const Case cases[] = {
        {{}, 0},
        {{"--rows", "top-first"}, 0},
        {{"--rows=bottom-first"}, 2},
    };
    for (const Case& c : cases) {
        const std::string png = inDir(scratch, "top.png");
        std::vector<std::string> args = {"png", image, png};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(scratch, args);
        // Has to stop the test here: the cases share one output name, and after a failed run the
        // picture read next could be the one from the case before.
        ASSERT_EQ(run.status, 0) << describe(args, run);
        const Png out = readPng(png);
        ASSERT_EQ(out.width, 2);
        ASSERT_EQ(out.height, 3);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 2; ++x) {
                const int expected = y == c.brightRow ? 255 : 0;
                EXPECT_EQ(out.at(x, y)[0], expected) << describe(args, run) << " at (" << x << ", " << y << ")";
            }
        }
    }
}

// The positive scale marks the data as big-endian: 3e 80 00 00 is 0.25 and 7f c0 00 00 is a NaN.
// The explicit length of 8 keeps the zero bytes, at the first of which a plain C string would end.
TEST(PfmtoolCli, PngAppliesTheExposureAndShowsNotANumberInMagenta) {
    TempDir scratch;
    const std::string image = inDir(scratch, "grey.pfm");
    // A big-endian grey file, as another tool might write it.
    writeBytes(image, std::string("Pf\n2 1\n1.0\n") + std::string("\x3e\x80\x00\x00\x7f\xc0\x00\x00", 8));
    const std::string png = inDir(scratch, "grey.png");
    const std::vector<std::string> args = {"png", image, png, "--exposure", "1"};
    const ToolRun run = runTool(scratch, args);
    ASSERT_EQ(run.status, 0) << describe(args, run);
    const Png out = readPng(png);
    ASSERT_EQ(out.width, 2);
    // One stop doubles 0.25 to 0.5, and the sRGB curve gives 1.055 * 0.5^(1/2.4) - 0.055 = 0.7354,
    // which times 255 is 187.5 and rounds to 188. Grey has to fill all three channels.
    EXPECT_EQ(rgbText(out.at(0, 0)), "(188, 188, 188)") << "0.25 at +1 stop is linear 0.5";
    EXPECT_EQ(rgbText(out.at(1, 0)), "(255, 0, 255)");
}

// compare's exit status: 0 at the tolerance, 1 past it, 2 when it cannot
// compare; the heat map follows the legend and the row order.
TEST(PfmtoolCli, CompareExitsByTheTolerance) {
    TempDir scratch;
    const std::string a = inDir(scratch, "a.pfm");
    const std::string b = inDir(scratch, "b.pfm");
    const std::string wide = inDir(scratch, "wide.pfm");
    std::vector<Vec> pixelsA(4, make_vec(1.0f, 1.0f, 1.0f));
    std::vector<Vec> pixelsB = pixelsA;
    pixelsB[0] = make_vec(1.0f, 0.5f, 1.0f);  // relative difference 0.5, in the top-left pixel
    writeImage(a, 2, 2, pixelsA);
    writeImage(b, 2, 2, pixelsB);
    // The same four pixels in another shape: the number of values agrees, so only a check of width
    // and height can refuse the pair.
    writeImage(wide, 4, 1, pixelsA);

    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // A difference equal to the tolerance passes, and 0.4999 lies just below it. The swapped pair
    // must give the same answer: dividing by the second image's value would make it 0.5 / 0.5 = 1
    // and fail, while dividing by the larger value gives 0.5 either way.
    const Case cases[] = {
        {{"compare", a, a}, 0},
        {{"compare", a, b}, 1},
        {{"compare", a, b, "--tolerance", "0.5"}, 0},
        {{"compare", b, a, "--tolerance=0.5"}, 0},
        {{"compare", a, b, "--tolerance", "0.4999"}, 1},
        {{"compare", a, wide}, 2},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(scratch, c.args);
        EXPECT_EQ(run.status, c.status) << describe(c.args, run);
    }

    const ToolRun mismatch = runTool(scratch, {"compare", a, wide});
    EXPECT_NE(mismatch.err.find("cannot compare: \"" + a + "\" is 2 x 2 colour, \"" + wide + "\" is 4 x 1 colour"),
              std::string::npos)
        << mismatch.err;

    // The columns are red, green and blue, and only green was changed. Without the option the
    // tolerance is 0, so the one changed pixel is enough for "different".
    const ToolRun differ = runTool(scratch, {"compare", a, b});
    EXPECT_NE(differ.out.find("pixels that differ        0               1               0\n"), std::string::npos)
        << differ.out;
    EXPECT_NE(differ.out.find("1 of 4 pixels beyond the tolerance of 0: different\n"), std::string::npos) << differ.out;
    // A count of one needs the singular "pixel".
    const std::string single = inDir(scratch, "single.pfm");
    writeImage(single, 1, 1, {make_vec(1.0f, 1.0f, 1.0f)});
    const ToolRun one = runTool(scratch, {"compare", single, single});
    EXPECT_NE(one.out.find("0 of 1 pixel beyond the tolerance of 0: same\n"), std::string::npos) << one.out;

    // The expected colour comes from the tool's own function, so this part tests where the colour
    // lands and not the palette itself. The value 0.5 is the largest of the pixel's three channel
    // differences, 0, 0.5 and 0; their mean would be about 0.17.
    const Rgb8 hot = heatColour(0.5);
    for (const char* rows : {"top-first", "bottom-first"}) {
        const std::string heat = inDir(scratch, "heat.png");
        const std::vector<std::string> args = {"compare", a, b, "--heatmap", heat, "--rows", rows};
        const ToolRun run = runTool(scratch, args);
        // Status 1 is the good outcome here, because the images differ; a heat map that could not
        // be written would give 2.
        ASSERT_EQ(run.status, 1) << describe(args, run);
        const Png out = readPng(heat);
        ASSERT_EQ(out.width, 2);
        // Turning over two rows swaps them, so the pixel that differs moves from the top-left to
        // the bottom-left corner.
        const int hotRow = std::string(rows) == "top-first" ? 0 : 1;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                const bool isHot = x == 0 && y == hotRow;
                // rgbText reads three bytes starting at hot.r, which relies on Rgb8 keeping its
                // channels next to each other. Pixels without a difference are black.
                const std::string expected = isHot ? rgbText(&hot.r) : "(0, 0, 0)";
                EXPECT_EQ(rgbText(out.at(x, y)), expected) << rows << " at (" << x << ", " << y << ")";
            }
        }
    }
}

TEST(PfmtoolCli, StatsReportsSizeRangeMeanAndPositions) {
    TempDir scratch;
    const std::string image = inDir(scratch, "top.pfm");
    writeImage(image, 2, 3, brightTopRow());
    const ToolRun top = runTool(scratch, {"stats", image});
    ASSERT_EQ(top.status, 0) << top.err;
    // Compares the entire output, so a change in spacing or wording fails too. Two of six pixels
    // are 1, hence the mean of 0.333333. Where several pixels share an extreme, the first in
    // reading order is reported: (0, 1) for the zeros and (0, 0) for the ones.
    EXPECT_EQ(top.out, "\"" + image +
                           "\": 2 x 3 colour, scale -1 (little-endian), rows top-first\n"
                           "                          red             green           blue\n"
                           "minimum                   0               0               0\n"
                           "  at (x, y)               (0, 1)          (0, 1)          (0, 1)\n"
                           "maximum                   1               1               1\n"
                           "  at (x, y)               (0, 0)          (0, 0)          (0, 0)\n"
                           "mean                      0.333333        0.333333        0.333333\n"
                           "not a number              0               0               0\n");
    // The option stands before the file name here, so the order of the two must not matter.
    const ToolRun bottom = runTool(scratch, {"stats", "--rows", "bottom-first", image});
    ASSERT_EQ(bottom.status, 0) << bottom.err;
    // Turned over, the bright row is row 2, so the maximum is now reported at (0, 2); the zeros
    // then begin at (0, 0).
    EXPECT_NE(bottom.out.find("  at (x, y)               (0, 2)"), std::string::npos) << bottom.out;
}
