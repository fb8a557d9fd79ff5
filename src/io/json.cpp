#include "io/json.h"

#include "io/text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

Json Json::string(std::string s) {
    Json j;
    j.type = Type::String;
    j.text = std::move(s);
    return j;
}

Json Json::integer(long long n) {
    Json j;
    j.type = Type::Number;
    j.number = static_cast<double>(n);
    j.text = std::to_string(n);
    return j;
}

Json Json::exactFloat(float f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
    Json j;
    j.type = Type::Number;
    j.number = std::strtod(text, nullptr);  // as a reader gets it back: the float's digits, not its double
    j.text = text;
    return j;
}

Json Json::exactDouble(double d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", d);
    Json j;
    j.type = Type::Number;
    j.number = d;
    j.text = text;
    return j;
}

Json Json::array(std::vector<Json> items) {
    Json j;
    j.type = Type::Array;
    j.items = std::move(items);
    return j;
}

Json Json::object() {
    Json j;
    j.type = Type::Object;
    return j;
}

Json& Json::add(std::string key, Json value) {
    members.emplace_back(std::move(key), std::move(value));
    return *this;
}

const Json* Json::find(std::string_view key) const {
    if (type != Type::Object) return nullptr;
    for (const auto& [k, v] : members) {
        if (k == key) return &v;
    }
    return nullptr;
}

bool Json::isIntegerIn(long long lo, long long hi) const {
    return type == Type::Number && number >= static_cast<double>(lo) && number <= static_cast<double>(hi) &&
           std::floor(number) == number;
}

bool operator==(const Json& a, const Json& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
    case Json::Type::Null: return true;
    case Json::Type::Bool: return a.boolean == b.boolean;
    case Json::Type::Number: return a.number == b.number;
    case Json::Type::String: return a.text == b.text;
    case Json::Type::Array: return a.items == b.items;
    case Json::Type::Object:
        if (a.members.size() != b.members.size()) return false;
        for (const auto& [k, v] : a.members) {
            const Json* other = b.find(k);
            if (other == nullptr || !(*other == v)) return false;
        }
        return true;
    }
    return false;
}

namespace {

constexpr int kMaxDepth = 32;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool document(Json& out, std::string& error) {
        skipSpace();
        if (!value(out, 0)) {
            error = "at byte " + std::to_string(at_) + ": " + error_;
            return false;
        }
        skipSpace();
        if (at_ != text_.size()) {
            error = "at byte " + std::to_string(at_) + ": unexpected text after the value";
            return false;
        }
        return true;
    }

private:
    bool fail(const char* what) {
        error_ = what;
        return false;
    }

