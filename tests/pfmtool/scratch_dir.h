// A fresh directory for one test's files, removed with everything in it.
#pragma once

#include <string>

struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

// Writes raw bytes to a file; fails the current test if it cannot.
void writeBytes(const std::string& path, const std::string& bytes);
