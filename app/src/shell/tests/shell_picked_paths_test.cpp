// The dialog answers: picked paths, their names, the image filter.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include "shell/picked_paths.hpp"

namespace pixmarl::shell {
namespace {

// The order given is kept, not sorted: b.png stays before a.JPEG. "/tmp/c" has no extension and is
// still taken, so the image filter plays no part in the answer. An empty choice gives two empty
// arrays, not null.
TEST(PickedPaths, NamesAreTheLastComponentInTheDialogsOrder) {
    const auto answer = pick_images_answer({"/home/u/b.png", "/home/u/图片/a.JPEG", "/tmp/c"});
    EXPECT_EQ(
        answer.dump(),
        R"({"names":["b.png","a.JPEG","c"],"paths":["/home/u/b.png","/home/u/图片/a.JPEG","/tmp/c"]})");
    EXPECT_EQ(pick_images_answer({}).dump(), R"({"names":[],"paths":[]})");
}

// A trailing slash or "." is dropped before the name is taken, so "/home/u/" and "/home/u/." both
// give "u". A ".." is not resolved: "/home/.." gives an empty name, as the root does.
TEST(PickedPaths, PathsWithoutALastComponentGetAnEmptyName) {
    EXPECT_EQ(picked_path_entry("/").second, "");
    EXPECT_EQ(picked_path_entry("/home/..").second, "");
    EXPECT_EQ(picked_path_entry("/home/u/").second, "u");
    EXPECT_EQ(picked_path_entry("/home/u/.").second, "u");
}

TEST(PickedPaths, Utf8PathsAndNamesAreCarriedExactly) {
    // U+FFFD is a character like any other when the name really holds it.
    const auto [path, name] = picked_path_entry("/tmp/caf\xEF\xBF\xBD.png");
    EXPECT_EQ(path, "/tmp/caf\xEF\xBF\xBD.png");
    EXPECT_EQ(name, "caf\xEF\xBF\xBD.png");
    EXPECT_EQ(pick_dir_answer(std::string("/tmp/d\xC3\xA9j\xC3\xA0")).dump(),
              R"({"path":"/tmp/déjà"})");
}

// Each byte that is not part of valid UTF-8 is shown as \x and two upper-case hex digits, and
// valid text around it is left alone. A sequence that is wrong as a whole, such as the surrogate
// ED A0 80, has all its bytes escaped.
TEST(PickedPaths, PathsWithBytesThatAreNotUtf8AreRefusedAndShownEscaped) {
    struct Case {
        const char* path;
        bool utf8;
        const char* shown;
    };
    const Case cases[] = {
        {"/tmp/caf\xE9.png", false, "/tmp/caf\\xE9.png"},
        {"/home/u/d\xE9j\xE0/ok2.png", false, "/home/u/d\\xE9j\\xE0/ok2.png"},  // a folder's name
        {"/tmp/caf\xEF\xBF\xBD.png", true, "/tmp/caf\xEF\xBF\xBD.png"},
        {"/tmp/图片/a.png", true, "/tmp/图片/a.png"},
        {"/tmp/\xC0\xAFx.png", false, "/tmp/\\xC0\\xAFx.png"},         // an overlong "/"
        {"/tmp/\xED\xA0\x80.png", false, "/tmp/\\xED\\xA0\\x80.png"},  // a surrogate
        {"/tmp/\xE5\x9B.png", false, "/tmp/\\xE5\\x9B.png"},           // a character cut short
        {"/tmp/x.png\xF0", false, "/tmp/x.png\\xF0"},
    };
    for (const Case& c : cases) {
        // The escaped form labels a failure, since the raw path may hold bytes that cannot be
        // printed.
        EXPECT_EQ(is_utf8_path(c.path), c.utf8) << c.shown;
        EXPECT_EQ(displayable_path(c.path), c.shown);
    }
    // The length of 4 is given because the view would otherwise end at the zero byte. That byte is
    // valid UTF-8, yet it is shown as \0 so that the text after it is not lost.
    EXPECT_EQ(displayable_path(std::string_view("a\0b\xFF", 4)), "a\\0b\\xFF");
}

TEST(PickedPaths, SortingKeepsTheOrderAndTheMessageNamesTheRefused) {
    // Bad bytes in a folder's name refuse the path as much as those in the file's name: ok2.png is
    // refused for its folder. Both lists keep the order of the input.
    const SortedPaths sorted = sort_by_utf8(
        {"/p/d\xE9j\xE0/ok2.png", "/p/ok.png", "/p/caf\xE9.png", "/p/caf\xEF\xBF\xBD.png"});
    EXPECT_EQ(sorted.taken, (std::vector<std::string>{"/p/ok.png", "/p/caf\xEF\xBF\xBD.png"}));
    EXPECT_EQ(sorted.refused,
              (std::vector<std::string>{"/p/d\xE9j\xE0/ok2.png", "/p/caf\xE9.png"}));
    EXPECT_EQ(refused_paths_message(sorted.refused),
              "路径不是有效的 UTF-8 编码，无法使用: /p/d\\xE9j\\xE0/ok2.png; /p/caf\\xE9.png");

    // A drop of many names a few and counts them all.
    std::vector<std::string> many;
    // Seven paths, "/\xFFa" to "/\xFFg": the message below shows the first five, then an ellipsis
    // and the total of 7.
    for (char c = 'a'; c <= 'g'; ++c) many.push_back(std::string("/\xFF") + c);
    EXPECT_EQ(refused_paths_message(many),
              "路径不是有效的 UTF-8 编码，无法使用: /\\xFFa; /\\xFFb; /\\xFFc; /\\xFFd; "
              "/\\xFFe; …（共 7 个）");
}

TEST(PickedPaths, FolderAnswerIsThePathOrNull) {
    EXPECT_EQ(pick_dir_answer(std::string("/home/u/out")).dump(), R"({"path":"/home/u/out"})");
    EXPECT_EQ(pick_dir_answer(std::nullopt).dump(), R"({"path":null})");
}

TEST(ImageFilter, EveryExtensionMatchesInAnyLetterCase) {
    // Each letter becomes a pair of both cases, because the pattern itself is matched
    // case-sensitively.
    EXPECT_EQ(any_case_extension_glob("png"), "*.[pP][nN][gG]");
    const char* matched[] = {"a.png", "a.PNG", "b.Jpg",  "c.jpeg", "d.WebP",
                             "e.bmp", "f.TIF", "g.tiff", "h.GiF"};
    // The pattern has to cover the whole name: "a.png.txt" goes on after the extension, "b.jp"
    // stops short of one and "pngfile" has no dot.
    const char* not_matched[] = {"a.png.txt", "b.jp", "c.svg", "pngfile"};
    auto matches = [](const char* name) {
        for (std::string_view ext : kImageFilterExtensions) {
            // fnmatch returns 0 for a match; one fitting extension is enough.
            if (fnmatch(any_case_extension_glob(ext).c_str(), name, 0) == 0) return true;
        }
        return false;
    };
    for (const char* name : matched) EXPECT_TRUE(matches(name)) << name;
    for (const char* name : not_matched) EXPECT_FALSE(matches(name)) << name;
}

}  // namespace
}  // namespace pixmarl::shell
