// Where a dialog opens: the first of the page's folders that can be shown, else the home folder.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/start_folder.hpp"
#include "test_support.hpp"

namespace pixmarl::shell {
namespace {

namespace fs = std::filesystem;

TEST(StartFolder, TheFirstFolderThatCanBeShownElseHome) {
    test::TempDir dir;
    const std::string out = (dir / "out").string();
    const std::string pics = (dir / "图片").string();
    const std::string home = (dir / "home").string();
    const std::string file = (dir / "a.png").string();
    const std::string link = (dir / "to-out").string();
    // A folder whose name is not UTF-8: the page could not take what is picked below it.
    const std::string odd = dir.path().string() + "/d\xE9j\xE0";
    for (const std::string& folder : {out, pics, home, odd}) fs::create_directory(folder);
    std::ofstream(file) << "not a folder";
    fs::create_directory_symlink(out, link);
    const std::string missing = (dir / "gone").string();

    struct Case {
        std::vector<std::string> candidates;
        std::string home;
        std::string chosen;
    };
    const Case cases[] = {
        {{out, pics}, home, out},
        {{pics, out}, home, pics},
        {{missing, pics}, home, pics},
        {{file, out}, home, out},
        {{odd, pics}, home, pics},
        {{"", "out", pics}, home, pics},  // empty, and relative to wherever the program runs
        {{std::string(out + '\0' + "x"), pics}, home, pics},
        {{link}, home, link},
        {{missing, file}, home, home},
        {{}, home, home},
        {{missing}, odd, ""},
        {{missing}, missing, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_usable_folder(c.candidates, c.home), c.chosen)
            << (c.candidates.empty() ? std::string("(none)") : c.candidates.front());
    }
}

}  // namespace
}  // namespace pixmarl::shell
