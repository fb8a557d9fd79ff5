// gang_first_call [SAMPLES] [CALLS]: the gang back end's render (default
// 1024 samples) several times in one process (default 4), each call's wall
// time in ms. The first call also starts the task system and builds the
// sample table; the others show the render alone. A measurement, not a test.
#include "gang/render.h"

#include "scalar/camera.h"
#include "common/image_size.h"
#include "scalar/scene.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 1024;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 4;
    const Camera cam = makeCamera();
    std::vector<Vec> image(static_cast<size_t>(kImagePixels));
    std::vector<double> ms;
    // The tasks' progress goes to standard output: silence it.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    for (int c = 0; c < calls; ++c) {
        const auto t0 = std::chrono::steady_clock::now();
        raytrace_ispc_tasks(kImageWidth, kImageHeight, Constants, cam.cam, cam.cx, cam.cy, samples, image.data());
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::fflush(stdout);
    dup2(saved, 1);
    std::printf("samples %d:", samples);
    for (double m : ms) std::printf(" %.1f", m);
    std::printf(" ms\n");
    return 0;
}
