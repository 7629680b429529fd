#include "util/file_reads.hpp"

#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "pixmarl/error.hpp"
#include "pixmarl/text.hpp"
#include "util/file_io.hpp"
#include "util/scratch.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl::io {
namespace {

thread_local ReadRecord* t_record = nullptr;
std::atomic<ReadRecord::ReadObserver> g_observer{nullptr};

// A fingerprint is a hash of hashes: every piece of kPiece bytes is hashed on its own (XXH3,
// 128 bits), then the pieces' hashes together, so that a file is hashed, and read again to be
// checked, on every core at once: at an item's turn, where the time counts.
constexpr std::size_t kPiece = 1 << 20;

std::size_t piece_count(std::uint64_t size) {
    return static_cast<std::size_t>((size + kPiece - 1) / kPiece);
}

Fingerprint combined(const std::vector<XXH128_hash_t>& pieces, std::uint64_t size) {
    const XXH128_hash_t hash = XXH3_128bits(pieces.data(), pieces.size() * sizeof(XXH128_hash_t));
    return Fingerprint{size, hash.low64, hash.high64};
}

// Reads `fd` from its start, up to `limit` + 1 bytes: more than `limit` means the file is larger
// than the limit (or grew while it was read). Throws os_error.
FileBytes read_up_to(int fd, std::uint64_t size_hint, std::uint64_t limit) {
    // One byte beyond the size shows whether the file ends where its size says.
    FileBytes bytes(static_cast<std::size_t>(std::min(size_hint, limit) + 1));
    std::size_t length = 0;
    for (;;) {
        if (length == bytes.capacity()) {
            if (length > limit) break;
            FileBytes larger(static_cast<std::size_t>(
                std::min<std::uint64_t>(2 * std::uint64_t{length}, limit + 1)));
            std::memcpy(larger.data(), bytes.data(), length);
            bytes = std::move(larger);
        }
        const ssize_t n = ::pread(fd, bytes.data() + length, bytes.capacity() - length,
                                  static_cast<off_t>(length));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error(errno);
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    bytes.set_size(length);
    return bytes;
}

// The fingerprint of the first `size` bytes of `fd`, read in pieces on every core; none when
// the file does not hold exactly `size` bytes. Throws os_error.
std::optional<Fingerprint> fingerprint_fd(int fd, std::uint64_t size) {
    std::vector<XXH128_hash_t> pieces(piece_count(size));
    std::atomic<bool> short_read{false};
    util::parallel_for(pieces.size(), 1, [&](std::size_t first, std::size_t last) {
        const util::Scratch<std::uint8_t> buffer(kPiece);
        for (std::size_t i = first; i < last; ++i) {
            const std::uint64_t at = std::uint64_t{i} * kPiece;
            const auto length =
                static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
            std::size_t got = 0;
            while (got < length) {
                const ssize_t n =
                    ::pread(fd, buffer.get() + got, length - got, static_cast<off_t>(at + got));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw os_error(errno);
                if (n == 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (got < length) {
                short_read = true;
                return;
            }
            pieces[i] = XXH3_128bits(buffer.get(), length);
        }
    });
    std::uint8_t beyond = 0;
    if (short_read || ::pread(fd, &beyond, 1, static_cast<off_t>(size)) != 0) return std::nullopt;
    return combined(pieces, size);
}

}  // namespace

Fingerprint fingerprint_of(std::span<const std::uint8_t> bytes) {
    // On the thread that asks: work ahead hashes what it read as it ends, where no one waits.
    std::vector<XXH128_hash_t> pieces(piece_count(bytes.size()));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t at = i * kPiece;
        pieces[i] = XXH3_128bits(bytes.data() + at, std::min(kPiece, bytes.size() - at));
    }
    return combined(pieces, bytes.size());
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

// One file read under the record: held whole (bytes), or too large and read from the file
// opened first (file).
struct ReadRecord::Read {
    std::filesystem::path path;
    FileIdentity identity;
    std::shared_ptr<const FileBytes> bytes;  // while held
    std::optional<Fingerprint> held;         // what the bytes held, once asked for; what a file too
                                             // large to hold held when opened
    std::optional<InputFile> file;           // a file too large to hold, as opened first

    // What it held, hashed when first asked for; none for a file too large to hold that
    // changed while it was hashed.
    const std::optional<Fingerprint>& fingerprint() {
        if (!held && bytes) held = fingerprint_of(bytes->span());
        return held;
    }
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

namespace {

void observed(const std::filesystem::path& path) {
    if (const ReadRecord::ReadObserver observer = g_observer.load(std::memory_order_acquire)) {
        observer(path);
    }
}

}  // namespace

void ReadRecord::observe_readings(ReadObserver observer) {
    g_observer.store(observer, std::memory_order_release);
}

InputFile ReadRecord::open(const std::filesystem::path& path) {
    for (const auto& read : files_) {
        if (read->path.native() != path.native()) continue;
        if (read->bytes) return InputFile::from_held_bytes(read->bytes);
        if (read->file) return InputFile::reopen(read->file->descriptor(), path);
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
    // A file larger than the limit is not read at all; one that grows beyond it while it is
    // read is not held either.
    std::shared_ptr<FileBytes> bytes;
    if (static_cast<std::uint64_t>(st.st_size) <= kWholeReadLimit) {
        bytes = std::make_shared<FileBytes>(
            read_up_to(fd, static_cast<std::uint64_t>(st.st_size), kWholeReadLimit));
    }
    if (bytes && bytes->size() <= kWholeReadLimit) {
        read->bytes = std::move(bytes);
        files_.push_back(std::move(read));
        noted.done = true;
        observed(path);
        return InputFile::from_held_bytes(files_.back()->bytes);
    }
    // Too large to hold: every opening reads this very file, which is hashed now, before the
    // work reads it, so that hashing it again after the work proves what the work read.
    bytes.reset();
    read->held = fingerprint_fd(fd, static_cast<std::uint64_t>(st.st_size));
    read->file = std::move(disk);
    files_.push_back(std::move(read));
    noted.done = true;
    observed(path);
    return InputFile::reopen(files_.back()->file->descriptor(), path);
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
    return !unprovable_ && !changed_file();
}

std::optional<std::filesystem::path> ReadRecord::changed_file() const {
    for (const auto& read : files_) {
        const std::optional<Fingerprint>& fingerprint = read->fingerprint();
        if (!fingerprint) return read->path;
        try {
            const InputFile now = InputFile::open_on_disk(read->path);
            struct stat st {};
            // A file whose identity differs has certainly changed; one whose identity is the
            // same may have changed all the same, and is read again.
            if (now.is_folder() || ::fstat(now.descriptor(), &st) != 0 ||
                identity_of(st) != read->identity ||
                fingerprint_fd(now.descriptor(), fingerprint->size) != fingerprint) {
                return read->path;
            }
        } catch (const std::exception&) {
            return read->path;
        }
    }
    return std::nullopt;
}

ReadRecord::Version ReadRecord::version(const std::filesystem::path& path) {
    if (t_record == nullptr) throw Error("no record of the files read");
    t_record->open(path);
    for (const auto& read : t_record->files_) {
        if (read->path.native() == path.native()) {
            return Version{read->fingerprint()};
        }
    }
    // A folder opens without being recorded: there is no version of it to tell apart.
    throw RefusedInput(path, kFolderText);
}

void read_once(const std::function<void()>& work) {
    ReadRecord record;
    const ReadRecord::Recording recording(record);
    work();
}

std::string changing_file_text(const std::filesystem::path& path) {
    return "图片在处理过程中被修改: " + path_text(path);
}

void read_proven(const std::function<void()>& work, const std::function<void()>& undo) {
    for (int attempt = 1;; ++attempt) {
        ReadRecord record;
        std::exception_ptr failure;
        {
            const ReadRecord::Recording recording(record);
            try {
                work();
            } catch (const Error&) {
                failure = std::current_exception();
            }
        }
        const std::optional<std::filesystem::path> changed = record.changed_file();
        if (!changed) {
            if (failure) std::rethrow_exception(failure);
            return;
        }
        if (undo) undo();
        if (attempt == kProvenReadAttempts) throw Error(changing_file_text(*changed));
        std::this_thread::sleep_for(std::chrono::milliseconds(50 << (attempt - 1)));
    }
}

void ReadRecord::release() {
    for (auto& read : files_) {
        read->fingerprint();
        read->bytes.reset();
        read->file.reset();
    }
}

}  // namespace pixmarl::io
