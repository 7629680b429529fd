// Bounds-checked reading of untrusted bytes for the codecs written here: a window of an input
// file, read through an 8 KiB buffer. Every read that would pass the window's end fails with
// "unexpected end of file", so a decoder can trust nothing and check nothing twice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "util/file_io.hpp"

namespace pixmarl::codec {

class ByteReader {
  public:
    // The whole file.
    explicit ByteReader(io::InputFile& in);
    // Bytes [begin, end) of the file, clipped to its length; offsets below are relative to begin.
    ByteReader(io::InputFile& in, std::uint64_t begin, std::uint64_t end);

    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    std::uint64_t size() const { return end_ - begin_; }
    std::uint64_t tell() const { return position_; }
    std::uint64_t remaining() const { return size() - position_; }

    // A position past the end fails; the end itself is allowed.
    void seek(std::uint64_t offset);
    void skip(std::uint64_t count);

    // Exactly `size` bytes or the end-of-file error.
    void read(void* buffer, std::size_t size);
    std::uint8_t u8();
    std::uint16_t u16le();
    std::uint32_t u32le();
    std::int32_t i32le() { return static_cast<std::int32_t>(u32le()); }

    // The next byte, or -1 at the end: for text headers, where the end is not always an error.
    int get();
    int peek();

  private:
    bool fill();

    io::InputFile& in_;
    std::uint64_t begin_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t position_ = 0;         // relative to begin_
    std::uint64_t buffer_position_ = 0;  // relative offset of buffer_[0]
    std::size_t buffer_length_ = 0;
    std::array<std::uint8_t, 8192> buffer_;
};

// "unexpected end of file"
[[noreturn]] void throw_truncated();

}  // namespace pixmarl::codec
