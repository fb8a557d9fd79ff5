// Writing a whole file so that readers never see it half written.
#pragma once

#include <cstddef>
#include <string>

// Writes `size` bytes to a temporary file beside `path`, syncs it and
// renames it over `path`. On failure returns false, removes the temporary
// file and sets `error` to "cannot write \"PATH\": REASON".
bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string& error);
