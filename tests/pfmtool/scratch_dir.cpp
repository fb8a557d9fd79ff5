/*
 * Creates a uniquely named directory under gtest's temporary directory, deletes its tree on
 * destruction, and writes test files byte for byte.
 */
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

ScratchDir::ScratchDir() {
    std::string pattern = testing::TempDir() + "pfmtool-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a scratch directory from " << pattern;
        return;
    }
    dir = name.data();
}

ScratchDir::~ScratchDir() {
    // Creation failed, so there is nothing to remove.
    if (dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    ASSERT_EQ(written, bytes.size()) << path;
}
