/*
 * Turns the JSON arguments of a page call into typed C++ values, or into an Error naming the
 * command and the key at fault. The typed getters first look the key up through one shared lookup,
 * then test the JSON type before converting. Wrong types are described by the same helper that
 * names JSON values, so all rejections share one wording. The depth check stands apart from the
 * class: the dispatcher runs it on the raw arguments first, because copying a nested value
 * recurses.
 */
#include "core/command_args.hpp"

#include <charconv>
#include <utility>

#include "core/text_util.hpp"

namespace pixmarl::app {
namespace {

// A double as the JSON reader writes it in its messages: the shortest digits that read back as
// the same value, in plain decimals ("1.0", "0.001234", "12340000000.0") while the point stays
// within 16 digits of them and above 1e-5, else in exponent form ("1e20", "1.5e-7").
std::string float_text(double value) {
    char buffer[64];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // The shortest scientific form is split into its digits and its exponent, and the branches
    // below only decide where the point goes. For 123.45 the digits are "12345" and kk is 3, so k
    // is -2 and the result is "123.45".
    const std::string scientific(buffer, result.ptr);  // "-1.2345e+02"
    const std::size_t e = scientific.find('e');
    std::string out = scientific[0] == '-' ? "-" : "";
    std::string digits;
    // Starts at out.size(), which is 1 for a negative number, so the sign is not taken for a
    // digit.
    for (std::size_t i = out.size(); i < e; ++i) {
        if (scientific[i] != '.') digits += scientific[i];
    }
    const int length = static_cast<int>(digits.size());
    const int kk = std::stoi(scientific.substr(e + 1)) + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;
    // k counts the zeros missing before the point: 1.234e+10 has four digits and kk 11, so seven
    // zeros and ".0" follow. 1e15 still lands here with kk 16, while 1e16 goes to the exponent
    // form.
    if (0 <= k && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (0 < kk && kk <= 16) {
        // The point falls inside the digits, after the first kk of them.
        out += digits.substr(0, kk) + "." + digits.substr(kk);
    } else if (-5 < kk && kk <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(kk - 1);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return out;
}

}  // namespace

bool nests_deeper_than(const Json& value, std::size_t limit) {
    // Each container waits here with its level; its elements are looked at one level down.
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        // Copied out before the pop, which destroys the entry.
        auto [at, level] = pending.back();
        pending.pop_back();
        if (!at->is_structured()) continue;
        // `level` counts the containers around this one, so its own depth is one more. With limit
        // 1, {"a": []} fails at the inner array, even though that is empty.
        if (level + 1 > limit) return true;
        for (const Json& element : *at) {
            if (element.is_structured()) pending.emplace_back(&element, level + 1);
        }
    }
    return false;
}

std::string args_too_deep_text() {
    return "调用参数嵌套过深（超过 " + std::to_string(kMaxArgsDepth) + " 层）";
}

std::string unexpected_value_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        // Signed and unsigned integers are read through their own types, so a value above the
        // signed 64-bit maximum is not shown as negative.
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

// Returns a reference into the caller's arguments, without a copy. Arguments that are not an
// object count as lacking the key, whereas a key holding null is found and is left to the getter's
// type test.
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
        // One bad element refuses the whole list, and the text describes that element under the
        // list's key: ["a", 5] reports integer `5`, expected a string.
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
