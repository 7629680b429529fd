// How a piece of work reads its input files: each file once, and provably.
//
// While a ReadRecord is kept on a thread (ReadRecord::Recording), the first InputFile::open of
// a path reads the whole file into memory, and every later open of that path on the thread,
// until the record goes, reads those same bytes: work that opens its source several times (to
// decode it, to learn its format, to copy it) sees one version of it, whatever happens to the
// file meanwhile. A file larger than kWholeReadLimit is not held: every open of it reads the
// file that was opened first (the same inode, each at its own offset).
//
// The record keeps what every file held when it was read: its size and a 128-bit hash of its
// bytes (for a file too large to hold, of the bytes it held when it was first opened, before
// the work read any of it). Whether the files hold the same bytes later is told by reading them
// again (unchanged()); file times only ever serve as a quick sign that a file has changed, never
// as proof that it has not (shared mappings and whole-second file systems leave them as they
// were).
//
// A reading itself proves nothing: a writer may be half-way through the file while it is read.
// What work makes from its files stands only once they are read again after the work and found
// to hold what it read (read_proven); then what it read is one version of each file, the one
// the file holds at that moment.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pixmarl::io {

class InputFile;

// What a file held: its length and a 128-bit hash of its bytes (XXH3 over the XXH3 hashes of
// its pieces of 1 MiB).
struct Fingerprint {
    std::uint64_t size = 0;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

Fingerprint fingerprint_of(std::span<const std::uint8_t> bytes);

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

FileIdentity identity_of(const struct stat& st);

class ReadRecord {
  public:
    // Files up to this size are held whole while the record is kept; larger ones are read from
    // the disk, and hashed when opened and again when proven.
    static constexpr std::uint64_t kWholeReadLimit = 128ull << 20;

    ReadRecord();
    ReadRecord(ReadRecord&&) noexcept;
    ReadRecord& operator=(ReadRecord&&) noexcept;
    ~ReadRecord();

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

    // True when every file read holds exactly the bytes it held when it was read and none
    // failed to open. Reads every file again (a file whose identity has changed is taken as
    // changed without reading it).
    bool unchanged() const;

    // The first file read that no longer holds what was read, if any: read again as unchanged()
    // does. A file that failed to open counts for nothing here: no work was made from it.
    std::optional<std::filesystem::path> changed_file() const;

    // The bytes and open files held go; what the files held stays known.
    void release();

    // On the thread's record, if one is kept: `path` read now, as if opened; a path that cannot
    // be read leaves nothing proven. For work that depends on a file before it opens it.
    static void note_path(const std::filesystem::path& path);

    // Which version of `path` the thread's record read (reading it now if it is the first):
    // the fingerprint of its bytes. Two readings with equal versions read the same bytes (once
    // each is proven, read_proven). Needs a record kept on the thread; fails as InputFile::open
    // fails.
    struct Version {
        std::optional<Fingerprint> fingerprint;  // none for a file that changed while hashed
        friend bool operator==(const Version& a, const Version& b) {
            return a.fingerprint && a.fingerprint == b.fingerprint;
        }
    };
    static Version version(const std::filesystem::path& path);

    // For tests: called on the reading thread after each file a record reads, with its path, so
    // that a test can play a writer that changes the file between its reading and its proof.
    using ReadObserver = void (*)(const std::filesystem::path& path);
    static void observe_readings(ReadObserver observer);

    // The reading of `path` on the thread's record (opened and read now if it is the first), or
    // nothing when no record is kept. For InputFile::open; fails as it fails.
    static std::optional<InputFile> open_recorded(const std::filesystem::path& path);

  private:
    struct Read;
    InputFile open(const std::filesystem::path& path);

    std::vector<std::unique_ptr<Read>> files_;
    bool unprovable_ = false;
};

// Runs `work` with a ReadRecord kept on the thread: every file it opens is read once.
void read_once(const std::function<void()>& work);

// How often work is made from files that keep changing under it before it fails. Before each
// new attempt it waits a little, twice as long each time (50, 100, 200, 400 ms), so that a
// writer that is still at it (a copy under way) can finish.
inline constexpr int kProvenReadAttempts = 5;

// "图片在处理过程中被修改: {path}": a file kept changing while work was made from it.
std::string changing_file_text(const std::filesystem::path& path);

// Runs `work` as read_once does, then proves that every file it read still holds what it read.
// When one does not (a writer changed it while it was read or worked on), `undo` takes back
// what the work left, and the work runs again, a little later, from the files as they are then;
// after kProvenReadAttempts such runs it fails with changing_file_text. A pixmarl::Error of the
// work is thrown on only once its files are proven too, since a reading that mixes two versions can
// fail where neither would; anything else it throws (running out of memory) is thrown on at
// once, with nothing undone.
void read_proven(const std::function<void()>& work, const std::function<void()>& undo = {});

}  // namespace pixmarl::io
