// What the main window's close button does, and the small JSON file that remembers the choice.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pixmarl::shell {

enum class CloseBehavior { Ask, Tray, Quit };

// What a close request of the main window does under the remembered behaviour. A window put away
// to the tray comes back through the tray, whose menu also changes the remembered choice; where no
// tray shows the program, a remembered tray choice is not applied and the user is asked instead.
CloseBehavior close_request_behavior(CloseBehavior remembered, bool has_tray);

// "ask", "tray" or "quit": the name in the file and in the commands.
std::string_view close_behavior_name(CloseBehavior behavior);

// Exactly "tray" or "quit" give those behaviours; every other text gives Ask.
CloseBehavior close_behavior_from_name(std::string_view name);

// The behaviour a file's content stands for: Ask unless the text is UTF-8 JSON (no byte-order
// mark) whose value is an object with a string member "action" naming tray or quit.
CloseBehavior parse_close_behavior_file(std::string_view content);

// The compact file content for a behaviour: {"action":"tray"}.
std::string close_behavior_file_text(CloseBehavior behavior);

// $XDG_CONFIG_HOME/com.pixmarl.app/close-behavior.json. The folder is created (with its parents)
// on every call; nothing is answered when the user's configuration folder is unknown.
std::optional<std::filesystem::path> close_behavior_path();

// Reads the remembered behaviour; a missing or unreadable file gives Ask.
CloseBehavior read_close_behavior(const std::filesystem::path& file);

// Replaces the file as a whole: the text goes to a temporary file beside it, which is then renamed
// over it, so an interrupted save never leaves a cut file. Returns false when it could not.
bool write_close_behavior(const std::filesystem::path& file, CloseBehavior behavior);

}  // namespace pixmarl::shell
