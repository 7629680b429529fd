// What this thread's input files are, seen from above the codecs: a record of the files a piece
// of work read, to tell later whether they are still the same files; and a file's bytes already
// in memory, read instead of the file, so that what was judged is exactly what is used.
// io::InputFile::open reports to both.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace pixmarl::io {

// A file as it was found: device, inode, size, modification and change times to the
// nanosecond.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_sec = 0, mtime_nsec = 0;
    std::int64_t ctime_sec = 0, ctime_nsec = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The files opened on this thread while the record is being kept (Recording), each as it was
// when opened.
class ReadRecord {
  public:
    // Keeps `record` for this thread's opens while alive; a record kept before comes back after.
    class Recording {
      public:
        explicit Recording(ReadRecord& record);
        ~Recording();
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;

      private:
        ReadRecord* previous_;
    };

    // True when every file read is still at its path, the same file with the same size and
    // times, nothing failed to open, and no file read was changed so shortly before it was read
    // that a later change could leave its times as they were. Asks the file system (stat).
    bool unchanged() const;

    // On the thread's record, if one is kept: `path` as it is now, as if it had been opened; a
    // path that cannot be looked at leaves nothing proven. For what a piece of work depends on
    // before it opens anything.
    static void note_path(const std::filesystem::path& path);

    bool empty() const { return files_.empty() && !unprovable_; }

    // For InputFile::open: what the opening found, on the thread's record if one is kept.
    static void note_opened(const std::filesystem::path& path, int fd);
    static void note_open_failed();

  private:
    struct Read {
        std::filesystem::path path;
        FileIdentity identity;
    };
    void note(const std::filesystem::path& path, const struct stat& st, std::int64_t before_ns);

    std::vector<Read> files_;
    bool unprovable_ = false;
};

// While alive, opening `path` on this thread reads `bytes` (which must outlive the object)
// instead of the file: a source read once is decoded and copied from the very bytes read.
class ReadFromMemory {
  public:
    ReadFromMemory(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
    ~ReadFromMemory();
    ReadFromMemory(const ReadFromMemory&) = delete;
    ReadFromMemory& operator=(const ReadFromMemory&) = delete;

    // The bytes that stand for `path` on this thread, if any.
    static const std::span<const std::uint8_t>* bytes_for(const std::filesystem::path& path);

  private:
    const std::filesystem::path& path_;
    std::span<const std::uint8_t> bytes_;
    ReadFromMemory* previous_;
};

}  // namespace pixmarl::io
