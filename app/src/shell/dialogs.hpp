// The native file and folder dialogs behind the commands pick_images and pick_save_dir. They are
// shown without blocking: the main loop keeps serving the page while one is open, and each call
// is answered when its own dialog closes.
#pragma once

#include "core/shell.hpp"

namespace pixmarl::shell {

// Several image files ({"names", "paths"}; both empty when cancelled).
void show_image_dialog(app::Reply reply);

// One folder ({"path": text}, or {"path": null} when cancelled).
void show_folder_dialog(app::Reply reply);

}  // namespace pixmarl::shell
