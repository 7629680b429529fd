// The command dispatcher: the page's calls by name, their arguments taken by key, answered with
// a JSON value or rejected with a text. It keeps no state.
#pragma once

#include <string>
#include <string_view>

#include "core/shell.hpp"

namespace pixmarl::app {

// Runs the call when `name` is one of the ten commands (start_op, cancel_op, probe_images,
// exif_read, open_path, app_version, pick_images, pick_save_dir, resolve_close,
// get_close_action) and answers `reply`: at once (cancel_op, app_version), from a thread of its
// own (the commands that touch files: start_op, probe_images, exif_read, open_path), or from the
// shell (the dialogs and the close commands). `shell` must outlive every call.
// Returns false for any other name and leaves `reply` unanswered.
bool dispatch_command(Shell& shell, const std::string& name, const Json& args, Reply reply);

// "Command {name} not found": the answer to a call that no handler took.
std::string command_not_found_text(std::string_view name);

// dispatch_command, answering a name it does not know with command_not_found_text.
void dispatch_or_reject(Shell& shell, const std::string& name, const Json& args, Reply reply);

}  // namespace pixmarl::app
