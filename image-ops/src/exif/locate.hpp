// Finding the EXIF block inside an image container (JPEG, WebP, PNG, TIFF and, for payloads that
// are themselves containers, HEIF) by walking the container's own structure; no image data is
// decoded. The walks read through a ByteSource, so a file on disk is read only where the walk
// goes and a file in memory is not copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pixmarl/error.hpp"
#include "util/file_io.hpp"

namespace pixmarl::exif {

// Random access to untrusted bytes. Callers check offset + count <= size() before reading.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Exactly `count` bytes from `offset`.
    virtual void read(std::uint64_t offset, void* out, std::size_t count) = 0;

    // Like read, but false (and nothing read) when the bytes are not all there.
    bool read_within(std::uint64_t offset, void* out, std::size_t count) {
        if (offset > size() || size() - offset < count) return false;
        read(offset, out, count);
        return true;
    }
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void read(std::uint64_t offset, void* out, std::size_t count) override;

  private:
    std::span<const std::uint8_t> bytes_;
};

// An open file, its length taken once; a file that shrinks meanwhile fails a read with
// "unexpected end of file", a failing read with the system's text.
class FileSource final : public ByteSource {
  public:
    explicit FileSource(io::InputFile& in);
    std::uint64_t size() const override { return size_; }
    void read(std::uint64_t offset, void* out, std::size_t count) override;

  private:
    io::InputFile& in_;
    int fd_;  // -1 for a stream over memory
    std::uint64_t size_;
};

struct Span64 {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

// A part of another source, seen from its own offset 0.
class WindowSource final : public ByteSource {
  public:
    WindowSource(ByteSource& base, Span64 window) : base_(base), window_(window) {}
    std::uint64_t size() const override { return window_.length; }
    void read(std::uint64_t offset, void* out, std::size_t count) override {
        base_.read(window_.start + offset, out, count);
    }

  private:
    ByteSource& base_;
    Span64 window_;
};

// The EXIF payload of an image file: the TIFF-structured data after the "Exif" header of a
// JPEG APP1 segment or a WebP "EXIF" chunk, the data of a PNG "eXIf" chunk, or a whole TIFF
// file; clipped to the end of the file. Malformed containers simply give nothing.
//
// A PNG's eXIf chunk is looked for up to IEND, or, for a quick look at how to show the picture,
// only before the image data, where writers put it and where web browsers read it: walking
// every IDAT chunk header of a large PNG would cost more than the rest of probing.
enum class PngExif { Anywhere, BeforeImageData };
std::optional<Span64> locate_payload(ByteSource& file, PngExif png_exif = PngExif::Anywhere);

// The containers a payload may itself be, each recognised by its signature.
enum class Container { Jpeg, Png, WebP, Heif };

std::optional<Container> sniff_container(ByteSource& bytes);

// The container's name in reader messages: "JPEG", "PNG", "WebP", "HEIF".
const char* container_name(Container container);

// The EXIF block of a payload that is a container of that kind. HEIF boxes that do not fit
// throw ReadError with their own text; the other walks give nothing instead.
std::optional<Span64> locate_in_container(ByteSource& bytes, Container container);

// What the EXIF reader reports: its English text, shown after "EXIF 解析失败: ".
class ReadError : public Error {
  public:
    using Error::Error;
};

}  // namespace pixmarl::exif
