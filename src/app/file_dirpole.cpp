// dirpole: renders the translucent sphere with the scalar back end and the
// gang back end, times both and writes each image as a colour PFM (or, with
// --format exr, OpenEXR). Both runs write the same pixel buffer; the gang run
// overwrites every pixel.

#include "scalar/camera.h"
#include "app/cli.h"
#include "app/parts.h"
#include "support/console.h"
#include "app/cpu_check.h"
#include "support/exit_status.h"
#include "support/progress.h"
#include "gang/render.h"
#include "material/material.h"
#include "model/model.h"
#include "montecarlo/render.h"
#include "io/atomic_file.h"
#include "support/process_guard.h"
#include "scalar/render_rows.h"
#include "scalar/scene.h"
#include "scalar/vec.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

int64_t elapsedMilliseconds(std::chrono::system_clock::time_point t0, std::chrono::system_clock::time_point t1) {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
    return ns / 1000000;
}

int run(int argc, char** argv) {
    const CommandLine cl = parseCommandLine(argc, argv);
    if (cl.action == CommandLine::Action::Help || cl.action == CommandLine::Action::Version) {
        std::cout << (cl.action == CommandLine::Action::Help ? usageText() : versionText());
        return kExitHelp;
    }
    if (cl.action == CommandLine::Action::ListMaterials) {
        std::cout << materialListText();
        return kExitHelp;
    }
    if (cl.action == CommandLine::Action::Error) {
        std::fprintf(stderr, "dirpole: %s\n%s", cl.error.c_str(), usageText().c_str());
        return kExitUsage;
    }
    const int samples = cl.samples;
    const constants material = withModel(constants(cl.medium), cl.medium, cl.model);
    const RenderChoice& choice = cl.choice;

    // The files by the names they were given (-o, --output-prefix); a part
    // writes its rows and their manifest under names that say which rows.
    const std::string scalarFile = outputFiles(backendInfo(Backend::Scalar), choice, cl.outputPrefix).front();
    const std::string gangFile = outputFiles(backendInfo(Backend::Gang), choice, cl.outputPrefix).front();
    // Every file this run writes is checked now rather than after the scalar
    // run, which can take hours: the directory takes new files and the names
    // fit. Only a regular file is replaced: a pipe or a device of that name is
    // refused.
    for (const BackendInfo& backend : kBackends) {
        if (!choice.renders(backend.backend)) continue;
        for (const std::string& file : outputFiles(backend, choice, cl.outputPrefix)) {
            std::string error;
            if (!checkFileCanBeWritten(file, error)) {
                std::fprintf(stderr, "dirpole: %s\n", error.c_str());
                return kExitWriteFailed;
            }
        }
    }
    auto save = [&](Backend backend, const Vec* pixels, const Vec* errors = nullptr) {
        std::string error;
        const BackendInfo& info = backendInfo(backend);
        // The reference follows the light itself: no BSSRDF model to name.
        const RenderFacts facts{samples, cl.materialName, cl.scale, cl.medium,
                                backend == Backend::MonteCarlo ? "" : modelInfo(cl.model).name};
        const bool saved = choice.part ? writePart(cl.outputPrefix, info, choice, facts, pixels, errors, error)
                                       : writeImage(cl.outputPrefix, info, choice, facts, pixels, errors, error);
        if (saved) return true;
        std::cout.flush();
        aux::resetTerminalColour();
        std::fprintf(stderr, "\ndirpole: %s\n", error.c_str());
        return false;
    };
    // Asked for the gang back end alone on a processor that cannot run it:
    // nothing to render.
    if (choice.onlyOne && choice.backend == Backend::Gang && !cpuHasAvx2Fma()) {
        std::fprintf(stderr,
                     "dirpole: this processor lacks AVX2 and FMA, which the gang back end needs: "
                     "nothing rendered\n");
        return kExitNoGang;
    }
    const Camera camera = makeCamera();
    const size_t pixelCount = static_cast<size_t>(kImageWidth) * kImageHeight;
    std::unique_ptr<Vec[]> pixels(new Vec[pixelCount]);
    for (size_t i = 0; i < pixelCount; ++i) pixels[i] = make_vec(0.0f, 0.0f, 0.0f);

    if (choice.renders(Backend::Scalar)) {
        // The red sequence written twice, before and after the banner, is intended.
        std::cout << aux::Modifier{31} << "Rendering with OpenMP ... " << aux::Modifier{31} << std::endl;
        auto t0 = std::chrono::system_clock::now();
        renderRowBand(camera, material, pixels.get(), samples, choice.firstRow, choice.endRow);
        auto t1 = std::chrono::system_clock::now();
        std::cout << "\ntook: " << elapsedMilliseconds(t0, t1) << "ms";
        // Alone, the scalar run is the last: its timing resets the colour, as
        // the gang's does after it in a full run.
        if (!choice.renders(Backend::Gang)) std::cout << aux::Modifier{39};
        std::cout << std::endl;
        releaseRowThreads();
        if (!save(Backend::Scalar, pixels.get())) return kExitWriteFailed;
    }

    if (choice.renders(Backend::Gang)) {
        // The gang back end is built for AVX2 + FMA: on an older processor it
        // would die of an illegal instruction, so the scalar image stands alone.
        if (!cpuHasAvx2Fma()) {
            aux::resetTerminalColour();
            std::fprintf(stderr,
                         "dirpole: this processor lacks AVX2 and FMA, which the gang back end needs: "
                         "skipping it; %s holds the scalar image, and any %s%s is from an earlier run\n",
                         scalarFile.c_str(), gangFile.c_str(), cl.outputPrefix.empty() ? " in this directory" : "");
            return kExitNoGang;
        }

        std::cout << aux::Modifier{32} << "Rendering with ISPC ... " << std::endl;
        auto t0 = std::chrono::system_clock::now();
        raytraceTileRows(kImageWidth, kImageHeight, choice.firstRow, choice.endRow, material, camera.cam, camera.cx,
                         camera.cy, samples, pixels.get());
        auto t1 = std::chrono::system_clock::now();
        aux::finishProgress(stdout, "all tiles done");
        std::cout << "\ntook: " << elapsedMilliseconds(t0, t1) << "ms" << aux::Modifier{39} << std::endl;
        if (!save(Backend::Gang, pixels.get())) return kExitWriteFailed;
    }

    // The reference, only when asked for: its own image and the standard
    // error of each pixel's mean. Its progress goes to standard error, as the
    // scalar run's does.
    if (choice.renders(Backend::MonteCarlo)) {
        std::cout << aux::Modifier{33} << "Rendering with Monte Carlo ... " << std::endl;
        std::unique_ptr<Vec[]> errors(new Vec[pixelCount]);
        for (size_t i = 0; i < pixelCount; ++i) errors[i] = make_vec(0.0f, 0.0f, 0.0f);
        auto t0 = std::chrono::system_clock::now();
        const MonteCarloRun reference =
            renderMonteCarlo(choice.firstRow, choice.endRow, samples, cl.medium, pixels.get(), errors.get());
        auto t1 = std::chrono::system_clock::now();
        std::cout << "\ntook: " << elapsedMilliseconds(t0, t1) << "ms" << aux::Modifier{39} << std::endl;
        // Progress to a file or a pipe leaves standard error mid-line.
        if (reference.cut > 0) std::fputc('\n', stderr);
        reportCutPaths(stderr, "dirpole", reference);
        if (!save(Backend::MonteCarlo, pixels.get(), errors.get())) return kExitWriteFailed;
    }

    // 1 after a complete run is intended: it is the program's interface.
    return choice.job ? kExitJobDone : kExitComplete;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: no file may take the place of a closed standard
    // stream, and no exit but the end of main passes for a finished run.
    openClosedStandardDescriptors("dirpole", kExitIncomplete);
    guardAgainstEarlyExit(kExitIncomplete);
    installProcessGuard({"dirpole", kExitOutOfMemory, true, true});

    int status = run(argc, argv);
    // The images are written by now; a lost standard output is still a
    // failure (a full disk, a reader that went away).
    if (!closeStandardOutput() && (status == kExitComplete || status == kExitHelp)) {
        status = kExitStandardOutputFailed;
    }
    completeRun();
    return status;
}
