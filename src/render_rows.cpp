/*
 * Fills the image by tracing one primary ray per pixel, with rows shared out among OpenMP threads
 * and one sample table, built before the loop, serving all of them.
 */
#include "render_rows.h"

#include "scene.h"
#include "trace.h"

void renderRows(const Camera& camera, Vec* pixels, int samples, std::FILE* progress) {
    renderRows(camera, Constants, pixels, samples, progress);
}

void renderRows(const Camera& camera, const constants& material, Vec* pixels, int samples, std::FILE* progress) {
    const SampleTable table(samples, material);
#pragma omp parallel for schedule(dynamic, 1)
    for (int y = 0; y < kImageHeight; ++y) {
        // Reports the row being started, so the last row reports 100.00.
        std::fprintf(progress, "\r %5.2f%%", (100.0 * y) / (kImageHeight - 1.0));
        const float b = rowOffset(y, kImageHeight);
        for (int x = 0; x < kImageWidth; ++x) {
            const Ray ray = primaryRay(camera, columnOffset(x, kImageWidth), b);
            // Row-major, so each pixel has its own slot and the threads' writes need no lock.
            const int pixelIndex = y * kImageWidth + x;
            pixels[pixelIndex] = trace(ray, pixelIndex, samples, table);
        }
    }
}
