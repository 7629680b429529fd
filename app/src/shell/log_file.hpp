// The program's log: records of the libraries it runs on (GLib, GTK, WebKit …) at level info and
// above, written to standard output and to one size-limited file in the user's data folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace pixmarl::shell {

inline constexpr std::uint64_t kLogSizeLimit = 40000;

// "[2024-05-01][08:09:10][Gtk][WARN] message": UTC date and time, target, level, message.
std::string format_log_line(std::time_t when, std::string_view target, std::string_view level,
                            std::string_view message);

// One append-only file that never grows past kLogSizeLimit: a file that already holds the limit
// when opened is started afresh, and a line that would carry a non-empty file past the limit
// empties the file first (a single file, no numbered backups).
class LogFile {
  public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Creates the folder with its parents and opens the file; throws pixmarl::Error naming the
    // failure when it cannot.
    void open(const std::filesystem::path& file);
    bool is_open() const { return fd_ >= 0; }

    // Appends the text; failures are dropped (a log has nowhere to report them).
    void append(std::string_view text);

  private:
    void reopen_empty();

    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// $XDG_DATA_HOME/com.pixmarl.app/logs/Toolvane Pixmarl.log
std::filesystem::path default_log_path();

// Routes every GLib log record of level info and above (GLib's "message" counts as info) to
// standard output, and to the log file once start_log_file has opened it; debug records are
// dropped. Install it once, first thing in main.
void install_glib_log_writer();

// Opens the log file for the writer (LogFile::open, whose Error it passes on); the records
// written before it opened go into it first.
void start_log_file(const std::filesystem::path& file);

}  // namespace pixmarl::shell
