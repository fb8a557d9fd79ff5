// Text that comes from outside (a manifest, a file name, an argument) on its
// way into a message: UTF-8 read strictly, and quoted so that no byte of it
// can act on the terminal it is shown on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length (1 to 4) of the well-formed UTF-8 sequence at `text[at]`, with
// its code point in `code`; 0 when the bytes there are not one (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate,
// a code point past U+10FFFF).
size_t utf8Sequence(std::string_view text, size_t at, char32_t& code);

// C0 (U+0000 to U+001F), DEL and C1 (U+0080 to U+009F): the code points a
// terminal may take as commands.
inline bool isControlCharacter(char32_t code) { return code < 0x20 || (code >= 0x7f && code < 0xa0); }

// `text` in double quotes, for a message. A quote or a backslash gets a
// backslash; line feed, tab and carriage return are \n, \t and \r; every
// other control character (C0, DEL, and C1 such as U+009B, a CSI) and every
// byte that is not part of well-formed UTF-8 is written as \xNN, byte by
// byte. Printable UTF-8 is kept as it is.
std::string quoted(std::string_view text);
// Exact matches, so that std::quoted (a template that argument-dependent
// lookup finds for a std::string) never takes a call meant for this one.
inline std::string quoted(const std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(const char* text) { return quoted(std::string_view(text)); }
