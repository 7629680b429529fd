// The folder a file or folder dialog opens in. A dialog that opens in a real folder takes a path
// typed into it (Ctrl+L, the path, Enter) at once; one that opens on its list of recent files
// does nothing with it.
#pragma once

#include <string>
#include <vector>

namespace pixmarl::shell {

// The first of `candidates`, then `home`, that can be shown: an absolute path, UTF-8 (the page
// could not take a pick made below any other), naming a folder or a link to one. Empty when none
// can. Looks at the file system, so never on the main thread.
std::string first_usable_folder(const std::vector<std::string>& candidates,
                                const std::string& home);

}  // namespace pixmarl::shell
