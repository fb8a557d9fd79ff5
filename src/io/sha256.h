// SHA-256 of a byte string, as lower-case hex: the checksum a part's
// manifest gives for its pixel data, so that `sha256sum` can check it too.
#pragma once

#include <cstddef>
#include <string>

std::string sha256Hex(const void* data, size_t size);
