#include "util/file_io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "pixmarl/error.hpp"
#include "pixmarl/text.hpp"
#include "util/file_reads.hpp"

namespace pixmarl::io {
namespace {

constexpr std::size_t kBufferSize = 8 * 1024;

void write_all_at(int fd, const std::uint8_t* at, std::size_t left, std::uint64_t offset);

// A buffered stream reading `fd`, which it owns from now on (closed here when none can be had).
std::FILE* buffered_stream(int fd) {
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int err = errno;
        ::close(fd);
        throw os_error(err);
    }
    std::setvbuf(file, nullptr, _IOFBF, kBufferSize);
    return file;
}

}  // namespace

std::string cannot_open_text(const std::filesystem::path& path) {
    return "无法打开文件: " + path_text(path);
}

RefusedInput::RefusedInput(const std::filesystem::path& path, const char* reason)
    : Error(cannot_open_text(path) + ": " + reason) {}

namespace {

// Room for file bytes is taken in whole MiBs, so that the room one file leaves serves the next
// of about its size.
std::size_t rounded_room(std::size_t bytes) {
    constexpr std::size_t kStep = 1 << 20;
    return bytes < kStep ? bytes : (bytes + kStep - 1) / kStep * kStep;
}

}  // namespace

FileBytes::FileBytes(std::size_t capacity)
    : block_(util::take_shared_block(rounded_room(capacity))) {}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : block_(std::move(other.block_)), size_(std::exchange(other.size_, 0)) {
    other.block_.size = 0;
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        util::return_shared_block(std::move(block_));
        block_ = std::move(other.block_);
        other.block_.size = 0;
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

FileBytes::~FileBytes() {
    util::return_shared_block(std::move(block_));
}

InputFile InputFile::open(const std::filesystem::path& path) {
    if (std::optional<InputFile> recorded = ReadRecord::open_recorded(path)) {
        return std::move(*recorded);
    }
    return open_on_disk(path);
}

InputFile InputFile::open_on_disk(const std::filesystem::path& path) {
    refuse_nul_in_path(path.native());
    // Only regular files (and folders, whose reads fail with the system's own text) are read: a
    // FIFO, a socket or a device could block or never end. The type is checked before opening,
    // since opening some devices already does something, and again on the opened file, which
    // is opened without blocking in case the name was swapped for a FIFO in between.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw os_error(errno);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) throw RefusedInput(path, kNotRegularFileText);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw os_error(errno);
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw os_error(err);
    }
    // O_NONBLOCK may stay: reads of regular files and folders do not look at it.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw RefusedInput(path, kNotRegularFileText);
    }
    InputFile in(buffered_stream(fd));
    if (S_ISDIR(st.st_mode)) in.directory_ = path;
    return in;
}

InputFile InputFile::from_memory(std::span<const std::uint8_t> bytes) {
    // fmemopen refuses an empty buffer on some C libraries; an empty stream is useless anyway.
    if (bytes.empty()) throw Error("unexpected end of file");
    // Mode "r" never writes through the pointer.
    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (file == nullptr) throw os_error(errno);
    InputFile in(file, bytes.size());
    in.memory_ = bytes;
    return in;
}

InputFile InputFile::from_held_bytes(std::shared_ptr<const FileBytes> bytes) {
    // An empty file reads as one: a stream over a byte that is never reached.
    static const std::uint8_t kNothing = 0;
    const std::uint8_t* data = bytes->empty() ? &kNothing : bytes->data();
    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), bytes->size(), "rb");
    if (file == nullptr) throw os_error(errno);
    InputFile in(file, bytes->size());
    in.memory_ = std::span<const std::uint8_t>(data, bytes->size());
    in.held_ = std::move(bytes);
    return in;
}

InputFile InputFile::reopen(int fd, const std::filesystem::path& path) {
    const std::string alias = "/proc/self/fd/" + std::to_string(fd);
    const int again = ::open(alias.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (again < 0) return open_on_disk(path);
    return InputFile(buffered_stream(again));
}

std::optional<std::span<const std::uint8_t>> InputFile::memory() const {
    if (memory_size_ == kOnDisk) return std::nullopt;
    return memory_;
}

int InputFile::descriptor() const {
    return memory_size_ == kOnDisk && file_ != nullptr ? ::fileno(file_) : -1;
}

InputFile::InputFile(InputFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      memory_size_(other.memory_size_),
      directory_(std::move(other.directory_)),
      memory_(other.memory_),
      held_(std::move(other.held_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (file_ != nullptr) std::fclose(file_);
        file_ = std::exchange(other.file_, nullptr);
        memory_size_ = other.memory_size_;
        directory_ = std::move(other.directory_);
        memory_ = other.memory_;
        held_ = std::move(other.held_);
    }
    return *this;
}

InputFile::~InputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

std::size_t InputFile::read(void* buffer, std::size_t size) {
    std::size_t got = std::fread(buffer, 1, size, file_);
    if (got < size && std::ferror(file_)) {
        int err = errno;
        std::clearerr(file_);
        throw os_error(err);
    }
    return got;
}

void InputFile::read_exact(void* buffer, std::size_t size) {
    if (read(buffer, size) != size) throw Error("unexpected end of file");
}

void InputFile::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
        fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
        throw os_error(errno != 0 ? errno : EINVAL);
    }
}

