/*
 * Exercises how outputs are named, created and saved, from a source path to a finished file. A
 * stem is taken from the path, cut to the file system's limit where needed and numbered until a
 * free name is found; a file is then created under it without replacing anything. The later tests
 * cover writing to that file, reporting its size and saving an image in its source's format. Most
 * tests work in a temporary folder of their own, so each starts with every name free.
 */
#include "pixmarl/names.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "output/unique_files.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/text.hpp"
#include "test_support.hpp"
#include "util/file_io.hpp"

namespace pixmarl {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Trailing slashes and a final "." are dropped before the name is taken, and a path with no usable
// name ("/", "", "..") falls back to "image". A leading dot does not start an extension, so ".png"
// stays whole. Bytes that are not UTF-8 become U+FFFD one by one: \xff\xfe gives two replacement
// characters.
TEST(FileStem, TakesTheNameWithoutItsLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/photos/photo.jpg", "photo"},
        {"archive.tar.png", "archive.tar"},
        {"/x/.png", ".png"},
        {"/x/noext", "noext"},
        {"/x/photo.jpg/", "photo"},
        {"/x/photo.jpg/.", "photo"},
        {"/", "image"},
        {"", "image"},
        {"/x/..", "image"},
        {"/x/a.", "a"},
        {"/x/\xff\xfe.png", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [path, stem] : cases) {
        EXPECT_EQ(file_stem_or_default(path), stem) << path;
    }
}

// The plain name counts as the first, so numbering starts at 2. The call only picks a name and
// creates nothing, which is why the test writes each file itself before asking again.
TEST(UniqueOutputPath, CountsUpWhileTheNameIsTaken) {
    TempDir dir;
    EXPECT_EQ(unique_output_path(dir.path(), "photo", "jpg"), dir / "photo.jpg");
    test::write_text(dir / "photo.jpg", "x");
    EXPECT_EQ(unique_output_path(dir.path(), "photo", "jpg"), dir / "photo-2.jpg");
    test::write_text(dir / "photo-2.jpg", "x");
    EXPECT_EQ(unique_output_path(dir.path(), "photo", "jpg"), dir / "photo-3.jpg");
}

// A numbered file does not reserve the plain name: with just photo-2.jpg present, photo.jpg is
// still free. A directory takes a name as a file does.
TEST(UniqueOutputPath, OnlyTheExactNamesCount) {
    TempDir dir;
    test::write_text(dir / "photo-2.jpg", "x");
    EXPECT_EQ(unique_output_path(dir.path(), "photo", "jpg"), dir / "photo.jpg");
    std::filesystem::create_directory(dir / "photo.png");
    EXPECT_EQ(unique_output_path(dir.path(), "photo", "png"), dir / "photo-2.png");
}

// Here n counts repetitions, not bytes: 83 times "图" is 249 bytes.
std::string repeat(std::string_view part, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += part;
    return text;
}

// The limit is in bytes and the tail is never cut, so the stem gets limit minus tail. With limit
// 20 and ".zip", 16 bytes remain: "Pixmarl" takes 7 and three characters of 3 bytes take the other
// 9.
TEST(FitFileName, ShortensTheStemAtACharacterBoundaryAndKeepsTheTail) {
    struct Case {
        std::string stem;
        std::string tail;
        std::size_t limit;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"photo", ".jpg", 255, "photo.jpg"},
        {repeat("y", 250), ".webp", 255, repeat("y", 250) + ".webp"},  // exactly the limit
        {repeat("x", 251), ".webp", 255, repeat("x", 250) + ".webp"},
        {repeat("y", 250), "-11-2.png", 255, repeat("y", 246) + "-11-2.png"},
        // A character of three bytes goes whole: one byte too many costs three.
        {"a" + repeat("图", 83), "-2.png", 255, "a" + repeat("图", 82) + "-2.png"},
        {repeat("图", 84), ".png", 255, repeat("图", 83) + ".png"},
        {"Pixmarl批量处理-20240305-070809", ".zip", 20, "Pixmarl批量处.zip"},
        {".vqx-batch-12345", "-2", 14, ".vqx-batch-1-2"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", ".png", 10, "\xF0\x9F\x98\x80.png"},
        // At least the stem's first character stays, or nothing fits.
        {"ab", ".png", 5, "a.png"},
        {"图片", "-11.png", 9, std::nullopt},
        {"x", ".png", 4, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_file_name(c.stem, c.tail, c.limit), c.name) << c.stem << c.tail;
    }
}

// An OutputStem has a part that may be cut and a part that must survive, here "-11". Counter 1
// adds no number. Counter 12 makes the tail "-11-12.png", 10 bytes, which leaves 245 of the 250
// y's.
TEST(OutputFileName, CounterAfterTheKeptPartAndNamesThatFitUnchanged) {
    const OutputStem cell(repeat("y", 250), "-11");
    EXPECT_EQ(output_file_name(cell, "png", 1, 255), repeat("y", 248) + "-11.png");
    EXPECT_EQ(output_file_name(cell, "png", 12, 255), repeat("y", 245) + "-11-12.png");
    EXPECT_EQ(output_file_name(OutputStem("photo", "-3"), "jpg", 2, 255), "photo-3-2.jpg");
    EXPECT_EQ(output_file_name(OutputStem("photo"), "jpg", 1, 255), "photo.jpg");
    // The full name ignores the limit: 250 + 9 = 259 bytes, uncut.
    EXPECT_EQ(full_output_file_name(cell, "png", 2), repeat("y", 250) + "-11-2.png");

    TempDir dir;
    EXPECT_EQ(file_name_limit(dir.path()), 255u);
    // A folder that does not exist still yields a usable limit instead of an error.
    EXPECT_EQ(file_name_limit(dir / "missing"), 255u);
    const std::string stem = repeat("y", 250);
    EXPECT_EQ(unique_output_path(dir.path(), stem, "png"), dir / (stem + ".png"));
    test::write_text(dir / (stem + ".png"), "x");
    // The plain name fits at 254 bytes, but "-2.png" needs 6, so the stem loses one more character
    // to stay within 255.
    EXPECT_EQ(unique_output_path(dir.path(), stem, "png"), dir / (repeat("y", 249) + "-2.png"));
}

// The kept part is 251 bytes and ".png" 4, which fills all 255 and leaves no room for even one
// character of "photo". The error quotes the unshortened name, and nothing is created.
TEST(NewFile, ANameThatCannotBeShortenedEnoughIsRefusedByName) {
    TempDir dir;
    const OutputStem stem("photo", "-" + repeat("1", 250));
    EXPECT_EQ(test::error_message([&] { output::create_unique_file(dir.path(), stem, "png"); }),
              "输出文件名过长，无法缩短到文件系统允许的长度: photo-" + repeat("1", 250) + ".png");
    EXPECT_TRUE(test::list_folder(dir.path()).empty());
}

TEST(NewFile, NeverReplacesAnExistingFileAndSkipsADanglingLink) {
    TempDir dir;
    test::write_text(dir / "a.txt", "keep");
    EXPECT_EQ(test::error_message([&] { io::NewFile::create(dir / "a.txt"); }),
              "File exists (os error 17)");
    EXPECT_EQ(test::read_bytes(dir / "a.txt").size(), 4u);

    // A link to nowhere looks free to the name check but must not be written through.
    std::filesystem::create_symlink(dir / "nowhere", dir / "b.txt");
    // The name check offers b.txt, creating it fails because the link itself exists, and the next
    // number is tried.
    io::NewFile file = output::create_unique_file(dir.path(), "b", "txt");
    file.write("data");
    file.finish();
    EXPECT_EQ(file.path(), dir / "b-2.txt");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// Leaving the inner scope without finish() deletes the file, so the folder is listed only after
// that scope ends.
TEST(NewFile, AnUnfinishedFileIsRemoved) {
    TempDir dir;
    {
        io::NewFile file = io::NewFile::create(dir / "partial.bin");
        file.write("half");
    }
    EXPECT_TRUE(test::list_folder(dir.path()).empty());
}

// Seeks are absolute and do not truncate. After 10 + 20000 bytes, seek(2) overwrites "23" with
// "XY"; the second seek returns to the end, so "!" becomes byte 20011. Without it, "!" would land
// at offset 4.
TEST(NewFile, SeekingBackPatchesEarlierBytes) {
    TempDir dir;
    io::NewFile file = io::NewFile::create(dir / "f.bin");
    std::string big(20000, 'a');
    file.write("0123456789");
    file.write(big.data(), big.size());
    file.seek(2);
    file.write("XY");
    file.seek(20010);
    file.write("!");
    file.finish();
    auto bytes = test::read_bytes(dir / "f.bin");
    ASSERT_EQ(bytes.size(), 20011u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "01XY45");
    EXPECT_EQ(bytes.back(), '!');
}

// The size comes from the disk, so a missing file reports 0 bytes instead of throwing. The root
// path has no file name and gives an empty one.
TEST(MakeOutputFile, ReadsTheSizeBackAndKeepsTheNote) {
    TempDir dir;
    test::write_text(dir / "out.png", "12345");
    OutputFile file = make_output_file(dir / "out.png", "note");
    EXPECT_EQ(file.path, dir / "out.png");
    EXPECT_EQ(file.name, "out.png");
    EXPECT_EQ(file.bytes, 5u);
    EXPECT_EQ(file.note, "note");

    OutputFile missing = make_output_file(dir / "gone.png");
    EXPECT_EQ(missing.bytes, 0u);
    EXPECT_FALSE(missing.note.has_value());
    EXPECT_EQ(make_output_file("/").name, "");
}

TEST(SaveLikeSource, ContentDecidesTheFormatAndJpegGetsItsQuality) {
    TempDir dir;
    const Image image = test::make_test_image(8, 6, PixelType::Rgb8);
    fs::create_directory(dir / "out");
    const fs::path out = dir / "out";
    save_image(image, dir / "shot.jpg", OutFormat::Png, {});  // PNG content, JPEG name
    save_image(image, dir / "photo.jpeg", OutFormat::Jpg, {});
    save_image(image, dir / "anim.gif", OutFormat::Gif, {});
    test::write_text(dir / "notes.png", "not an image");

    EXPECT_EQ(save_like_source(image, dir / "shot.jpg", out, 50).path, out / "shot.png");
    EXPECT_EQ(test::identify(out / "shot.png", "%m %wx%h"), "PNG 8x6");
    const OutputFile given = save_like_source(image, dir / "photo.jpeg", out, 50);
    // Same source and folder as the call before, so the name moves on to photo-2.jpg. With no
    // quality given, the JPEG is written at 92.
    const OutputFile absent = save_like_source(image, dir / "photo.jpeg", out, {});
    EXPECT_EQ(given.name, "photo.jpg");
    EXPECT_EQ(absent.name, "photo-2.jpg");
    EXPECT_EQ(test::identify(given.path, "%Q"), "50");
    EXPECT_EQ(test::identify(absent.path, "%Q"), "92");
    EXPECT_EQ(absent.bytes, fs::file_size(absent.path));
    EXPECT_FALSE(absent.note.has_value());

    // A refused save leaves no file; a source that is no image fails at probing.
    EXPECT_EQ(test::error_message([&] {
                  save_like_source(test::make_test_image(8, 6, PixelType::L8), dir / "anim.gif",
                                   out, {});
              }),
              "The encoder or decoder for Gif does not support the color type `L8`");
    EXPECT_EQ(test::error_message([&] { save_like_source(image, dir / "notes.png", out, {}); }),
              "无法识别的图片格式: " + path_text(dir / "notes.png"));
    // Neither failed save left an entry. The expected order is by byte, where '-' comes before
    // '.'.
    EXPECT_EQ(test::list_folder(out),
              (std::vector<std::string>{"photo-2.jpg", "photo.jpg", "shot.png"}));
}

// 1709622489 is 19787 whole days plus 25689 seconds, which is 07:08:09. Times before 1970 are
// clamped to the epoch, and the last second of year 9999 still fits the 15 characters: 8 for the
// date, a dash, 6 for the time.
TEST(Timestamp, FormatsUtcSeconds) {
    EXPECT_EQ(timestamp_string(1709622489), "20240305-070809");
    EXPECT_EQ(timestamp_string(-5), "19700101-000000");
    EXPECT_EQ(timestamp_string(951782400), "20000229-000000");
    EXPECT_EQ(timestamp_string(253402300799), "99991231-235959");
    EXPECT_EQ(timestamp_string().size(), 15u);
}

}  // namespace
}  // namespace pixmarl
