// PNM: the netpbm family, P1 to P6 (bitmap, grey, RGB; text and binary) and P7 (PAM, with or
// without alpha). Samples up to 255 give 8-bit images, larger ones 16-bit; other maximum values
// are scaled to the full range of the type.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_reader.hpp"
#include "format/codec.hpp"

namespace pixmarl::codec {
namespace {

constexpr std::size_t kMaxHeaderLine = 1024;
// The header lies within this many bytes of the start. Comments may make it long, but one that
// goes on further (a comment without an end, say) is not read to the end of the file.
constexpr std::uint64_t kMaxHeaderBytes = 1 << 20;

struct Header {
    char kind = 0;  // '1' … '7'
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned channels = 1;
    std::uint32_t maxval = 1;
    bool bitmap = false;  // P1 and P4: 1 is black

    bool text() const { return kind >= '1' && kind <= '3'; }
    PixelType type() const {
        static constexpr PixelType kNarrow[] = {PixelType::L8, PixelType::La8, PixelType::Rgb8,
                                                PixelType::Rgba8};
        static constexpr PixelType kWide[] = {PixelType::L16, PixelType::La16, PixelType::Rgb16,
                                              PixelType::Rgba16};
        return (maxval > 255 ? kWide : kNarrow)[channels - 1];
    }
};

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and comments, which run from '#' to the end of the line.
void skip_space(ByteReader& r) {
    for (;;) {
        const int c = r.peek();
        if (c == '#') {
            for (int d = r.get(); d >= 0 && d != '\n' && d != '\r'; d = r.get()) {
            }
        } else if (is_space(c)) {
            r.get();
        } else {
            return;
        }
    }
}

// A decimal number after optional white space and comments; fails above `max`.
std::uint32_t read_number(ByteReader& r, std::uint32_t max) {
    skip_space(r);
    int c = r.peek();
    if (c < '0' || c > '9') throw Error("bad PNM number");
    std::uint64_t value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > max) throw Error("PNM number out of range");
        r.get();
        c = r.peek();
    }
    return static_cast<std::uint32_t>(value);
}

std::string read_line(ByteReader& r) {
    std::string line;
    for (int c = r.get(); c != '\n'; c = r.get()) {
        if (c < 0) throw_truncated();
        if (line.size() == kMaxHeaderLine) throw Error("PNM header line too long");
        line.push_back(static_cast<char>(c));
    }
    return line;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::uint32_t parse_field(std::string_view value, std::uint32_t max) {
    if (value.empty()) throw Error("bad PAM header");
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') throw Error("bad PAM header");
        n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > max) throw Error("PAM number out of range");
    }
    return static_cast<std::uint32_t>(n);
}

void read_pam_header(ByteReader& r, Header& h) {
    read_line(r);  // the rest of the "P7" line
    bool have[4] = {};
    std::string tuple_type;
    for (;;) {
        const std::string line = read_line(r);
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        const std::size_t space = std::min(text.find_first_of(" \t"), text.size());
        const std::string_view key = text.substr(0, space);
        const std::string_view value = trim(text.substr(space));
        if (key == "ENDHDR") break;
        if (key == "WIDTH") {
            h.width = parse_field(value, UINT32_MAX), have[0] = true;
        } else if (key == "HEIGHT") {
            h.height = parse_field(value, UINT32_MAX), have[1] = true;
        } else if (key == "DEPTH") {
            h.channels = parse_field(value, 4), have[2] = true;
        } else if (key == "MAXVAL") {
            h.maxval = parse_field(value, 65535), have[3] = true;
        } else if (key == "TUPLTYPE") {
            if (!tuple_type.empty()) tuple_type += ' ';
            tuple_type += value;
        } else {
            throw Error("unknown PAM header field");
        }
    }
    if (!have[0] || !have[1] || !have[2] || !have[3]) throw Error("incomplete PAM header");
    if (h.channels == 0) throw Error("bad PAM depth");
    // The tuple type, when given, must agree with the depth; the depth alone decides the layout.
    struct Tuple {
        std::string_view name;
        unsigned channels;
    };
    static constexpr Tuple kTuples[] = {
        {"BLACKANDWHITE", 1},       {"GRAYSCALE", 1},       {"RGB", 3},
        {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4},
    };
    for (const Tuple& t : kTuples) {
        if (tuple_type == t.name && t.channels != h.channels) throw Error("PAM depth mismatch");
    }
}

