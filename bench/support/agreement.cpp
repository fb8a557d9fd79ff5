/*
 * Helpers that run the gang renderer with standard output silenced, pick quantiles and measure
 * elapsed time.
 */
#include "support/agreement.h"

#include "common/image_size.h"
#include "gang/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

void renderGangQuietly(const Camera& cam, const constants& c, Vec* image, int samples) {
    // Text already buffered must leave before descriptor 1 changes, or it would go to /dev/null.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    raytrace_ispc_tasks(kImageWidth, kImageHeight, c, cam.cam, cam.cx, cam.cy, samples, image);
    // Discards output still buffered from the render before stdout is restored.
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
}

// Nearest rank on ascending input: ten values at q 0.5 give index 4.
double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0.0;
    const size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size()))) - 1;
    return sorted[std::min(i, sorted.size() - 1)];
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}
