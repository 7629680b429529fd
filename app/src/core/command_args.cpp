#include "core/command_args.hpp"

#include <charconv>

#include "core/text_util.hpp"

namespace pixmarl::app {
namespace {

// The shortest text that reads back as the same double, without an exponent and always with a
// decimal point ("1.0", "0.1", "100000000000000000000.0").
std::string float_text(double value) {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string unexpected_value_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case Json::value_t::string:
            return "string " + debug_quoted(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "unit";
}

Error CommandArgs::rejection(const char* key, const std::string& reason) const {
    return Error("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                 "`: " + reason);
}

Error CommandArgs::type_error(const char* key, const Json& found, const char* wanted) const {
    return rejection(key, "invalid type: " + unexpected_value_text(found) + ", expected " + wanted);
}

const Json& CommandArgs::take(const char* key) const {
    if (args_.is_object()) {
        auto it = args_.find(key);
        if (it != args_.end()) return *it;
    }
    throw rejection(key, "command " + std::string(command_) + " missing required key " + key);
}

std::string CommandArgs::text(const char* key) const {
    const Json& value = take(key);
    if (!value.is_string()) throw type_error(key, value, "a string");
    return value.get<std::string>();
}

std::vector<std::string> CommandArgs::texts(const char* key) const {
    const Json& value = take(key);
    if (!value.is_array()) throw type_error(key, value, "a sequence");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const Json& element : value) {
        if (!element.is_string()) throw type_error(key, element, "a string");
        out.push_back(element.get<std::string>());
    }
    return out;
}

bool CommandArgs::flag(const char* key) const {
    const Json& value = take(key);
    if (!value.is_boolean()) throw type_error(key, value, "a boolean");
    return value.get<bool>();
}

Json CommandArgs::value(const char* key) const {
    return take(key);
}

}  // namespace pixmarl::app
