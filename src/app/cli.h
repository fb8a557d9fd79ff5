// The command line: dirpole [SAMPLES] [material and output options] | -h | --help | --version
#pragma once

#include "app/parts.h"
#include "model/model.h"
#include "scalar/scene.h"

#include <string>

inline constexpr int kDefaultSamples = 8192;

struct CommandLine {
    enum class Action { Render, Help, Version, ListMaterials, Error };
    Action action = Action::Render;
    int samples = kDefaultSamples;
    // The sphere's material per scene unit: the scene's own unless --material
    // or --sigma-s/--sigma-a chose another, which is then known to be
    // renderable (unrenderableReason in material.h).
    Medium medium = defaultMedium;
    std::string materialName;                  // --material's name, empty for none
    double scale = 0.0;                        // --scale, or its default with a chosen material; 0 for the scene's own
    ModelKind model = ModelKind::Directional;  // --model
    RenderChoice choice;                       // --rows, --part, --backend, --job
    std::string outputPrefix;                  // put before each output file's name, as it is
    std::string error;                         // for Action::Error: what is wrong, naming the argument
};

CommandLine parseCommandLine(int argc, const char* const* argv);

// The usage text, ending with a newline.
std::string usageText();

// "dirpole" and the project's version, ending with a newline.
std::string versionText();
