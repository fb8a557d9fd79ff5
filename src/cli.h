// The command line: dirpole [SAMPLES] | -h | --help | --version
#pragma once

#include <string>

inline constexpr int kDefaultSamples = 8192;

// Exit statuses of the program.
inline constexpr int kExitHelp = 0;         // usage or version shown on request
inline constexpr int kExitComplete = 1;     // a complete run
inline constexpr int kExitUsage = 2;        // bad command line: nothing rendered
inline constexpr int kExitWriteFailed = 3;  // an image file could not be written
inline constexpr int kExitNoGang = 4;       // no AVX2 + FMA: scalar image only

struct CommandLine {
    enum class Action { Render, Help, Version, Error };
    Action action = Action::Render;
    int samples = kDefaultSamples;
    std::string error;  // for Action::Error: what is wrong, naming the argument
};

CommandLine parseCommandLine(int argc, const char* const* argv);

// The usage text, ending with a newline.
std::string usageText();

// "dirpole" and the project's version, ending with a newline.
std::string versionText();