    void skipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return fail("not a JSON value");
        at_ += word.size();
        return true;
    }

    bool value(Json& out, int depth) {
        if (depth > kMaxDepth) return fail("nested too deeply");
        if (at_ >= text_.size()) return fail("the text ends where a value should be");
        const char c = text_[at_];
        out = Json{};
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out.type = Json::Type::String;
            return string(out.text);
        }
        if (c == 't' || c == 'f') {
            out.type = Json::Type::Bool;
            out.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') return literal("null");
        return number(out);
    }

    bool object(Json& out, int depth) {
        out.type = Json::Type::Object;
        ++at_;
        skipSpace();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (at_ >= text_.size() || text_[at_] != '"') return fail("expected a key in quotes");
            std::string key;
            if (!string(key)) return false;
            if (out.find(key) != nullptr) return fail("a key given twice");
            skipSpace();
            if (at_ >= text_.size() || text_[at_] != ':') return fail("expected ':' after the key");
            ++at_;
            skipSpace();
            Json member;
            if (!value(member, depth + 1)) return false;
            out.members.emplace_back(std::move(key), std::move(member));
            skipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                return true;
            }
            return fail("expected ',' or '}' in an object");
        }
    }

    bool array(Json& out, int depth) {
        out.type = Json::Type::Array;
        ++at_;
        skipSpace();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            skipSpace();
            Json item;
            if (!value(item, depth + 1)) return false;
            out.items.push_back(std::move(item));
            skipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == ']') {
                ++at_;
                return true;
            }
            return fail("expected ',' or ']' in an array");
        }
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(unsigned& code) {
        if (text_.size() - at_ < 4) return fail("a short \\u escape");
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = hexDigit(text_[at_ + static_cast<size_t>(k)]);
            if (d < 0) return fail("a bad \\u escape");
            code = code * 16 + static_cast<unsigned>(d);
        }
        at_ += 4;
        return true;
    }

    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        }
    }

    bool string(std::string& out) {
        ++at_;  // the opening quote
        for (;;) {
            if (at_ >= text_.size()) return fail("a string without its closing quote");
            const char c = text_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
            if (static_cast<unsigned char>(c) >= 0x80) {
                // JSON text is UTF-8: a byte outside it is no character at all.
                char32_t code = 0;
                const size_t length = utf8Sequence(text_, at_ - 1, code);
                if (length == 0) {
                    --at_;
                    return fail("a string that is not valid UTF-8");
                }
                out.append(text_.substr(at_ - 1, length));
                at_ += length - 1;
                continue;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_ >= text_.size()) return fail("a string without its closing quote");
            const char e = text_[at_++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                unsigned code = 0;
                if (!hex4(code)) return false;
                // Every reader of a name stops at a NUL: a string that holds one
                // would be read as another.
                if (code == 0) return fail("a NUL character (\\u0000) in a string");
                if (code >= 0xdc00 && code <= 0xdfff) return fail("a lone low surrogate");
                if (code >= 0xd800 && code <= 0xdbff) {
                    unsigned low = 0;
                    if (text_.substr(at_, 2) != "\\u") return fail("a high surrogate without its pair");
                    at_ += 2;
                    if (!hex4(low)) return false;
                    if (low < 0xdc00 || low > 0xdfff) return fail("a high surrogate without its pair");
                    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                }
                appendUtf8(out, code);
                break;
            }
            default: return fail("an unknown escape in a string");
            }
        }
    }

    bool digits() {
        const size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ > start;
    }

    bool number(Json& out) {
        const size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return fail("not a JSON value");
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits()) return fail("a number without digits after its point");
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) return fail("a number without digits in its exponent");
        }
        out.type = Json::Type::Number;
        out.text = std::string(text_.substr(start, at_ - start));
        errno = 0;
        out.number = std::strtod(out.text.c_str(), nullptr);
        if (errno == ERANGE && !std::isfinite(out.number)) return fail("a number out of range");
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
    std::string error_;
};

// Control characters (C0, DEL and C1) are escaped, so that the text, shown
// on a terminal, cannot act on it.
void writeString(std::string& out, const std::string& s) {
    out.push_back('"');
    for (size_t at = 0; at < s.size();) {
        const char c = s[at];
        char32_t code = 0;
        const size_t sequence = utf8Sequence(s, at, code);
        const size_t length = sequence > 0 ? sequence : 1;
        const bool control = sequence > 0 && isControlCharacter(code);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (control) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(code));
            out += esc;
        } else {
            out.append(s, at, length);
        }
        at += length;
    }
    out.push_back('"');
}

void newLine(std::string& out, int indent) {
    out.push_back('\n');
    out.append(static_cast<size_t>(indent), ' ');
}

bool plain(const Json& v) { return v.type != Json::Type::Array && v.type != Json::Type::Object; }

void write(std::string& out, const Json& v, int indent) {
    switch (v.type) {
    case Json::Type::Null: out += "null"; return;
    case Json::Type::Bool: out += v.boolean ? "true" : "false"; return;
    case Json::Type::Number: out += v.text; return;
    case Json::Type::String: writeString(out, v.text); return;
    case Json::Type::Array: {
        bool flat = true;
        for (const Json& item : v.items) flat = flat && plain(item);
        out.push_back('[');
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i > 0) out.push_back(',');
            if (flat) {
                if (i > 0) out.push_back(' ');
            } else {
                newLine(out, indent + 2);
            }
            write(out, v.items[i], indent + 2);
        }
        if (!flat && !v.items.empty()) newLine(out, indent);
        out.push_back(']');
        return;
    }
    case Json::Type::Object:
        out.push_back('{');
        for (size_t i = 0; i < v.members.size(); ++i) {
            if (i > 0) out.push_back(',');
            newLine(out, indent + 2);
            writeString(out, v.members[i].first);
            out += ": ";
            write(out, v.members[i].second, indent + 2);
        }
        if (!v.members.empty()) newLine(out, indent);
        out.push_back('}');
        return;
    }
}

}  // namespace

bool parseJson(std::string_view text, Json& out, std::string& error) {
    Reader reader(text);
    Json value;
    if (!reader.document(value, error)) return false;
    out = std::move(value);
    return true;
}

std::string writeJson(const Json& value) {
    std::string out;
    write(out, value, 0);
    out.push_back('\n');
    return out;
}
