// TGA: colour-mapped, true-colour and grey pictures, uncompressed or run-length encoded, in
// any of the four corner orders. The format has no signature, so it is only ever decoded by
// its extension.
#include <algorithm>
#include <array>
#include <vector>

#include "format/byte_reader.hpp"
#include "format/codec.hpp"

namespace pixmarl::codec {
namespace {

// The fixed TGA header as stored, with the accessors that split image_type and descriptor into
// their parts.
struct Header {
    std::uint8_t id_length = 0;
    std::uint8_t map_type = 0;
    std::uint8_t image_type = 0;
    std::uint16_t map_first = 0;
    std::uint16_t map_length = 0;
    std::uint8_t map_entry_bits = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t pixel_bits = 0;
    std::uint8_t descriptor = 0;

    // Run-length types are the plain ones plus 8, so type 10 gives 10 & 7 = 2, true colour.
    unsigned kind() const { return image_type & 7; }  // 1 mapped, 2 true colour, 3 grey
    bool rle() const { return image_type >= 9; }
    unsigned alpha_bits() const { return descriptor & 0x0f; }
    bool right_to_left() const { return (descriptor & 0x10) != 0; }
    bool top_down() const { return (descriptor & 0x20) != 0; }
    // Rounds up to whole bytes: 15 bits take (15 + 7) / 8 = 2.
    unsigned pixel_bytes() const { return (pixel_bits + 7u) / 8; }
};

constexpr unsigned kMapped = 1;
constexpr unsigned kTrueColour = 2;
constexpr unsigned kGrey = 3;

// Reads the 18 header bytes in file order and leaves the reader at the image ID. The checks here
// are what later code relies on: non-zero sides, a known kind and pixel sizes of at most 32 bits.
Header read_header(ByteReader& r) {
    Header h;
    h.id_length = r.u8();
    h.map_type = r.u8();
    h.image_type = r.u8();
    h.map_first = r.u16le();
    h.map_length = r.u16le();
    h.map_entry_bits = r.u8();
    r.skip(4);  // screen origin
    h.width = r.u16le();
    h.height = r.u16le();
    h.pixel_bits = r.u8();
    h.descriptor = r.u8();

    const unsigned kind = h.kind();
    // The first test refuses 0 and 8, which have no picture kind. The last one catches values such
    // as 17, whose low three bits alone would pass for a mapped picture.
    if ((h.image_type & ~8u) == 0 || kind > kGrey || h.image_type > 11) {
        throw Error("unsupported TGA image type");
    }
    if (h.map_type > 1) throw Error("bad TGA colour map type");
    if (h.width == 0 || h.height == 0) throw Error("bad TGA size");
    const auto colour_bits_ok = [](unsigned bits) {
        return bits == 15 || bits == 16 || bits == 24 || bits == 32;
    };
    // Tested for true-colour and grey pictures too, because decode_tga needs the entry size to
    // skip a map they do not use.
    if (h.map_type == 1 && !colour_bits_ok(h.map_entry_bits)) {
        throw Error("bad TGA colour map entry size");
    }
    switch (kind) {
        case kMapped:
            if (h.map_type != 1 || h.map_length == 0) throw Error("TGA colour map missing");
            if (h.pixel_bits != 8 && h.pixel_bits != 16) throw Error("bad TGA index size");
            break;
        case kTrueColour:
            if (!colour_bits_ok(h.pixel_bits)) throw Error("bad TGA pixel size");
            break;
        default:
            if (h.pixel_bits != 8 && h.pixel_bits != 16) throw Error("bad TGA grey size");
            break;
    }
    return h;
}

// A stored BGR(A) colour of 15, 16, 24 or 32 bits as RGBA; alpha is opaque unless the colour
// has room for it and the header declares alpha bits.
std::array<std::uint8_t, 4> colour(const std::uint8_t* p, unsigned bits, bool alpha) {
    if (bits <= 16) {
        const unsigned v = p[0] | p[1] << 8;
        // Repeats the top bits in the low ones so the full range is reached: 31 becomes 248 | 7 =
        // 255 and 16 becomes 128 | 4 = 132.
        const auto five = [](unsigned c) { return static_cast<std::uint8_t>(c << 3 | c >> 2); };
        return {five(v >> 10 & 31), five(v >> 5 & 31), five(v & 31),
                static_cast<std::uint8_t>(alpha && bits == 16 && !(v & 0x8000) ? 0 : 255)};
    }
    return {p[2], p[1], p[0], static_cast<std::uint8_t>(alpha && bits == 32 ? p[3] : 255)};
}

// Places pixels, given in file order, into the image at their corner-corrected position.
class PixelWriter {
  public:
    // Keeps references to the header, image and map, so all three must outlive the writer.
    PixelWriter(const Header& h, Image& image, const std::vector<std::array<std::uint8_t, 4>>& map)
        : h_(h), image_(image), map_(map), channels_(channel_count(image.type())) {
        start_row();
    }

    bool done() const { return row_ >= h_.height; }

