#include "io/json.h"

#include "io/text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <unordered_set>

Json Json::string(std::string s) {
    Json j;
    j.type = Type::String;
    j.text = std::move(s);
    return j;
}

// The text holds the exact digits even where the double cannot: 9007199254740993 is kept in full
// as text, while number rounds to 9007199254740992.
Json Json::integer(long long n) {
    Json j;
    j.type = Type::Number;
    j.number = static_cast<double>(n);
    j.text = std::to_string(n);
    return j;
}

// Nine significant digits are enough to tell any two finite floats apart. 0.1f becomes the text
// 0.100000001, and number is that decimal read as a double, not the 0.10000000149... that widening
// the float would give; so a tree built here equals the same tree after writing and parsing.
Json Json::exactFloat(float f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
    Json j;
    j.type = Type::Number;
    j.number = std::strtod(text, nullptr);  // as a reader gets it back: the float's digits, not its double
    j.text = text;
    return j;
}

// Seventeen significant digits bring a finite double back unchanged, so number can be d itself.
// The longest such text, with sign, point and a three-digit exponent, is 24 characters, which fits
// the buffer.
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

// Appends without looking for the key, so callers must keep keys distinct: find would only reach
// the first of two. The returned reference lets calls be chained.
Json& Json::add(std::string key, Json value) {
    members.emplace_back(std::move(key), std::move(value));
    return *this;
}

// A linear search, null both for a missing key and for a value that is not an object. The pointer
// leads into this object's own members and lives no longer than they do.
const Json* Json::find(std::string_view key) const {
    if (type != Type::Object) return nullptr;
    for (const auto& [k, v] : members) {
        if (k == key) return &v;
    }
    return nullptr;
}

// The bounds are inclusive and compared as doubles. The test is on the value, not the spelling, so
// 3.0 and 3e0 pass as 3; a NaN fails the comparisons.
bool Json::isIntegerIn(long long lo, long long hi) const {
    return type == Type::Number && number >= static_cast<double>(lo) && number <= static_cast<double>(hi) &&
           std::floor(number) == number;
}

// Numbers compare by value, so 1 and 1.0 are equal though their texts differ. Arrays compare in
// order, objects regardless of it.
bool operator==(const Json& a, const Json& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
    case Json::Type::Null: return true;
    case Json::Type::Bool: return a.boolean == b.boolean;
    case Json::Type::Number: return a.number == b.number;
    case Json::Type::String: return a.text == b.text;
    case Json::Type::Array: return a.items == b.items;
    case Json::Type::Object:
        // With distinct keys on both sides, equal counts and each key of a found in b leave no
        // room for an extra key in b, so one direction is enough.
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

constexpr size_t kMaxDepth = 32;
constexpr int kNumberOverflow = 406;  // the id of the library's error for a number past a double's range

// The text, read byte by byte by the parser, counting how far it has read:
// the parser tells its handler no position, and a refusal says where.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, size_t* read) : at_(at), read_(read) {}
    const char& operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        ++*read_;
        return *this;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

private:
    const char* at_;
    size_t* read_;
};