std::uint64_t InputFile::tell() {
    off_t at = ftello(file_);
    if (at < 0) throw os_error(errno);
    return static_cast<std::uint64_t>(at);
}

std::uint64_t InputFile::size() {
    if (memory_size_ != kOnDisk) return memory_size_;
    // A folder's reported size (0 for some) says nothing about content: it is no input file.
    if (!directory_.empty()) throw RefusedInput(directory_, kFolderText);
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0) throw os_error(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::uint8_t> InputFile::read_all(std::uint64_t limit) {
    std::uint64_t length = size();
    if (length > limit) throw Error("file too large");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    seek(0);
    bytes.resize(read(bytes.data(), bytes.size()));
    return bytes;
}

void MemorySink::write(const void* data, std::size_t size) {
    if (size == 0) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // What lands on bytes already written (a header patched after a seek back) is copied over
    // them; the rest is appended, which never writes a byte twice.
    const std::size_t over =
        position_ < bytes_.size() ? std::min(size, bytes_.size() - position_) : 0;
    if (over > 0) std::memcpy(bytes_.data() + position_, bytes, over);
    if (over < size) {
        const std::size_t end = position_ + size;
        // Twice as much room at each step at least, whatever the standard library's growth.
        if (end > bytes_.capacity()) make_room(std::max(end, 2 * bytes_.capacity()));
        bytes_.insert(bytes_.end(), bytes + over, bytes + size);
    }
    position_ += size;
}

void MemorySink::seek(std::uint64_t offset) {
    if (offset > bytes_.size()) bytes_.resize(static_cast<std::size_t>(offset));
    position_ = static_cast<std::size_t>(offset);
}

void MemorySink::expect(std::uint64_t bytes) {
    if (bytes <= bytes_.capacity() || bytes > bytes_.max_size()) return;
    try {
        make_room(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        // Only a guess: the buffer grows as the bytes come.
    }
}

void MemorySink::make_room(std::size_t capacity) {
    bytes_.reserve(capacity);
    // The room is fresh memory, touched page by page as the bytes come: as for pixels, huge
    // pages spare most of the page faults, which can cost more than encoding.
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = 2u << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(bytes_.data() + bytes_.size());
    const std::uintptr_t end = start + (bytes_.capacity() - bytes_.size());
    const std::uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t last = end / kHugePage * kHugePage;
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

NewFile::NewFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {
    buffer_.reserve(kBufferSize);
}

NewFile NewFile::create(const std::filesystem::path& path) {
    std::optional<NewFile> file = create_if_free(path);
    if (!file) throw os_error(EEXIST);
    return std::move(*file);
}

std::optional<NewFile> NewFile::create_if_free(const std::filesystem::path& path) {
    refuse_nul_in_path(path.native());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return NewFile(fd, path);
    if (errno == EEXIST) return std::nullopt;
    throw os_error(errno);
}

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      position_(other.position_),
      buffer_start_(other.buffer_start_),
      finished_(std::exchange(other.finished_, true)) {}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!finished_) ::unlink(path_.c_str());
}

namespace {

void write_all_at(int fd, const std::uint8_t* at, std::size_t left, std::uint64_t offset) {
    while (left > 0) {
        ssize_t n = ::pwrite(fd, at, left, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error(errno);
        }
        at += n;
        left -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

}  // namespace

void NewFile::flush() {
    write_all_at(fd_, buffer_.data(), buffer_.size(), buffer_start_);
    buffer_start_ = position_;
    buffer_.clear();
}

void NewFile::write(const void* data, std::size_t size) {
    if (finished_) throw Error("write after finish");
    if (buffer_.size() + size > kBufferSize) {
        flush();
        if (size >= kBufferSize) {
            // Large blocks go straight to the file without passing through the buffer.
            write_all_at(fd_, static_cast<const std::uint8_t*>(data), size, position_);
            position_ += size;
            buffer_start_ = position_;
            return;
        }
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    position_ += size;
}

void NewFile::seek(std::uint64_t offset) {
    flush();
    position_ = offset;
    buffer_start_ = offset;
}

void NewFile::truncate(std::uint64_t size) {
    flush();
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw os_error(errno);
    position_ = size;
    buffer_start_ = size;
}

void NewFile::finish() {
    flush();
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) throw os_error(errno);
    finished_ = true;
}

void create_folders(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    refuse_nul_in_path(folder.native());
    // Try the folder itself first; only a missing parent sends us one level up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::mkdir(folder.c_str(), 0777) == 0) return;
        const int err = errno;
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        if (err != ENOENT || attempt == 1 || !folder.has_relative_path()) throw os_error(err);
        std::filesystem::path parent = folder.parent_path();
        if (parent == folder) throw os_error(err);
        create_folders(parent);
    }
}

}  // namespace pixmarl::io
