// The native file and folder dialogs behind the commands pick_images and pick_save_dir. They are
// shown without blocking: the main loop keeps serving the page while one is open, and each call
// is answered when its own dialog closes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/shell.hpp"

namespace pixmarl::shell {

// Both open in the first of `start_dirs` that is a folder the page could use, else in the home
// folder (start_folder.hpp), so that a path typed into them works at once. Main thread; they
// answer there too.

// Several image files ({"names", "paths"}; both empty when cancelled). Picked files whose paths
// are not UTF-8 are left out of the answer and named in one message to `on_refused`.
void show_image_dialog(std::vector<std::string> start_dirs, app::Reply reply,
                       std::function<void(std::string message)> on_refused);

// One folder ({"path": text}, or {"path": null} when cancelled). A folder whose path is not
// UTF-8 is refused: the call is rejected with the message that names it.
void show_folder_dialog(std::vector<std::string> start_dirs, app::Reply reply);

}  // namespace pixmarl::shell