// Builds the Json from the parser's events, and refuses what the parser
// itself lets through: a key given twice (it keeps the last), a NUL in a
// string, nesting past kMaxDepth.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Builder(const size_t& read) : read_(read) {}

    Json& root() { return root_; }
    const std::string& error() const { return error_; }

    bool null() override { return place(Json{}) != nullptr; }
    bool boolean(bool value) override {
        Json j;
        j.type = Json::Type::Bool;
        j.boolean = value;
        return place(std::move(j)) != nullptr;
    }
    // The parser gives only a literal with a minus sign here (the others go
    // to number_unsigned), so a zero was written "-0".
    bool number_integer(number_integer_t value) override {
        Json j = Json::integer(value);
        if (value == 0) {
            j.number = -0.0;
            j.text = "-0";
        }
        return place(std::move(j)) != nullptr;
    }
    bool number_unsigned(number_unsigned_t value) override {
        Json j;
        j.type = Json::Type::Number;
        j.number = static_cast<double>(value);
        j.text = std::to_string(value);
        return place(std::move(j)) != nullptr;
    }
    bool number_float(number_float_t value, const string_t& literal) override {
        Json j;
        j.type = Json::Type::Number;
        j.number = value;
        j.text = literal;
        return place(std::move(j)) != nullptr;
    }
    bool string(string_t& value) override {
        if (!withoutNul(value)) return false;
        return place(Json::string(std::move(value))) != nullptr;
    }
    bool binary(binary_t&) override { return fail("binary data"); }  // not in JSON text
    bool start_object(size_t) override { return open(Json::object()); }
    bool key(string_t& key) override {
        if (!withoutNul(key)) return false;
        if (!keys_.back().insert(key).second) return fail("a key given twice");
        key_ = std::move(key);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(size_t) override { return open(Json::array({})); }
    bool end_array() override { return close(); }

    bool parse_error(size_t position, const std::string& lastToken, const nlohmann::json::exception& e) override {
        // The library counts bytes from 1; its message echoes the token it
        // failed on, a piece of the input of any length and any bytes, which
        // is left out.
        error_ = "at byte " + std::to_string(position > 0 ? position - 1 : 0) + ": ";
        if (e.id == kNumberOverflow) {
            error_ += "a number out of range";
            return false;
        }
        std::string what = e.what();
        const size_t colon = what.find(": ");
        if (colon != std::string::npos) what.erase(0, colon + 2);
        const std::string echo = "; last read: '" + lastToken + "'";
        const size_t at = what.find(echo);
        if (at != std::string::npos) what.erase(at, echo.size());
        for (const char c : what) error_.push_back(c >= 0x20 && c < 0x7f ? c : '?');
        return false;
    }

private:
    bool fail(const char* what) {
        error_ = "at byte " + std::to_string(read_ > 0 ? read_ - 1 : 0) + ": " + what;
        return false;
    }

    // Every reader of a name stops at a NUL: a string that holds one would
    // be read as another.
    bool withoutNul(const std::string& s) {
        return s.find('\0') == std::string::npos || fail("a NUL character (\\u0000) in a string");
    }

    // Where the next value goes: the root, the open array, or the open
    // object under the key just read. Null when nested too deeply.
    Json* place(Json value) {
        if (open_.size() > kMaxDepth) {
            fail("nested too deeply");
            return nullptr;
        }
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.type == Json::Type::Array) {
            parent.items.push_back(std::move(value));
            return &parent.items.back();
        }
        parent.members.emplace_back(std::move(key_), std::move(value));
        return &parent.members.back().second;
    }

    // Only the innermost open value grows, so the pointers to those that
    // hold it stay valid.
    bool open(Json value) {
        Json* placed = place(std::move(value));
        if (placed == nullptr) return false;
        open_.push_back(placed);
        keys_.emplace_back();
        return true;
    }

    bool close() {
        open_.pop_back();
        keys_.pop_back();
        return true;
    }

    const size_t& read_;
    Json root_;
    std::vector<Json*> open_;
    std::vector<std::unordered_set<std::string>> keys_;  // of each open object; empty for an array
    std::string key_;
    std::string error_;
};

// The writer is the manifests' byte format, which nlohmann's dump cannot
// give: it breaks every array over lines, writes a double by its shortest
// digits rather than those the Number was given, writes \b, \f and \r in
// their short forms and leaves DEL and C1 as they are.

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

// indent is the column of the line the value starts on; contents go two further in, and the
// closing bracket returns to it. A number is written from text alone, so whoever builds one must
// fill that in.
void write(std::string& out, const Json& v, int indent) {
    switch (v.type) {
    case Json::Type::Null: out += "null"; return;
    case Json::Type::Bool: out += v.boolean ? "true" : "false"; return;
    case Json::Type::Number: out += v.text; return;
    case Json::Type::String: writeString(out, v.text); return;
    case Json::Type::Array: {
        // An array without nested containers stays on one line, as [1, 2]; one nested item puts
        // each item on its own line. An empty array counts as flat and gives [].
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
    // The library skips a byte order mark and ends the text at a NUL byte:
    // either would let through a text that is not only the value.
    if (text.substr(0, 3) == "\xef\xbb\xbf") {
        error = "at byte 0: a byte order mark before the value";
        return false;
    }
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
        error = "at byte " + std::to_string(nul) + ": a NUL byte";
        return false;
    }
    size_t read = 0;
    Builder builder(read);
    const CountingIterator begin(text.data(), &read);
    const CountingIterator end(text.data() + text.size(), &read);
    if (!nlohmann::json::sax_parse(begin, end, &builder, nlohmann::json::input_format_t::json, true, false)) {
        error = builder.error();
        return false;
    }
    out = std::move(builder.root());
    return true;
}

std::string writeJson(const Json& value) {
    std::string out;
    write(out, value, 0);
    out.push_back('\n');
    return out;
}
