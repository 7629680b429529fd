// The command dispatcher: the page's calls by name, their arguments taken by key, answered with
// a JSON value or rejected with a text. It keeps no state.
#pragma once

#include <string>
#include <string_view>

#include "core/shell.hpp"

namespace pixmarl::app {

// Runs the call when `name` is one of the eleven commands (start_op, cancel_op, probe_images,
// exif_read, open_path, app_version, current_job, pick_images, pick_save_dir, resolve_close,
// get_close_action) and answers `reply`: at once (cancel_op, app_version, current_job), from a
// thread of its own (the commands that touch files: start_op, probe_images, exif_read,
// open_path), or from the shell (the dialogs and the close commands). `shell` must outlive every
// call. A call whose arguments nest deeper than kMaxArgsDepth is rejected with
// args_too_deep_text (command_args.hpp); callers pass `args` by reference straight from the
// parser, since a copy could already run out of stack. Returns false for any other name and
// leaves `reply` unanswered.
//
// current_job (no arguments) lets a page that was loaded afresh while the program runs (its web
// process died) take up the newest job. It answers null before the first job of the process,
// else {"finished", "jobId", "op", "progress", "running", "total"}: the job's id and operation
// name as start_op took them, the total of start_op's answer, "running" true until the job ends,
// "progress" the payload of its last "op-progress" (null before the first), and "finished" the
// payload of its "op-finished" once it has ended (null while it runs, and after an end whose
// payload could not be built). The next start_op replaces it.
//
// The dialogs (pick_images, pick_save_dir) take no required arguments; the optional "startDirs"
// (array of texts) and "purpose" (text) become the shell's DialogRequest, and are ignored when
// they are of another JSON type.
bool dispatch_command(Shell& shell, const std::string& name, const Json& args, Reply reply);

// "Command {name} not found": the answer to a call that no handler took.
std::string command_not_found_text(std::string_view name);

// dispatch_command, answering a name it does not know with command_not_found_text.
void dispatch_or_reject(Shell& shell, const std::string& name, const Json& args, Reply reply);

}  // namespace pixmarl::app
