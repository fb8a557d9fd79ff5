#include "scalar/render_rows.h"

#include "support/progress.h"
#include "scalar/scene.h"
#include "scalar/trace.h"

#include <omp.h>

void renderRows(const Camera& camera, const constants& material, Vec* pixels, int samples, std::FILE* progress) {
    renderRowBand(camera, material, pixels, samples, 0, kImageHeight, progress);
}

void renderRowBand(const Camera& camera, const constants& material, Vec* pixels, int samples, int firstRow, int endRow,
                   std::FILE* progress) {
    const SampleTable table(samples, material);
    const double lastRow = endRow - firstRow > 1 ? endRow - firstRow - 1.0 : 1.0;
#pragma omp parallel for schedule(dynamic, 1)
    for (int y = firstRow; y < endRow; ++y) {
        // Reports the row being started, so the last row reports 100.00.
        const double percent = (100.0 * (y - firstRow)) / lastRow;
        char text[16];
        std::snprintf(text, sizeof text, "%5.2f%%", percent);
        aux::writeProgress(progress, text);
        const float b = rowOffset(y, kImageHeight);
        for (int x = 0; x < kImageWidth; ++x) {
            const Ray ray = primaryRay(camera, columnOffset(x, kImageWidth), b);
            const int pixelIndex = y * kImageWidth + x;
            pixels[pixelIndex] = trace(ray, pixelIndex, samples, table);
        }
    }
    // Rows report as they are claimed, so the last report need not be the
    // last row's: the terminal's line ends on the finished run.
    aux::finishProgress(progress, "100.00%");
}

// A soft pause frees the runtime's threads; a next parallel loop would start
// them again. Its status is not checked: a runtime that keeps its threads
// costs the gang run some time, nothing else.
void releaseRowThreads() { omp_pause_resource_all(omp_pause_soft); }
