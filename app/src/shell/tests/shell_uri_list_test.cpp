// Dropped files: text/uri-list to local paths.
#include <gtest/gtest.h>

#include "shell/uri_list.hpp"

namespace pixmarl::shell {
namespace {

using Paths = std::vector<std::string>;

TEST(UriList, LocalFilesInOrderWithEscapesDecoded) {
    EXPECT_EQ(
        local_paths_from_uri_list("file:///home/u/a.png\r\nfile:///home/u/%E5%9B%BE%20b.JPG\r\n"),
        (Paths{"/home/u/a.png", "/home/u/图 b.JPG"}));
    // A bare LF, no final line break, and file://localhost/ are accepted too.
    EXPECT_EQ(local_paths_from_uri_list("file:///a.png\nfile://localhost/b.png"),
              (Paths{"/a.png", "/b.png"}));
}

TEST(UriList, CommentsBlanksAndNonLocalEntriesAreLeftOut) {
    const std::string list =
        "# copied from a file manager\r\n"
        "\r\n"
        "https://example.com/c.png\r\n"
        "file://otherhost/share/d.png\r\n"
        "file:///bad%zzescape.png\r\n"
        "not a uri\r\n"
        "  file:///kept.png  \r\n";
    EXPECT_EQ(local_paths_from_uri_list(list), (Paths{"/kept.png"}));
    EXPECT_EQ(local_paths_from_uri_list(""), Paths{});
}

TEST(UriList, PathsKeepTheFileSystemsBytesUtf8OrNot) {
    // A Latin-1 name, a folder so named, and a real file named with U+FFFD stay three paths.
    EXPECT_EQ(local_paths_from_uri_list("file:///x/caf%E9.png\r\n"
                                        "file:///x/d%E9j%E0/ok2.png\r\n"
                                        "file:///x/caf%EF%BF%BD.png\r\n"
                                        "file:///x/%FFname.png\r\n"),
              (Paths{"/x/caf\xE9.png", "/x/d\xE9j\xE0/ok2.png", "/x/caf\xEF\xBF\xBD.png",
                     "/x/\xFFname.png"}));
}

}  // namespace
}  // namespace pixmarl::shell
