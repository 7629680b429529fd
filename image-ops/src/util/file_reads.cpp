#include "util/file_reads.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "pixmarl/error.hpp"
#include "util/file_io.hpp"

namespace pixmarl::io {
namespace {

thread_local ReadRecord* t_record = nullptr;

// Reads are done in pieces of this size when nothing is to be held.
constexpr std::size_t kPiece = 1 << 20;

Fingerprint digest_of(XXH3_state_t* state, std::uint64_t size) {
    const XXH128_hash_t hash = XXH3_128bits_digest(state);
    return Fingerprint{size, hash.low64, hash.high64};
}

struct HashState {
    XXH3_state_t* state = XXH3_createState();
    HashState() {
        if (state == nullptr) throw std::bad_alloc();
        XXH3_128bits_reset(state);
    }
    ~HashState() { XXH3_freeState(state); }
    HashState(const HashState&) = delete;
    HashState& operator=(const HashState&) = delete;
};

// A descriptor closed with its owner.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads `fd` from its start into `bytes`, up to `limit` + 1 bytes: more than `limit` means the
// file is larger than the limit (or grew while it was read). Throws os_error.
void read_up_to(int fd, std::uint64_t size_hint, std::uint64_t limit, FileBytes& bytes) {
    // One byte beyond the size shows whether the file ends where its size says.
    std::size_t room = static_cast<std::size_t>(std::min(size_hint, limit) + 1);
    bytes.resize(room);
    std::size_t length = 0;
    for (;;) {
        if (length == room) {
            if (room > limit) break;
            room = static_cast<std::size_t>(
                std::min<std::uint64_t>(2 * std::uint64_t{room}, limit + 1));
            bytes.resize(room);
        }
        const ssize_t n =
            ::pread(fd, bytes.data() + length, room - length, static_cast<off_t>(length));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error(errno);
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    bytes.resize(length);
    // A file that grew while it was read leaves much unused room: given back.
    if (bytes.capacity() - length > length / 8 + 4096) bytes.shrink_to_fit();
}

// The file's fingerprint, read through `fd` in pieces.
Fingerprint fingerprint_fd(int fd) {
    HashState hash;
    std::vector<std::uint8_t> piece(kPiece);
    std::uint64_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error(errno);
        }
        if (n == 0) break;
        XXH3_128bits_update(hash.state, piece.data(), static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    return digest_of(hash.state, at);
}

// Opens a regular file for reading by the same rules as InputFile::open; none otherwise.
Descriptor open_regular(const std::filesystem::path& path, struct stat& st) {
    if (path.native().find('\0') != std::string::npos) return Descriptor();
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Descriptor();
    return fd;
}

}  // namespace

Fingerprint fingerprint_of(std::span<const std::uint8_t> bytes) {
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
    return Fingerprint{bytes.size(), hash.low64, hash.high64};
}

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size),
                        st.st_mtim.tv_sec,
                        st.st_mtim.tv_nsec,
                        st.st_ctim.tv_sec,
                        st.st_ctim.tv_nsec};
}

std::optional<Fingerprint> fingerprint_file(const std::filesystem::path& path) {
    struct stat st {};
    const Descriptor fd = open_regular(path, st);
    if (fd.get() < 0) return std::nullopt;
    try {
        return fingerprint_fd(fd.get());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// One file read under the record: held whole (bytes), or too large and read from the file
// opened first (fd).
struct ReadRecord::Read {
    std::filesystem::path path;
    FileIdentity identity;
    std::optional<Fingerprint> fingerprint;  // none when not held
    std::shared_ptr<const FileBytes> bytes;
    Descriptor fd;
};

ReadRecord::ReadRecord() = default;
ReadRecord::ReadRecord(ReadRecord&&) noexcept = default;
ReadRecord& ReadRecord::operator=(ReadRecord&&) noexcept = default;
ReadRecord::~ReadRecord() = default;

ReadRecord::Recording::Recording(ReadRecord& record) : previous_(t_record) {
    t_record = &record;
}

ReadRecord::Recording::~Recording() {
    t_record = previous_;
}

InputFile ReadRecord::open(const std::filesystem::path& path) {
    for (const auto& read : files_) {
        if (read->path.native() != path.native()) continue;
        if (read->bytes) return InputFile::from_held_bytes(read->bytes);
        if (read->fd.get() >= 0) return InputFile::reopen(read->fd.get(), path);
        // Released already: nothing read now can be the same reading.
        unprovable_ = true;
        return InputFile::open_on_disk(path);
    }
    // Whatever fails from here on is thrown as InputFile::open throws it, and leaves nothing
    // proven.
    struct Noted {
        bool& unprovable;
        bool done = false;
        ~Noted() {
            if (!done) unprovable = true;
        }
    } noted{unprovable_};
    InputFile disk = InputFile::open_on_disk(path);
    if (disk.is_folder()) return disk;  // its reads fail with the system's own text
    const int fd = disk.descriptor();
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw os_error(errno);
    auto read = std::make_unique<Read>();
    read->path = path;
    read->identity = identity_of(st);
    auto bytes = std::make_shared<FileBytes>();
    // A file larger than the limit is not read at all; one that grows beyond it while it is
    // read is not held either.
    const bool small = static_cast<std::uint64_t>(st.st_size) <= kWholeReadLimit;
    if (small) read_up_to(fd, static_cast<std::uint64_t>(st.st_size), kWholeReadLimit, *bytes);
    if (small && bytes->size() <= kWholeReadLimit) {
        read->fingerprint = fingerprint_of(*bytes);
        read->bytes = std::move(bytes);
        files_.push_back(std::move(read));
        noted.done = true;
        return InputFile::from_held_bytes(files_.back()->bytes);
    }
    // Too large to hold: every opening reads this very file, but nothing can prove it the same
    // later.
    bytes.reset();
    read->fd = Descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (read->fd.get() < 0) throw os_error(errno);
    files_.push_back(std::move(read));
    return InputFile::reopen(files_.back()->fd.get(), path);
}

std::optional<InputFile> ReadRecord::open_recorded(const std::filesystem::path& path) {
    if (t_record == nullptr) return std::nullopt;
    return t_record->open(path);
}

void ReadRecord::note_path(const std::filesystem::path& path) {
    if (t_record == nullptr) return;
    try {
        t_record->open(path);
    } catch (const std::exception&) {
        // Left unproven by the failed opening; the work will meet the failure itself.
    }
}

bool ReadRecord::unchanged() const {
    if (unprovable_) return false;
    for (const auto& read : files_) {
        if (!read->fingerprint) return false;
        struct stat st {};
        const Descriptor fd = open_regular(read->path, st);
        // A file whose identity differs has certainly changed; one whose identity is the same
        // may have changed all the same, and is read again.
        if (fd.get() < 0 || identity_of(st) != read->identity) return false;
        try {
            if (fingerprint_fd(fd.get()) != *read->fingerprint) return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

ReadRecord::Version ReadRecord::version(const std::filesystem::path& path) {
    if (t_record == nullptr) throw Error("no record of the files read");
    t_record->open(path);
    for (const auto& read : t_record->files_) {
        if (read->path.native() == path.native()) return Version{read->fingerprint, read->identity};
    }
    // A folder opens without being recorded: there is no version of it to tell apart.
    throw RefusedInput(path, kFolderText);
}

void read_once(const std::function<void()>& work) {
    ReadRecord record;
    const ReadRecord::Recording recording(record);
    work();
}

void ReadRecord::release() {
    for (auto& read : files_) {
        read->bytes.reset();
        read->fd.reset();
    }
}

}  // namespace pixmarl::io
