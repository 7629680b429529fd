#include "util/file_io.hpp"

#include "output/unique_files.hpp"

#include <sys/stat.h>

#include "pixmarl/exif.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/names.hpp"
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
    const fs::path placed =
        output::move_to_unique_file(dir / "staged", dir / "out", "archive", "zip");
    EXPECT_EQ(placed, dir / "out" / "archive-3.zip");
    EXPECT_EQ(test::read_bytes(placed).size(), 3u);
    EXPECT_EQ(test::read_bytes(dir / "out" / "archive.zip").size(), 4u);
    EXPECT_FALSE(fs::exists(dir / "staged"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    EXPECT_EQ(test::error_message([&] {
                  output::move_to_unique_file(dir / "staged", dir / "out", "archive", "zip");
              }),
              "No such file or directory (os error 2)");
}

// Reading a FIFO or a device could block or never end: only regular files and folders open,
// and a folder fails at the first read or size, whatever size it reports.
TEST(InputFile, OnlyRegularFilesAndFoldersOpen) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const fs::path& path : {dir / "pipe", fs::path("/dev/zero"), fs::path("/dev/null")}) {
        EXPECT_EQ(test::error_message([&] { io::InputFile::open(path); }),
                  "无法打开文件: " + path.string() + ": 不是普通文件")
            << path;
    }
    for (const fs::path& path : {dir.path(), fs::path("/proc/self")}) {
        io::InputFile folder = io::InputFile::open(path);
        EXPECT_EQ(test::error_message([&] { folder.size(); }),
                  "无法打开文件: " + path.string() + ": 是文件夹");
        char byte;
        EXPECT_EQ(test::error_message([&] { folder.read(&byte, 1); }),
                  "Is a directory (os error 21)");
    }
    test::write_text(dir / "file", "abc");
    EXPECT_EQ(io::InputFile::open(dir / "file").size(), 3u);
}

// The system reads a path only up to a NUL, that is as another file: such a path is refused
// before anything is opened or made, and the message shows where the NUL was.
TEST(PathsWithNul, AreRefusedNeverCut) {
    TempDir dir;
    const Image image = test::make_test_image(4, 4, PixelType::Rgb8);
    save_image(image, dir / "a.png", OutFormat::Png, std::nullopt);
    const std::string nul("\0", 1);
    const std::string d = dir.path().string();
    const fs::path cut_file = d + "/a.png" + nul + "x.png";
    const fs::path cut_folder = d + "/sub" + nul + "x";
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { open_image(cut_file); },
         "无法打开文件: " + d + "/a.png\\0x.png: 路径中含有 NUL 字符"},
        {[&] { probe_image(cut_file); },
         "无法读取文件: " + d + "/a.png\\0x.png: 路径中含有 NUL 字符"},
        {[&] { read_exif_fields(cut_file); }, kNulInPathText},
        {[&] { io::InputFile::open(cut_file); }, kNulInPathText},
        {[&] { save_image(image, cut_folder / "b.png", OutFormat::Png, std::nullopt); },
         kNulInPathText},
        {[&] { save_image_unique(image, cut_folder, "b", OutFormat::Png, std::nullopt); },
         kNulInPathText},
        {[&] { save_image_unique(image, dir.path(), "b" + nul + "c", OutFormat::Png, {}); },
         kNulInPathText},
        {[&] { io::create_folders(cut_folder); }, kNulInPathText},
        {[&] { output::move_to_unique_file(dir / "a.png", cut_folder, "b", "png"); },
         kNulInPathText},
    };
    for (const auto& [run, message] : cases) EXPECT_EQ(test::error_message(run), message);
    EXPECT_EQ(test::list_folder(dir.path()), std::vector<std::string>{"a.png"});
}

// A name that cannot be created for another reason than "exists" ends the search for a free
// name at once with the system's text.
TEST(CreateUnique, EndsOnAnErrorOtherThanExists) {
    TempDir dir;
    test::write_text(dir / "file", "x");
    EXPECT_EQ(test::error_message([&] { output::create_unique_file(dir / "file", "a", "png"); }),
              "Not a directory (os error 20)");
}

TEST(MemorySink, KeepsWhatASeekingEncoderWrites) {
    // Writes as TIFF does them: data, a seek back to patch a header, a write across the end,
    // a seek past the end; with and without room made beforehand, small and large.
    for (std::uint64_t expected : {std::uint64_t{0}, std::uint64_t{16}, std::uint64_t{8} << 20}) {
        for (std::size_t block : {std::size_t{3}, std::size_t{3} << 20}) {
            SCOPED_TRACE(testing::Message() << "expected " << expected << ", block " << block);
            io::MemorySink sink;
            sink.expect(expected);
            std::vector<std::uint8_t> want;
            std::vector<std::uint8_t> data(block);
            for (std::size_t i = 0; i < block; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
            for (int k = 0; k < 3; ++k) {
                sink.write(data.data(), data.size());
                want.insert(want.end(), data.begin(), data.end());
            }
            sink.seek(1);
            sink.write("ab");
            want[1] = 'a';
            want[2] = 'b';
            sink.seek(want.size() - 1);
            sink.write("xyz");
            want.back() = 'x';
            want.push_back('y');
            want.push_back('z');
            EXPECT_EQ(sink.tell(), want.size());
            sink.seek(want.size() + 2);
            sink.write("!");
            want.insert(want.end(), {0, 0, '!'});
            EXPECT_EQ(sink.take(), want);
        }
    }
}

}  // namespace
}  // namespace pixmarl