    // Writes one pixel from raw, which must hold pixel_bytes() bytes, and moves on. Must not be
    // called once done() is true, as at_ then no longer points at a free pixel.
    void put(const std::uint8_t* raw) {
        std::uint8_t* px = at_;
        if (h_.kind() == kGrey) {
            px[0] = raw[0];
            if (channels_ == 2) px[1] = raw[1];
        } else {
            std::array<std::uint8_t, 4> c;
            if (h_.kind() == kMapped) {
                // Indices count from map_first, not from 0: with map_first 16, index 20 takes
                // entry 4 of the map.
                const unsigned index = h_.pixel_bits == 8 ? raw[0] : (raw[0] | raw[1] << 8);
                // Indices outside the map are black, like unused palette entries elsewhere.
                c = index >= h_.map_first && index - h_.map_first < map_.size()
                        ? map_[index - h_.map_first]
                        : std::array<std::uint8_t, 4>{0, 0, 0, 255};
            } else {
                c = colour(raw, h_.pixel_bits, channels_ == 4);
            }
            // With three channels the alpha in c[3] is dropped.
            for (unsigned i = 0; i < channels_; ++i) px[i] = c[i];
        }
        if (++column_ == h_.width) {
            ++row_;
            // After the last row there is no next one: for a bottom-up picture the row number in
            // start_row would wrap below zero.
            if (!done()) start_row();
        } else {
            at_ += step_;
        }
    }

  private:
    void start_row() {
        column_ = 0;
        // Without the top-down flag the first stored row is the bottom one: at height 10, row 0
        // goes to y = 9.
        const std::uint32_t y = h_.top_down() ? row_ : h_.height - 1u - row_;
        const std::ptrdiff_t px = static_cast<std::ptrdiff_t>(channels_);
        // A right-to-left row starts at its last pixel and steps back: 4 pixels of 3 channels
        // start at offset 9 with a step of -3.
        at_ = image_.row(y) + (h_.right_to_left() ? (h_.width - 1) * px : 0);
        step_ = h_.right_to_left() ? -px : px;
    }

    const Header& h_;
    Image& image_;
    const std::vector<std::array<std::uint8_t, 4>>& map_;
    unsigned channels_;
    std::uint32_t row_ = 0;
    std::uint32_t column_ = 0;
    std::uint8_t* at_ = nullptr;
    std::ptrdiff_t step_ = 0;
};

// Grey of 16 bits is grey plus alpha whatever the descriptor says. Colour needs both declared
// alpha bits and an entry or pixel size with room for them, so 15 and 24 bits stay Rgb8.
PixelType pixel_type(const Header& h) {
    if (h.kind() == kGrey) return h.pixel_bits == 16 ? PixelType::La8 : PixelType::L8;
    const unsigned colour_bits = h.kind() == kMapped ? h.map_entry_bits : h.pixel_bits;
    const bool alpha = h.alpha_bits() > 0 && (colour_bits == 16 || colour_bits == 32);
    return alpha ? PixelType::Rgba8 : PixelType::Rgb8;
}

}  // namespace

Image decode_tga(io::InputFile& in) {
    ByteReader r(in);
    const Header h = read_header(r);
    const PixelType type = pixel_type(h);
    // The ID lies between the header and the colour map, so it has to be passed before either the
    // map or the pixels can be read.
    r.skip(h.id_length);

    std::vector<std::array<std::uint8_t, 4>> map;
    if (h.map_type == 1) {
        const unsigned entry_bytes = (h.map_entry_bits + 7u) / 8;
        if (h.kind() == kMapped) {
            map.resize(h.map_length);
            for (auto& entry : map) {
                std::uint8_t raw[4];
                r.read(raw, entry_bytes);
                entry = colour(raw, h.map_entry_bits, type == PixelType::Rgba8);
            }
        } else {
            // An unused map still takes up its place ahead of the pixels.
            r.skip(std::uint64_t{h.map_length} * entry_bytes);
        }
    }

    // The pixels, however encoded, must fit in what is left of the file before anything is
    // allocated for them: raw pixels take their size, a run packet at most 128 pixels.
    const unsigned bpp = h.pixel_bytes();
    const std::uint64_t total = std::uint64_t{h.width} * h.height;
    // A lower bound. For 300 run-length pixels of 3 bytes, (300 + 127) / 128 = 3 packets of 1 + 3
    // bytes make 12 bytes.
    const std::uint64_t least = h.rle() ? (total + 127) / 128 * (1 + bpp) : total * bpp;
    if (least > r.remaining()) throw_truncated();

    Image image = new_decoded_image(h.width, h.height, type);
    PixelWriter writer(h, image, map);
    // Holds the largest read below: 128 pixels of 4 bytes.
    std::uint8_t block[128 * 4];
    if (!h.rle()) {
        for (std::uint64_t left = total; left > 0;) {
            const auto count = static_cast<unsigned>(std::min<std::uint64_t>(left, 128));
            r.read(block, std::size_t{count} * bpp);
            for (unsigned i = 0; i < count; ++i) writer.put(block + i * bpp);
            left -= count;
        }
        return image;
    }
    // Packets may run across rows; a packet running past the last pixel is cut.
    while (!writer.done()) {
        const std::uint8_t packet = r.u8();
        // The low seven bits store the count less one, and the top bit marks a run: 0x85 repeats
        // the one pixel that follows 6 times.
        const unsigned count = (packet & 0x7f) + 1u;
        if (packet & 0x80) {
            r.read(block, bpp);
            for (unsigned i = 0; i < count && !writer.done(); ++i) writer.put(block);
        } else {
            // The packet is read whole even when its tail is then dropped.
            r.read(block, std::size_t{count} * bpp);
            for (unsigned i = 0; i < count && !writer.done(); ++i) writer.put(block + i * bpp);
        }
    }
    return image;
}

}  // namespace pixmarl::codec
