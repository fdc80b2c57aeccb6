// A JSON reader for configuration files: the whole document as a tree of values, each with
// the line it starts on. Nesting is bounded so a hostile file cannot exhaust the stack.
#pragma once

#include <string>
#include <vector>

struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text;               // a string's value, a number's or literal's spelling
    std::vector<std::string> keys;  // of an object, one per item
    std::vector<JsonValue> items;   // array elements, or object member values
    int line = 0;

    // The value of an object's member (the last one of that name), or nullptr.
    const JsonValue* Member(const std::string& key) const;
};

constexpr size_t kMaxJsonDepth = 128;
bool ParseJson(const std::string& text, JsonValue& value, std::string& error);
