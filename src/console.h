// Terminal colours: SGR sequences ESC "[" code "m".
#pragma once

#include <ostream>

namespace aux {

struct Modifier {
    int code;  // 31 red, 32 green, 39 default foreground
};

inline std::ostream& operator<<(std::ostream& os, const Modifier& m) { return os << "\033[" << m.code << "m"; }

}  // namespace aux
