// Taking a command's arguments out of the call's JSON object, by key, with the shell's
// rejection texts for a missing key or a value of the wrong JSON type.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell.hpp"
#include "pixmarl/error.hpp"

namespace pixmarl::app {

// Each getter throws a pixmarl::Error whose message is the rejection
// "invalid args `{key}` for command `{command}`: {reason}", the reason being
// "command {command} missing required key {key}" or "invalid type: {found}, expected {wanted}".
class CommandArgs {
  public:
    CommandArgs(std::string_view command, const Json& args) : command_(command), args_(args) {}

    std::string text(const char* key) const;
    std::vector<std::string> texts(const char* key) const;
    bool flag(const char* key) const;
    // Any JSON value, null included.
    Json value(const char* key) const;

  private:
    const Json& take(const char* key) const;
    Error rejection(const char* key, const std::string& reason) const;
    Error type_error(const char* key, const Json& found, const char* wanted) const;

    std::string_view command_;
    const Json& args_;
};

// How deep a call's arguments may nest arrays and objects, the arguments object being the first
// level. The page sends four levels at most. Copying, writing, comparing or reading a JSON value
// goes one call deeper for every level, so a call nested beyond this bound is refused before
// anything walks it: however deep, it can never run a thread out of stack.
inline constexpr std::size_t kMaxArgsDepth = 128;

// True when `value` nests arrays and objects more than `limit` levels deep (a scalar is level
// 0). Walks the value without recursion.
bool nests_deeper_than(const Json& value, std::size_t limit);

// The rejection of a call whose arguments nest deeper than kMaxArgsDepth.
std::string args_too_deep_text();

// How the shell names a JSON value in a type error: "integer `5`", "floating point `1.5`",
// "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string unexpected_value_text(const Json& value);

}  // namespace pixmarl::app