// The header, and in `end` the offset of the samples after it.
Header read_header(io::InputFile& in, std::uint64_t& end) {
    ByteReader r(in, 0, kMaxHeaderBytes);
    Header h;
    if (r.get() != 'P') throw Error("not a PNM file");
    const int kind = r.get();
    if (kind < '1' || kind > '7') throw Error("not a PNM file");
    h.kind = static_cast<char>(kind);
    if (h.kind == '7') {
        read_pam_header(r, h);
    } else {
        h.bitmap = h.kind == '1' || h.kind == '4';
        h.channels = h.kind == '3' || h.kind == '6' ? 3 : 1;
        h.width = read_number(r, UINT32_MAX);
        h.height = read_number(r, UINT32_MAX);
        if (!h.bitmap) h.maxval = read_number(r, 65535);
        // Binary samples start after exactly one white-space byte.
        if (!h.text() && !is_space(r.get())) throw Error("bad PNM header");
    }
    if (h.width == 0 || h.height == 0) throw Error("bad PNM size");
    if (h.maxval == 0) throw Error("bad PNM maximum value");
    end = r.tell();
    return h;
}

// Scales samples of 0..maxval to the full range of 8 or 16 bits.
class Scale {
  public:
    explicit Scale(const Header& h) : maxval_(h.maxval), full_(h.maxval > 255 ? 65535 : 255) {}

    std::uint32_t operator()(std::uint32_t v) const {
        if (v > maxval_) throw Error("PNM sample above the maximum value");
        if (maxval_ == full_) return v;
        return (v * full_ + maxval_ / 2) / maxval_;
    }

  private:
    std::uint32_t maxval_;
    std::uint32_t full_;
};

void store(Image& image, std::uint64_t index, std::uint32_t value) {
    if (channel_bytes(image.type()) == 1) {
        image.data()[index] = static_cast<std::uint8_t>(value);
    } else {
        reinterpret_cast<std::uint16_t*>(image.data())[index] = static_cast<std::uint16_t>(value);
    }
}

void read_text_samples(ByteReader& r, const Header& h, Image& image) {
    const Scale scale(h);
    const std::uint64_t samples = std::uint64_t{h.width} * h.height * h.channels;
    for (std::uint64_t i = 0; i < samples; ++i) {
        if (h.bitmap) {
            // Bitmap digits need no separator.
            skip_space(r);
            const int c = r.get();
            if (c != '0' && c != '1') throw Error("bad PBM digit");
            store(image, i, c == '1' ? 0 : 255);
        } else {
            store(image, i, scale(read_number(r, 65535)));
        }
    }
}

void read_binary_samples(ByteReader& r, const Header& h, Image& image) {
    std::vector<std::uint8_t> row;
    if (h.bitmap) {
        row.resize((h.width + 7) / 8);
        for (std::uint32_t y = 0; y < h.height; ++y) {
            r.read(row.data(), row.size());
            std::uint8_t* out = image.row(y);
            for (std::uint32_t x = 0; x < h.width; ++x) {
                out[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
            }
        }
        return;
    }
    const Scale scale(h);
    const unsigned bytes = h.maxval > 255 ? 2 : 1;
    const std::size_t per_row = std::size_t{h.width} * h.channels;
    row.resize(per_row * bytes);
    for (std::uint32_t y = 0; y < h.height; ++y) {
        r.read(row.data(), row.size());
        const std::uint64_t first = std::uint64_t{y} * per_row;
        for (std::size_t i = 0; i < per_row; ++i) {
            const std::uint32_t v = bytes == 1 ? row[i] : (row[2 * i] << 8 | row[2 * i + 1]);
            store(image, first + i, scale(v));
        }
    }
}

}  // namespace

Image decode_pnm(io::InputFile& in) {
    std::uint64_t samples_start = 0;
    const Header h = read_header(in, samples_start);
    ByteReader r(in);
    r.seek(samples_start);
    // What is left of the file must be able to hold every sample before anything is allocated:
    // a text sample takes a digit and a separator (bitmap digits need none), a binary one its
    // bytes. Every pixel but a binary bitmap's takes a byte at least, which also keeps the
    // products below from overflowing.
    const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
    std::uint64_t least = 0;
    if (!h.text() && h.bitmap) {
        least = (std::uint64_t{h.width} + 7) / 8 * h.height;
    } else if (pixels > r.remaining()) {
        throw_truncated();
    } else {
        const std::uint64_t samples = pixels * h.channels;
        if (h.text()) {
            least = h.bitmap ? samples : samples * 2 - 1;
        } else {
            least = samples * (h.maxval > 255 ? 2 : 1);
        }
    }
    if (least > r.remaining()) throw_truncated();

    Image image = new_decoded_image(h.width, h.height, h.type());
    if (h.text()) {
        read_text_samples(r, h, image);
    } else {
        read_binary_samples(r, h, image);
    }
    return image;
}

Size pnm_size(io::InputFile& in) {
    std::uint64_t samples_start = 0;
    const Header h = read_header(in, samples_start);
    return {h.width, h.height};
}

}  // namespace pixmarl::codec
