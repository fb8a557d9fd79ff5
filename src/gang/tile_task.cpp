/*
 * Renders one image tile per task. The C entry point unpacks the argument block for renderTile,
 * which walks the tile in gangs of 8 pixels: each gang gets its camera rays, is traced, and has
 * its on lanes written to the image. Tasks with different indices write different pixels, so the
 * shared image is written without a lock.
 */
#include "gang/tile_task.h"

#include "gang/simd/float_gang.h"
#include "gang/render.h"
#include "gang/trace.h"
#include "gang/simd/vec_gang.h"

#include "common/scene_constants.h"

#include "support/progress.h"

#include <cstdio>

namespace gang {

namespace {

// Lanes that are on store x, y, z into their slot; the fourth float is left alone.
void storeLanes(Vec* image, int32_t width, IntGang columns, IntGang rows, LaneMask on, const VecGang& L) {
    alignas(32) float r[kLanes], g[kLanes], b[kLanes];
    alignas(32) int32_t slot[kLanes];
    store(r, L.x);
    store(g, L.y);
    store(b, L.z);
    store(slot, rows * IntGang(width) + columns);
    // Off lanes must be skipped, since their slots can belong to other pixels: at width 10, column
    // 10 of row 0 gives slot 10, which is column 0 of row 1.
    const uint32_t lanes = bits(on);
    for (int i = 0; i < kLanes; ++i) {
        if ((lanes >> i) & 1u) {
            Vec& v = image[slot[i]];
            v.x = r[i];
            v.y = g[i];
            v.z = b[i];
        }
    }
}

// "\r " and the task index in decimal on standard output, through the
// baseline aux::writeProgress: console.h is not included here, because of
// the AVX2 boundary.
void reportDone(uint32_t taskIndex) {
    char digits[11];
    char text[11];
    int n = 0;
    // Digits come out lowest first, 407 as 7, 0, 4, and are reversed below. Testing after the step
    // gives index 0 its one digit.
    do {
        digits[n++] = static_cast<char>('0' + taskIndex % 10u);
        taskIndex /= 10u;
    } while (taskIndex != 0);
    int k = 0;
    while (n > 0) text[k++] = digits[--n];
    text[k] = '\0';
    aux::writeProgress(stdout, text);
}

}  // namespace

RayGang primaryRays(const Ray& camera, const Vec& cx, const Vec& cy, int32_t width, int32_t height, IntGang columns,
                    IntGang rows) {
    const FloatGang half(0.5f);
    // Pixel centres on a scale from -0.5 to 0.5: width 4 gives -0.375, -0.125, 0.125, 0.375. b
    // runs the other way, so row 0 has the largest value.
    const FloatGang a = (toFloat(columns) + half) / FloatGang(static_cast<float>(width)) - half;
    const FloatGang b = half - (toFloat(rows) + half) / FloatGang(static_cast<float>(height));
    const VecGang D{FloatGang(camera.d.x) + fma(a, FloatGang(cx.x), b * FloatGang(cy.x)),
                    FloatGang(camera.d.y) + fma(a, FloatGang(cx.y), b * FloatGang(cy.y)),
                    FloatGang(camera.d.z) + fma(a, FloatGang(cx.z), b * FloatGang(cy.z))};
    RayGang ray;
    ray.o = fma(FloatGang(kNearPush), D, broadcast(camera.o));
    ray.d = normalized(D);
    return ray;
}

void renderTile(const TileArgs& args, uint32_t task) {
    walkTile(args.width, args.height, args.material->tileSize, task, [&](IntGang columns, IntGang rows, LaneMask on) {
        const RayGang ray = primaryRays(*args.camera, *args.cx, *args.cy, args.width, args.height, columns, rows);
        // Numbered across the whole image, not within the tile, because trace derives each pixel's
        // sample offsets from it.
        const IntGang pixel = rows * IntGang(args.width) + columns;
        const VecGang L = trace(ray, pixel, args.samples, *args.material, on);
        storeLanes(args.image, args.width, columns, rows, on, L);
    });
    // Also reached for a tile past the image, whose walk makes no gang.
    reportDone(task);
}

}  // namespace gang

extern "C" void raytrace_tile_task(void* data, int32_t, int32_t, int32_t taskIndex, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, int32_t, int32_t) {
    gang::renderTile(*static_cast<const gang::TileArgs*>(data), static_cast<uint32_t>(taskIndex));
}
