// Dropped files arrive as a text/uri-list; the page wants local paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pixmarl::shell {

// The local paths of a text/uri-list, in its order: lines are separated by CR LF (a bare LF is
// accepted too), blank lines and "#" comments are skipped, and a URI that names no local file
// (another scheme, a remote host, a malformed escape) is left out. Paths are the file system's
// own bytes, UTF-8 or not.
std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list);

}  // namespace pixmarl::shell
