/*
 * Keeps the close-button choice in a small JSON file and decides what a close request does with
 * it. Reading runs from the file's bytes through validation and JSON parsing to a name lookup, and
 * a failure at any step ends in Ask, so callers get no error. Writing goes the other way and
 * reports failure through its result.
 */
#include "shell/close_behavior.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include "core/app_identity.hpp"
#include "shell/file_replace.hpp"

namespace pixmarl::shell {

namespace {

constexpr std::string_view kFileName = "close-behavior.json";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

CloseBehavior close_request_behavior(CloseBehavior remembered, bool has_tray) {
    if (remembered == CloseBehavior::Tray && !has_tray) return CloseBehavior::Ask;
    return remembered;
}

std::string_view close_behavior_name(CloseBehavior behavior) {
    switch (behavior) {
        case CloseBehavior::Tray:
            return "tray";
        case CloseBehavior::Quit:
            return "quit";
        case CloseBehavior::Ask:
            break;
    }
    // Outside the switch so that Ask, and a value that is no enumerator, still return a name.
    return "ask";
}

CloseBehavior close_behavior_from_name(std::string_view name) {
    if (name == "tray") return CloseBehavior::Tray;
    if (name == "quit") return CloseBehavior::Quit;
    return CloseBehavior::Ask;
}

CloseBehavior parse_close_behavior_file(std::string_view content) {
    // Comes before parsing; GLib's length-taking check also refuses embedded zero bytes.
    if (!g_utf8_validate_len(content.data(), static_cast<gsize>(content.size()), nullptr)) {
        return CloseBehavior::Ask;
    }
    // The JSON reader would skip a byte-order mark; the file format does not allow one.
    if (content.starts_with(kUtf8ByteOrderMark)) return CloseBehavior::Ask;
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // fails the next check.
    const nlohmann::json value = nlohmann::json::parse(content, nullptr, false);
    if (!value.is_object()) return CloseBehavior::Ask;
    const auto action = value.find("action");
    // The string check must precede get_ref, which throws on another type: {"action":1} gives Ask
    // here.
    if (action == value.end() || !action->is_string()) return CloseBehavior::Ask;
    return close_behavior_from_name(action->get_ref<const std::string&>());
}

std::string close_behavior_file_text(CloseBehavior behavior) {
    return nlohmann::json{{"action", close_behavior_name(behavior)}}.dump();
}

std::optional<std::filesystem::path> close_behavior_path() {
    const char* config = g_get_user_config_dir();
    if (config == nullptr || *config == '\0') return std::nullopt;
    const std::filesystem::path folder =
        std::filesystem::path(config) / app::kAppIdentity.identifier;
    // Mode 0700 keeps newly created folders private to the user; existing ones keep their mode.
    g_mkdir_with_parents(folder.c_str(), 0700);  // a failure shows up when the file is used
    return folder / kFileName;
}

CloseBehavior read_close_behavior(const std::filesystem::path& file) {
    gchar* content = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &content, &length, nullptr)) return CloseBehavior::Ask;
    // Uses the length GLib reports, so a zero byte inside the file reaches the validation instead
    // of cutting the text short.
    const CloseBehavior behavior = parse_close_behavior_file(std::string_view(content, length));
    g_free(content);
    return behavior;
}

bool write_close_behavior(const std::filesystem::path& file, CloseBehavior behavior) {
    return replace_file(file, close_behavior_file_text(behavior));
}

}  // namespace pixmarl::shell
