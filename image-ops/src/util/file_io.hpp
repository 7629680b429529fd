// Buffered file input and output for the codecs. Reads and writes go through 8 KiB buffers;
// output files are always new files, created exclusively and removed again unless finished.
// Choosing a free name for a new file is the output layer's (output/unique_files.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pixmarl/error.hpp"
#include "util/scratch.hpp"

namespace pixmarl::io {

// Why an input is refused by us rather than by the system: a FIFO, a socket or a device could
// block or never end, and a folder's size says nothing about any content.
inline constexpr const char* kNotRegularFileText = "不是普通文件";
inline constexpr const char* kFolderText = "是文件夹";

// "无法打开文件: {path}", the context message of an input that cannot be opened.
std::string cannot_open_text(const std::filesystem::path& path);

// An input refused for one of the reasons above. Its message is the whole text the user sees,
// "无法打开文件: {path}: {reason}", the same wherever it surfaces (a per-file error, a failed
// job, a rejected command), so callers pass it on unchanged.
class RefusedInput : public Error {
  public:
    RefusedInput(const std::filesystem::path& path, const char* reason);
};

// Allocates without filling: a buffer about to be overwritten by a read is not zeroed first.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Bytes in a vector that is never filled with zeros first.
using UninitializedBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// A file's bytes read whole into memory. The room comes from scratch memory shared by all
// threads (util/scratch.hpp) and goes back there, so that reading one file after another reuses
// pages rather than faulting in fresh ones each time.
class FileBytes {
  public:
    // Room for `capacity` bytes, none of them set yet (size 0).
    explicit FileBytes(std::size_t capacity);
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(block_.data.get()); }
    const std::uint8_t* data() const {
        return reinterpret_cast<const std::uint8_t*>(block_.data.get());
    }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return block_.size; }
    bool empty() const { return size_ == 0; }
    // The first `size` bytes count as set; at most the capacity.
    void set_size(std::size_t size) { size_ = size; }
    std::span<const std::uint8_t> span() const { return {data(), size_}; }

  private:
    util::ScratchBlock block_;
    std::size_t size_ = 0;
};

// A file opened for reading, seekable. Failures of the system calls throw os_error.
class InputFile {
  public:
    // Throws os_error when the file cannot be opened, RefusedInput(kNotRegularFileText) for
    // anything but a regular file or a folder, Error(kNulInPathText) for a path with a NUL
    // character. A folder opens, but reading it fails with the system's "Is a directory" and
    // asking its size with RefusedInput(kFolderText). On a thread that keeps a ReadRecord
    // (util/file_reads.hpp), reads what the record read of `path`.
    static InputFile open(const std::filesystem::path& path);

    // The same, always from the disk, whatever the thread keeps.
    static InputFile open_on_disk(const std::filesystem::path& path);

    // `bytes`, kept alive as long as the file: a file already read whole. May be empty.
    static InputFile from_held_bytes(std::shared_ptr<const FileBytes> bytes);

    // The regular file open as `fd`, opened again to be read at an offset of its own: the same
    // file, even if its name has been given to another since. From `path` where that cannot be
    // done.
    static InputFile reopen(int fd, const std::filesystem::path& path);

    // Reads `bytes`, which must outlive the object: part of a file already in memory (an
    // icon's embedded PNG) handed to a decoder that reads files. Throws Error when empty.
    static InputFile from_memory(std::span<const std::uint8_t> bytes);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Up to `size` bytes; fewer only at the end of the file.
    std::size_t read(void* buffer, std::size_t size);
    // Exactly `size` bytes, or an Error("unexpected end of file").
    void read_exact(void* buffer, std::size_t size);
    void seek(std::uint64_t offset);
    std::uint64_t tell();
    std::uint64_t size();
    // The whole file from the start; fails when it is longer than `limit` bytes.
    std::vector<std::uint8_t> read_all(std::uint64_t limit);

    std::FILE* stream() { return file_; }

    // The whole file, when it is read from memory: for readers that need it whole, so that
    // they need not copy it.
    std::optional<std::span<const std::uint8_t>> memory() const;

    // The bytes of a file read whole and held (from_held_bytes), shared; none otherwise.
    std::shared_ptr<const FileBytes> held_bytes() const { return held_; }

    bool is_folder() const { return !directory_.empty(); }
    // The descriptor of a file read from the disk, -1 for one in memory.
    int descriptor() const;

  private:
    static constexpr std::uint64_t kOnDisk = ~std::uint64_t{0};

    explicit InputFile(std::FILE* file, std::uint64_t memory_size = kOnDisk)
        : file_(file), memory_size_(memory_size) {}
    std::FILE* file_ = nullptr;
    std::uint64_t memory_size_ = kOnDisk;  // the length of a memory stream, which has no fd
    std::filesystem::path directory_;      // the path of a folder opened as a file, for its refusal
    std::span<const std::uint8_t> memory_;   // what a memory stream reads
    std::shared_ptr<const FileBytes> held_;  // kept alive while it is read
};

// Where encoders write. Seeking is needed by TIFF, which patches offsets after writing.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void write(const void* data, std::size_t size) = 0;
    virtual std::uint64_t tell() = 0;
    virtual void seek(std::uint64_t offset) = 0;
    // About how many bytes the encoder will write in all, when it can tell before it writes:
    // a sink in memory makes room for them at once rather than growing step by step.
    virtual void expect(std::uint64_t /*bytes*/) {}

    void write(std::string_view text) { write(text.data(), text.size()); }
};

// Bytes collected in memory. The buffer grows geometrically and is never filled with zeros
// first (only a seek past the end leaves zeros in the gap).
class MemorySink final : public ByteSink {
  public:
    using ByteSink::write;
    void write(const void* data, std::size_t size) override;
    std::uint64_t tell() override { return position_; }
    void seek(std::uint64_t offset) override;
    void expect(std::uint64_t bytes) override;

    std::vector<std::uint8_t>& bytes() { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    void make_room(std::size_t capacity);

    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// A file that did not exist before: created with O_EXCL, so no existing file is ever replaced.
// Until finish() succeeds, destroying it removes the file, so a failed write leaves nothing.
class NewFile final : public ByteSink {
  public:
    // Throws os_error, with EEXIST when the name is taken.
    static NewFile create(const std::filesystem::path& path);

    // The same, or nothing when the name is taken.
    static std::optional<NewFile> create_if_free(const std::filesystem::path& path);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() override;

    using ByteSink::write;
    void write(const void* data, std::size_t size) override;
    std::uint64_t tell() override { return position_; }
    void seek(std::uint64_t offset) override;

    // Cuts the file to its first `size` bytes and goes on writing there: what was written from
    // there on is taken back.
    void truncate(std::uint64_t size);

    // Flushes and closes; from now on the file stays.
    void finish();

    const std::filesystem::path& path() const { return path_; }

  private:
    NewFile(int fd, std::filesystem::path path);
    void flush();

    int fd_ = -1;
    std::filesystem::path path_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t position_ = 0;  // logical position: file offset of buffer_[0] + buffer_.size()
    std::uint64_t buffer_start_ = 0;
    bool finished_ = false;
};

// Creates the folder and any missing parents; an existing folder is fine. Fails with os_error.
void create_folders(const std::filesystem::path& folder);

}  // namespace pixmarl::io
