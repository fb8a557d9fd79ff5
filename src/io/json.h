// The part manifests' JSON: read strictly by nlohmann/json's parser, RFC 8259
// with no extensions (no comments, no trailing commas, no duplicate keys,
// no byte order mark, nothing after the value, UTF-8 only, no \u0000),
// nesting at most 32 deep; written in the manifests' own layout, which keeps
// each number's digits as they were given.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;  // a String's value; a Number's literal as written
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;  // in the order written

    static Json string(std::string s);
    static Json integer(long long n);
    // A float written with the digits that read back to the same float.
    static Json exactFloat(float f);
    // A double written with the digits that read back to the same double.
    static Json exactDouble(double d);
    static Json array(std::vector<Json> items);
    static Json object();

    Json& add(std::string key, Json value);        // appends a member to an Object
    const Json* find(std::string_view key) const;  // an Object's member, or null
    // An integer Number in [lo, hi].
    bool isIntegerIn(long long lo, long long hi) const;
};

// Equal values: numbers by value, objects by the same keys in any order.
bool operator==(const Json& a, const Json& b);

// On failure returns false and sets `error` to what is wrong and where
// ("at byte N: ...").
bool parseJson(std::string_view text, Json& out, std::string& error);

// Objects one member per line, indented by two spaces per level; arrays of
// plain values on one line. Ends with a newline.
std::string writeJson(const Json& value);
