#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>

// How the service's replies and the manifest are read with jsoncpp.
namespace json_text {

// Parses with jsoncpp's Reader and its default features: comments allowed, any value as the
// root, text after the first value ignored. False for text that is not JSON, and for nesting too
// deep for the reader, which jsoncpp reports by throwing.
bool Parse(std::string_view text, Json::Value& root);

// A value read as text: a string byte for byte, a number as its decimal text, true and false as
// words, null as the empty text. Nullopt for an array or an object, which have no text form.
std::optional<std::string> AsText(const Json::Value& value);

// The member named key of an object, or nullptr when the object (or a null value) lacks it.
const Json::Value* Member(const Json::Value& object, std::string_view key);

// The text before the first NUL: the part of a reply or file that counts.
inline std::string_view UpToFirstNul(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

}  // namespace json_text
