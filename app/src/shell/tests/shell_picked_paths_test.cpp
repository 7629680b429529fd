// The dialog answers: picked paths, their names, the image filter.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include "shell/picked_paths.hpp"

namespace pixmarl::shell {
namespace {

TEST(PickedPaths, NamesAreTheLastComponentInTheDialogsOrder) {
    const auto answer = pick_images_answer({"/home/u/b.png", "/home/u/图片/a.JPEG", "/tmp/c"});
    EXPECT_EQ(
        answer.dump(),
        R"({"names":["b.png","a.JPEG","c"],"paths":["/home/u/b.png","/home/u/图片/a.JPEG","/tmp/c"]})");
    EXPECT_EQ(pick_images_answer({}).dump(), R"({"names":[],"paths":[]})");
}

TEST(PickedPaths, PathsWithoutALastComponentGetAnEmptyName) {
    EXPECT_EQ(picked_path_entry("/").second, "");
    EXPECT_EQ(picked_path_entry("/home/..").second, "");
    EXPECT_EQ(picked_path_entry("/home/u/").second, "u");
    EXPECT_EQ(picked_path_entry("/home/u/.").second, "u");
}

TEST(PickedPaths, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const auto [path, name] = picked_path_entry("/tmp/\xFFx.png");
    EXPECT_EQ(path, "/tmp/\xEF\xBF\xBDx.png");
    EXPECT_EQ(name, "\xEF\xBF\xBDx.png");
}

TEST(PickedPaths, FolderAnswerIsThePathOrNull) {
    EXPECT_EQ(pick_dir_answer(std::string("/home/u/out")).dump(), R"({"path":"/home/u/out"})");
    EXPECT_EQ(pick_dir_answer(std::nullopt).dump(), R"({"path":null})");
}

TEST(ImageFilter, EveryExtensionMatchesInAnyLetterCase) {
    EXPECT_EQ(any_case_extension_glob("png"), "*.[pP][nN][gG]");
    const char* matched[] = {"a.png", "a.PNG", "b.Jpg",  "c.jpeg", "d.WebP",
                             "e.bmp", "f.TIF", "g.tiff", "h.GiF"};
    const char* not_matched[] = {"a.png.txt", "b.jp", "c.svg", "pngfile"};
    auto matches = [](const char* name) {
        for (std::string_view ext : kImageFilterExtensions) {
            if (fnmatch(any_case_extension_glob(ext).c_str(), name, 0) == 0) return true;
        }
        return false;
    };
    for (const char* name : matched) EXPECT_TRUE(matches(name)) << name;
    for (const char* name : not_matched) EXPECT_FALSE(matches(name)) << name;
}

}  // namespace
}  // namespace pixmarl::shell
