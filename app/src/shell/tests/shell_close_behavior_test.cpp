// The remembered close-button behaviour: reading every kind of file, writing it back whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "shell/close_behavior.hpp"
#include "test_support.hpp"

namespace pixmarl::shell {
namespace {

using test::TempDir;

// The action must match exactly: another letter case, a trailing space or a value that is not a
// string reads as Ask. Extra keys and whitespace around the tokens do no harm, but the text must
// be one complete JSON object, so a valid action followed by stray text is not honoured.
TEST(CloseBehaviorFile, ReadsTheThreeNamesAndTreatsEverythingElseAsAsk) {
    const struct {
        const char* content;
        CloseBehavior expected;
    } cases[] = {
        {R"({"action":"tray"})", CloseBehavior::Tray},
        {R"({"action":"quit"})", CloseBehavior::Quit},
        {R"({"action":"ask"})", CloseBehavior::Ask},
        {" {\n \"extra\": [1, 2], \"action\" : \"quit\" }\n", CloseBehavior::Quit},
        {R"({"action":"Quit"})", CloseBehavior::Ask},
        {R"({"action":"tray "})", CloseBehavior::Ask},
        {R"({"action":1})", CloseBehavior::Ask},
        {R"({"action":null})", CloseBehavior::Ask},
        {R"({"mode":"tray"})", CloseBehavior::Ask},
        {R"(["tray"])", CloseBehavior::Ask},
        {R"("tray")", CloseBehavior::Ask},
        {R"({"action":"tray")", CloseBehavior::Ask},  // cut short by an interrupted write
        {R"({"action":"tray"} x)", CloseBehavior::Ask},
        {"\xEF\xBB\xBF{\"action\":\"tray\"}", CloseBehavior::Ask},        // byte-order mark
        {"{\"action\":\"tray\",\"note\":\"\xFF\"}", CloseBehavior::Ask},  // not UTF-8
        {"", CloseBehavior::Ask},
    };
    for (const auto& c : cases) {
        // All cases share this one check, so the content is printed to tell which of them failed.
        EXPECT_EQ(parse_close_behavior_file(c.content), c.expected) << c.content;
    }
}

// Without a tray only Tray changes, to Ask, since there would be nothing to bring the hidden
// window back from. Quit needs no tray and stays as it is.
TEST(CloseRequest, ARememberedTrayChoiceNeedsATray) {
    const struct {
        CloseBehavior remembered;
        bool has_tray;
        CloseBehavior applied;
    } cases[] = {
        {CloseBehavior::Ask, true, CloseBehavior::Ask},
        {CloseBehavior::Tray, true, CloseBehavior::Tray},
        {CloseBehavior::Quit, true, CloseBehavior::Quit},
        {CloseBehavior::Ask, false, CloseBehavior::Ask},
        {CloseBehavior::Tray, false, CloseBehavior::Ask},
        {CloseBehavior::Quit, false, CloseBehavior::Quit},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(close_request_behavior(c.remembered, c.has_tray), c.applied)
            << close_behavior_name(c.remembered) << (c.has_tray ? " with" : " without")
            << " a tray";
    }
}

TEST(CloseBehaviorFile, WritesCompactJsonAndReadsItBack) {
    TempDir dir;
    const auto file = dir / "close-behavior.json";
    // Each pass overwrites the file of the pass before. Ask comes last and its text is one byte
    // shorter (16 against 17), so a byte left over from Quit would show in the size check.
    for (CloseBehavior behavior : {CloseBehavior::Tray, CloseBehavior::Quit, CloseBehavior::Ask}) {
        ASSERT_TRUE(write_close_behavior(file, behavior));
        EXPECT_EQ(test::read_bytes(file).size(), close_behavior_file_text(behavior).size());
        EXPECT_EQ(read_close_behavior(file), behavior);
    }
    EXPECT_EQ(close_behavior_file_text(CloseBehavior::Tray), R"({"action":"tray"})");
    EXPECT_EQ(close_behavior_file_text(CloseBehavior::Ask), R"({"action":"ask"})");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(test::list_folder(dir.path()), std::vector<std::string>{"close-behavior.json"});
}

// The old text is longer than the new one, so a write that only overlaid the first bytes would
// leave the padding behind.
TEST(CloseBehaviorFile, ReplacesALongerFileWhole) {
    TempDir dir;
    const auto file = dir / "close-behavior.json";
    test::write_text(file, R"({"action":"quit","padding":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})");
    ASSERT_TRUE(write_close_behavior(file, CloseBehavior::Tray));
    // Compares the raw bytes instead of reading the file back through the parser, so that any
    // leftover is shown as it stands.
    const auto bytes = test::read_bytes(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), R"({"action":"tray"})");
}

// The reader returns a plain behaviour with no error beside it, so a caller cannot tell a failed
// read from a stored Ask.
TEST(CloseBehaviorFile, MissingOrUnreadableFileReadsAsAsk) {
    TempDir dir;
    EXPECT_EQ(read_close_behavior(dir / "absent.json"), CloseBehavior::Ask);
    EXPECT_EQ(read_close_behavior(dir.path()), CloseBehavior::Ask);  // a folder in its place
}

TEST(CloseBehaviorFile, FailedSaveLeavesTheOldFileAndNoLeftovers) {
    TempDir dir;
    // A folder where the file should be: the rename cannot replace it.
    std::filesystem::create_directory(dir / "close-behavior.json");
    // The result must report the failure, and the listing below shows that no temporary file stays
    // beside the target.
    EXPECT_FALSE(write_close_behavior(dir / "close-behavior.json", CloseBehavior::Quit));
    EXPECT_EQ(test::list_folder(dir.path()), std::vector<std::string>{"close-behavior.json"});
    // A folder that does not exist.
    EXPECT_FALSE(
        write_close_behavior(dir / "missing" / "close-behavior.json", CloseBehavior::Quit));
}

// Nothing here creates the "config" folder, so the call has to make both it and the program's
// folder inside it. Asking for the path thus changes the file system, while writing to a file in a
// missing folder fails.
TEST(CloseBehaviorFile, PathIsUnderTheUserConfigFolderWhichItCreates) {
    TempDir dir;
    const auto config = dir / "config";
    // Set before the path is asked for, so that it resolves inside the temporary folder and not in
    // the real user's configuration. The last argument replaces a value that is already set.
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", config.c_str(), 1), 0);
    const auto path = close_behavior_path();
    // An assertion, not an expectation: the next check dereferences the optional, which must not
    // happen when it is empty.
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, config / "com.pixmarl.app" / "close-behavior.json");
    EXPECT_TRUE(std::filesystem::is_directory(config / "com.pixmarl.app"));
}

}  // namespace
}  // namespace pixmarl::shell
