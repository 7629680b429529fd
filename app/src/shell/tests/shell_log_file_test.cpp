// The log file: its line form and its single-file size limit.
#include <gtest/gtest.h>

#include <fstream>

#include "pixmarl/error.hpp"
#include "shell/log_file.hpp"
#include "test_support.hpp"

namespace pixmarl::shell {
namespace {

using test::TempDir;

// The bytes are compared as a string, so a missing or doubled line break shows up in the result.
std::string content_of(const std::filesystem::path& file) {
    const auto bytes = test::read_bytes(file);
    return std::string(bytes.begin(), bytes.end());
}

TEST(LogLine, DateTimeInUtcThenTargetLevelAndMessage) {
    // 2024-02-29 23:05:09 UTC, whatever the machine's time zone.
    ASSERT_EQ(setenv("TZ", "Asia/Shanghai", 1), 0);
    // The C library takes up the new TZ here; a line formatted in local time would then read
    // 07:05:09 on 1 March, eight hours ahead.
    tzset();
    EXPECT_EQ(format_log_line(1709247909, "Gtk", "WARN", "a message"),
              "[2024-02-29][23:05:09][Gtk][WARN] a message");
    // With an empty message the space after the level's bracket stays.
    EXPECT_EQ(format_log_line(0, "pixmarl", "INFO", ""), "[1970-01-01][00:00:00][pixmarl][INFO] ");
}

// None of the three nested folders exists at first, so open has to create the whole chain. Each
// LogFile lives in its own block, so the second one opens a file that the first has already let
// go.
TEST(LogFile, CreatesItsFolderAndAppendsToASmallFile) {
    TempDir dir;
    const auto file = dir / "data" / "com.pixmarl.app" / "logs" / "Toolvane Pixmarl.log";
    {
        LogFile log;
        log.open(file);
        log.append("one\n");
    }
    {
        LogFile log;
        log.open(file);
        log.append("two\n");
    }
    EXPECT_EQ(content_of(file), "one\ntwo\n");
}

TEST(LogFile, AFileAtTheLimitIsStartedAfreshAtOpenASmallerOneIsKept) {
    TempDir dir;
    const auto file = dir / "app.log";
    // One byte below the limit, exactly at it and five above: only the first size survives open.
    // The other two read 0 straight after open, before anything is appended.
    for (const std::uint64_t size : {kLogSizeLimit - 1, kLogSizeLimit, kLogSizeLimit + 5}) {
        test::write_text(file, std::string(size, 'x'));
        LogFile log;
        log.open(file);
        EXPECT_EQ(std::filesystem::file_size(file), size < kLogSizeLimit ? size : 0) << size;
    }
    test::write_text(file, std::string(100, 'x'));
    LogFile log;
    log.open(file);
    log.append("new\n");
    EXPECT_EQ(content_of(file), std::string(100, 'x') + "new\n");
}

TEST(LogFile, RotatesBeforeAnAppendThatWouldPassTheLimit) {
    TempDir dir;
    const auto file = dir / "app.log";
    LogFile log;
    log.open(file);
    const std::string line(1000, 'a');
    // 40 records of 1000 bytes make 40000, which has to equal kLogSizeLimit for the next check to
    // hold. The size is read while the log is still open, so the appended bytes must have reached
    // the file by then.
    for (int i = 0; i < 40; ++i) log.append(line);  // exactly at the limit: still one file
    EXPECT_EQ(std::filesystem::file_size(file), kLogSizeLimit);
    // One more byte would make 40001, so the file is emptied first and holds only the new record.
    log.append("b");
    EXPECT_EQ(content_of(file), "b");
    // A single record larger than the limit still goes into an empty file whole.
    LogFile fresh;
    const auto other = dir / "other.log";
    fresh.open(other);
    fresh.append(std::string(kLogSizeLimit + 10, 'c'));
    EXPECT_EQ(std::filesystem::file_size(other), kLogSizeLimit + 10);
    // No older copy is kept beside either file: what was logged before a rotation is gone.
    EXPECT_EQ(test::list_folder(dir.path()), (std::vector<std::string>{"app.log", "other.log"}));
}

TEST(LogFile, FolderThatCannotBeCreatedIsAnError) {
    TempDir dir;
    // A regular file holding the folder's name makes the creation fail whatever rights the test
    // runs with.
    test::write_text(dir / "logs", "a file where the folder belongs");
    LogFile log;
    const std::string message = test::error_message([&] { log.open(dir / "logs" / "x.log"); });
    EXPECT_NE(message.find("cannot create the log folder"), std::string::npos) << message;
    EXPECT_NE(message.find("(os error"), std::string::npos) << message;
    EXPECT_FALSE(log.is_open());
}

TEST(LogFile, DefaultPathIsUnderTheUserDataFolder) {
    // The variable stays set for the rest of the test process.
    ASSERT_EQ(setenv("XDG_DATA_HOME", "/tmp/pixmarl-data-home", 1), 0);
    EXPECT_EQ(
        default_log_path(),
        std::filesystem::path("/tmp/pixmarl-data-home/com.pixmarl.app/logs/Toolvane Pixmarl.log"));
}

}  // namespace
}  // namespace pixmarl::shell
