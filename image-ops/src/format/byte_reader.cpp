/*
 * Serves a window of an input file as bounds-checked bytes and little-endian integers. Seeking and
 * skipping only move the position; the file is touched when bytes are wanted that the buffer
 * doesn't hold. The integer readers go through the block read, while peeking looks into the buffer
 * directly, and both refill it on a miss.
 */
#include "format/byte_reader.hpp"

#include <algorithm>
#include <cstring>

#include "pixmarl/error.hpp"

namespace pixmarl::codec {

void throw_truncated() {
    throw Error("unexpected end of file");
}

ByteReader::ByteReader(io::InputFile& in) : ByteReader(in, 0, in.size()) {}

ByteReader::ByteReader(io::InputFile& in, std::uint64_t begin, std::uint64_t end) : in_(in) {
    const std::uint64_t length = in.size();
    begin_ = std::min(begin, length);
    // Clamping against begin_ keeps size() from wrapping: begin 50 and end 20 in a 100-byte file
    // give an empty window at 50.
    end_ = std::clamp(end, begin_, length);
}

void ByteReader::seek(std::uint64_t offset) {
    if (offset > size()) throw_truncated();
    position_ = offset;
}

void ByteReader::skip(std::uint64_t count) {
    // Compared with what remains, since position_ + count could wrap around for a huge count.
    if (count > remaining()) throw_truncated();
    position_ += count;
}

bool ByteReader::fill() {
    if (position_ >= size()) return false;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), remaining()));
    in_.seek(begin_ + position_);
    buffer_position_ = position_;
    // A short read is fine here: read() copies what came and fills again for the rest.
    buffer_length_ = in_.read(buffer_.data(), want);
    // The file shrank while being read.
    if (buffer_length_ == 0) throw_truncated();
    return true;
}

void ByteReader::read(void* buffer, std::size_t size) {
    if (size > remaining()) throw_truncated();
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        // An empty buffer has length 0, so the first read always misses.
        const bool buffered =
            position_ >= buffer_position_ && position_ < buffer_position_ + buffer_length_;
        if (!buffered) {
            // With 100 bytes still buffered, a 10000-byte read copies those first, then takes the
            // other 9900 directly, leaving the buffer as it was.
            if (size >= buffer_.size()) {
                // Large blocks go straight from the file.
                in_.seek(begin_ + position_);
                if (in_.read(out, size) != size) throw_truncated();
                position_ += size;
                return;
            }
            fill();
        }
        const std::size_t offset = static_cast<std::size_t>(position_ - buffer_position_);
        const std::size_t take = std::min(size, buffer_length_ - offset);
        std::memcpy(out, buffer_.data() + offset, take);
        out += take;
        size -= take;
        position_ += take;
    }
}

std::uint8_t ByteReader::u8() {
    std::uint8_t b;
    read(&b, 1);
    return b;
}

std::uint16_t ByteReader::u16le() {
    std::uint8_t b[2];
    read(b, 2);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint32_t ByteReader::u32le() {
    std::uint8_t b[4];
    read(b, 4);
    // Widened before shifting: a top byte of 128 or more would not fit a signed int.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

int ByteReader::peek() {
    if (position_ >= size()) return -1;
    const bool buffered =
        position_ >= buffer_position_ && position_ < buffer_position_ + buffer_length_;
    if (!buffered) fill();
    return buffer_[static_cast<std::size_t>(position_ - buffer_position_)];
}

int ByteReader::get() {
    int c = peek();
    if (c >= 0) ++position_;
    return c;
}

}  // namespace pixmarl::codec
