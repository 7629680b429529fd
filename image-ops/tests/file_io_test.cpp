#include "util/file_io.hpp"

#include <sys/stat.h>

#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

TEST(CreateFolders, MakesMissingParentsAndAcceptsExistingFolders) {
    TempDir dir;
    io::create_folders(dir / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    io::create_folders(dir / "a" / "b" / "c");
    io::create_folders(dir / "a/b/");

    test::write_text(dir / "file", "x");
    EXPECT_EQ(test::error_message([&] { io::create_folders(dir / "file"); }),
              "File exists (os error 17)");
    EXPECT_EQ(test::error_message([&] { io::create_folders(dir / "file" / "sub"); }),
              "Not a directory (os error 20)");
}

TEST(MoveToUniqueName, NeverReplacesAndMovesTheFile) {
    TempDir dir;
    fs::create_directory(dir / "out");
    test::write_text(dir / "out" / "archive.zip", "keep");
    std::filesystem::create_symlink(dir / "nowhere", dir / "out" / "archive-2.zip");
    test::write_text(dir / "staged", "new");
    const fs::path placed = io::move_to_unique_name(dir / "staged", dir / "out", "archive", "zip");
    EXPECT_EQ(placed, dir / "out" / "archive-3.zip");
    EXPECT_EQ(test::read_bytes(placed).size(), 3u);
    EXPECT_EQ(test::read_bytes(dir / "out" / "archive.zip").size(), 4u);
    EXPECT_FALSE(fs::exists(dir / "staged"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    EXPECT_EQ(test::error_message(
                  [&] { io::move_to_unique_name(dir / "staged", dir / "out", "archive", "zip"); }),
              "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pixmarl
