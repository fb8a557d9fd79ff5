/*
 * Decodes UTF-8 one sequence at a time and builds quoted message text from it. The quoting loop
 * handles the named escapes first, then asks the decoder how many bytes belong together and either
 * copies or escapes them as a unit.
 */
#include "io/text.h"

#include <cstdio>

// `at` must be below text.size(), as the lead byte is read without a check. On a 0 return `code`
// may hold a partial value.
size_t utf8Sequence(std::string_view text, size_t at, char32_t& code) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length = 0;
    char32_t least = 0;  // the smallest code point of that length: below it is an overlong form
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
        least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
        least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;  // a continuation byte, C0 and C1 (always overlong), F5 to FF (past U+10FFFF)
    }
    if (text.size() - at < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xc0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (byte(k) & 0x3fu);
    }
    // E0 80 80 decodes to 0 and is overlong, ED A0 80 gives the surrogate D800, and F4 90 80 80
    // gives 0x110000, past the end.
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    auto escapeBytes = [&](size_t at, size_t count) {
        for (size_t k = 0; k < count; ++k) {
            char hex[8];
            // Without the cast a negative char would be widened with its sign and print as eight
            // digits.
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[at + k]));
            out += hex;
        }
    };
    for (size_t at = 0; at < text.size();) {
        const char* named = nullptr;
        switch (text[at]) {
        case '"': named = "\\\""; break;
        case '\\': named = "\\\\"; break;
        case '\n': named = "\\n"; break;
        case '\t': named = "\\t"; break;
        case '\r': named = "\\r"; break;
        default: break;
        }
        if (named != nullptr) {
            out += named;
            ++at;
            continue;
        }
        char32_t code = 0;
        const size_t length = utf8Sequence(text, at, code);
        const size_t count = length > 0 ? length : 1;  // a byte outside UTF-8 stands alone
        if (length > 0 && !isControlCharacter(code)) {
            out.append(text.substr(at, count));
        } else {
            // U+009B is well-formed as C2 9B, and comes out as \xc2\x9b.
            escapeBytes(at, count);
        }
        at += count;
    }
    out.push_back('"');
    return out;
}
