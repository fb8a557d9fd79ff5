// End to end, the pixel bytes: the files the built program writes hold, float
// for float, the images the libraries render for the same sample count.
#include "scalar/camera.h"
#include "app/cpu_check.h"
#include "gang/render.h"
#include "common/image_size.h"
#include "scalar/render_rows.h"
#include "scalar/scene.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

constexpr int kSamples = 2;
constexpr size_t kHeader = 21;  // "PF\n512 512\n-1.000000\n"

// The data of a written file as pixels (x, y, z from its three floats).
std::vector<Vec> pixelsOf(const std::string& file) {
    std::vector<Vec> v(kImagePixels, Vec{0, 0, 0, 0});
    if (file.size() != kHeader + 12u * kImagePixels) return {};
    for (size_t p = 0; p < v.size(); ++p) std::memcpy(&v[p], file.data() + kHeader + 12 * p, 12);
    return v;
}

void expectSameImage(const std::vector<Vec>& written, const std::vector<Vec>& rendered, const char* name) {
    ASSERT_EQ(written.size(), rendered.size()) << name;
    for (size_t p = 0; p < written.size(); ++p) {
        expectSameBits(
            written[p], rendered[p],
            std::string(name) + ", pixel " + std::to_string(p % kImageWidth) + ", " + std::to_string(p / kImageWidth));
        if (::testing::Test::HasFailure()) return;  // the first differing pixel tells enough
    }
}

TEST(ProgramPixels, FilesHoldTheLibrariesImages) {
    TempDir dir;
    const std::string cmd = "cd '" + dir.path.string() + "' && OMP_NUM_THREADS=2 '" DIRPOLE_EXE "' " +
                            std::to_string(kSamples) + " >/dev/null 2>&1";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == (cpuHasAvx2Fma() ? 1 : 4)) << raw;

    const Camera cam = makeCamera();
    std::vector<Vec> scalar(kImagePixels, Vec{0, 0, 0, 0});
    FILE* devnull = std::fopen("/dev/null", "w");
    renderRows(cam, Constants, scalar.data(), kSamples, devnull);
    std::fclose(devnull);
    // Not a black image, even at a few samples; the corner misses.
    size_t lit = 0;
    for (const Vec& v : scalar) lit += v.x > 0.0f ? 1 : 0;
    ASSERT_GT(lit, static_cast<size_t>(kImagePixels / 20));
    ASSERT_EQ(scalar[0].x, 0.0f);
    expectSameImage(pixelsOf(readAll(dir.path / "image_dirpole.pfm")), scalar, "image_dirpole.pfm");

    if (!cpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2 + FMA: no gang image";
    std::vector<Vec> gang(kImagePixels, Vec{0, 0, 0, 0});
    std::fflush(stdout);
    testing::internal::CaptureStdout();  // the tiles' reports
    raytrace_ispc_tasks(kImageWidth, kImageHeight, Constants, cam.cam, cam.cx, cam.cy, kSamples, gang.data());
    testing::internal::GetCapturedStdout();
    expectSameImage(pixelsOf(readAll(dir.path / "image_dirpole.ispc.pfm")), gang, "image_dirpole.ispc.pfm");
}

}  // namespace
