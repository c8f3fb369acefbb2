/*
 * Reads service text through jsoncpp and reports failure in the return value, as false, nullopt or
 * nullptr, so callers need no exception handling for bad JSON.
 */
#include "JsonText.h"

#include <json/reader.h>

#include <charconv>
#include <exception>

namespace json_text {

bool Parse(std::string_view text, Json::Value& root)
{
    try {
        Json::Reader reader;
        // The final false tells jsoncpp not to keep comments: they are accepted but not stored in
        // the tree.
        return reader.parse(text.data(), text.data() + text.size(), root, false);
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> AsText(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue:
        return std::string();
    case Json::booleanValue:
        return std::string(value.asBool() ? "true" : "false");
    case Json::intValue:
        return std::to_string(value.asLargestInt());
    case Json::uintValue:
        return std::to_string(value.asLargestUInt());
    case Json::realValue: {
        // jsoncpp's own form has 17 significant digits ("0.10000000000000001") and appends ".0";
        // the shortest plain decimal that reads back as the same number is the text a field wants.
        char buffer[400];
        // Fixed format never uses an exponent, so even the longest double fits 400 characters; no
        // NUL is written, hence the length from written.ptr.
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, value.asDouble(), std::chars_format::fixed);
        return std::string(buffer, written.ptr);
    }
    case Json::stringValue:
        return value.asString();
    case Json::arrayValue:
    case Json::objectValue:
        break;
    }
    return std::nullopt;
}

const Json::Value* Member(const Json::Value& object, std::string_view key)
{
    if (!object.isObject())
        return nullptr;
    // The result points into object and lasts only as long as that member does.
    return object.find(key.data(), key.data() + key.size());
}

}  // namespace json_text
