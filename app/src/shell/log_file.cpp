/*
 * Turns GLib's log records into lines for standard output and a size-limited file. GLib calls
 * write_record, which formats the record and, under the mutex of the one shared LogSink, prints
 * the line and passes it to LogFile, or to a memory buffer while no file is open. start_log_file
 * opens the file and empties that buffer into it, so records logged between installing the writer
 * and opening the file are carried over.
 */
#include "shell/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <glib.h>

#include "core/app_identity.hpp"
#include "pixmarl/error.hpp"
#include "pixmarl/text.hpp"
#include "shell/file_replace.hpp"

namespace pixmarl::shell {

namespace {

int open_for_append(const std::filesystem::path& file, int extra_flags) {
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | extra_flags, 0644);
}

// The error number comes in as a value, because building the text may itself change errno.
std::string os_failure(const char* what, const std::filesystem::path& path, int error) {
    return std::string(what) + " " + path_text(path) + ": " + std::strerror(error) + " (os error " +
           std::to_string(error) + ")";
}

}  // namespace

std::string format_log_line(std::time_t when, std::string_view target, std::string_view level,
                            std::string_view message) {
    std::tm utc{};
    // Lines are formatted before the sink's mutex is taken, so the caller's own struct is filled
    // instead of the buffer gmtime shares between threads.
    gmtime_r(&when, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string line = stamp;
    // The 8 covers the five brackets and spaces added below and the newline write_record appends.
    line.reserve(line.size() + target.size() + level.size() + message.size() + 8);
    line += '[';
    line += target;
    line += "][";
    line += level;
    line += "] ";
    line += message;
    return line;
}

LogFile::~LogFile() {
    if (fd_ >= 0) ::close(fd_);
}

void LogFile::open(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
        throw Error(os_failure("cannot create the log folder", folder, errno));
    }
    int fd = open_for_append(file, 0);
    if (fd < 0) throw Error(os_failure("cannot open the log file", file, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, as close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw Error(os_failure("cannot open the log file", file, error));
    }
    // Set only after open and fstat have both succeeded, so a throw leaves the object as it was.
    path_ = file;
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ >= kLogSizeLimit) reopen_empty();
}

void LogFile::reopen_empty() {
    // Deleting rather than truncating matches what a rotation with no kept backups leaves behind.
    ::close(fd_);
    ::unlink(path_.c_str());
    // If this fails, fd_ is negative: is_open turns false and append drops its text.
    fd_ = open_for_append(path_, O_TRUNC);
    size_ = 0;
}

void LogFile::append(std::string_view text) {
    if (fd_ < 0) return;
    // With 39990 bytes in the file, a text of 10 still fits and one of 11 starts the file afresh.
    if (size_ > 0 && size_ + text.size() > kLogSizeLimit) {
        reopen_empty();
        if (fd_ < 0) return;
    }
    if (write_fully(fd_, text)) size_ += text.size();
}

std::filesystem::path default_log_path() {
    return std::filesystem::path(g_get_user_data_dir()) / app::kAppIdentity.identifier / "logs" /
           (std::string(app::kAppIdentity.product_name) + ".log");
}

namespace {

struct LogSink {
    LogFile file;
    std::string early;  // records from before the file opened, which it then receives first
    std::mutex mutex;   // records arrive from any thread
};

LogSink& log_sink() {
    static LogSink sink;
    return sink;
}

const char* level_name(GLogLevelFlags level) {
    // Tested bit by bit, since the value can carry flags such as G_LOG_FLAG_FATAL beside the
    // level.
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return "ERROR";
    if (level & G_LOG_LEVEL_WARNING) return "WARN";
    if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return "INFO";
    return nullptr;
}

GLogWriterOutput write_record(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                              gpointer) {
    const char* name = level_name(level);
    if (name == nullptr) return G_LOG_WRITER_HANDLED;  // debug records are below the level
    std::string_view target = "pixmarl";
    std::string_view message;
    for (gsize i = 0; i < n_fields; ++i) {
        const GLogField& field = fields[i];
        // GLib marks null-terminated strings with length -1; a field with a counted length may
        // lack the terminator needed below.
        if (field.length >= 0 || field.value == nullptr) continue;  // only text fields matter
        const char* value = static_cast<const char*>(field.value);
        if (std::strcmp(field.key, "MESSAGE") == 0) message = value;
        if (std::strcmp(field.key, "GLIB_DOMAIN") == 0 && *value != '\0') target = value;
    }
    std::string line = format_log_line(std::time(nullptr), target, name, lossy_utf8(message));
    line += '\n';
    LogSink& sink = log_sink();
    // One lock over both outputs keeps their lines in the same order. Nothing called under it may
    // log through GLib on this thread, which would lock the mutex a second time.
    std::lock_guard lock(sink.mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (sink.file.is_open()) {
        sink.file.append(line);
    } else if (sink.early.size() + line.size() <= kLogSizeLimit) {
        sink.early += line;
    }
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_writer() {
    g_log_set_writer_func(write_record, nullptr, nullptr);
}

void start_log_file(const std::filesystem::path& file) {
    LogSink& sink = log_sink();
    // Held until the buffer is written, so no newer record gets into the file ahead of the early
    // ones. If open throws, the buffer is kept and goes on collecting.
    std::lock_guard lock(sink.mutex);
    sink.file.open(file);
    sink.file.append(sink.early);
    sink.early = std::string();
}

}  // namespace pixmarl::shell
