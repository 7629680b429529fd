// Zip archives written with libzip: every entry Deflate at level 6, one modification time,
// the mode rw-r--r-- with Unix as the made-by system (the system whose mode bits they are:
// extractors that see MS-DOS read the names in a code page, UTF-8 flag or not), UTF-8 names,
// no ZIP64 entries. Entry
// data is read from files on disk when the archive is finished: deflated ahead on the worker
// pool within a memory budget, or else streamed through libzip 8 KiB at a time, with the same
// bytes either way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace pixmarl {

namespace util {
class LookAhead;
}

// `name` as one plain file name on every system that extracts the archive: the zip format's
// separator "/", the separators other systems take ("\\" and a drive's ":") and control
// characters are each replaced by "_", so that no name is a path (a leading ".." included).
std::string plain_entry_name(std::string_view name);

// A time in the zip header's form: two-second resolution, no time zone.
struct DosTime {
    std::uint16_t time = 0;  // hour << 11 | minute << 5 | second / 2
    std::uint16_t date = 0;  // (year - 1980) << 9 | month << 5 | day
};

// The UTC time of `unix_seconds`; 1980-01-01 00:00:00 outside the years 1980 to 2107.
DosTime dos_time_utc(std::int64_t unix_seconds);

class ZipWriter {
  public:
    // Starts an archive that is written to `path` by finish(); the path must not exist.
    explicit ZipWriter(const std::filesystem::path& path);
    ~ZipWriter();  // an unfinished archive is discarded
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds the file at `source` as the entry `name`, read only when the archive is finished.
    // A file above 4294967295 bytes fails with "Large file option has not been set".
    void add_file(const std::string& name, const std::filesystem::path& source, DosTime time);

    // Compresses every entry and writes the archive. Failures: the file-system text of a
    // source file that cannot be read, bare; the writer's own text, "i/o error: {}" with the
    // file-system text for its own file failures.
    void finish();

    struct Source;
    struct Deflated;

  private:
    zip* archive_ = nullptr;
    std::vector<std::unique_ptr<Source>> sources_;
    std::vector<std::unique_ptr<Deflated>> deflated_;
    std::unique_ptr<util::LookAhead> ahead_;  // last: stopped before the rest goes
};

}  // namespace pixmarl
