// ICO: a directory of pictures, each a PNG file or a DIB without file header. The picture
// decoded is the one a viewer shows at full size: the largest by directory size, then the
// deepest colour, then the first listed.
#include <algorithm>
#include <cstring>
#include <vector>

#include "format/codec.hpp"
#include "format/dib.hpp"

namespace pixmarl::codec {
namespace {

struct Entry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bit_count = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

Entry choose_entry(ByteReader& r) {
    if (r.u16le() != 0) throw Error("not an ICO file");
    const std::uint16_t type = r.u16le();
    // Cursors share the layout; they open when named .ico.
    if (type != 1 && type != 2) throw Error("not an ICO file");
    const std::uint16_t count = r.u16le();
    if (count == 0) throw Error("ICO file without pictures");

    Entry best;
    for (std::uint16_t i = 0; i < count; ++i) {
        Entry e;
        const std::uint8_t w = r.u8();
        const std::uint8_t h = r.u8();
        e.width = w == 0 ? 256 : w;  // 0 stands for 256
        e.height = h == 0 ? 256 : h;
        r.skip(4);  // colour count, reserved, planes or hotspot
        e.bit_count = r.u16le();
        e.size = r.u32le();
        e.offset = r.u32le();
        const std::uint64_t area = std::uint64_t{e.width} * e.height;
        const std::uint64_t best_area = std::uint64_t{best.width} * best.height;
        if (i == 0 || area > best_area || (area == best_area && e.bit_count > best.bit_count)) {
            best = e;
        }
    }
    if (best.size == 0 || best.offset >= r.size()) throw Error("ICO entry outside the file");
    return best;
}

bool is_png(ByteReader& r, const Entry& e) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint8_t head[8] = {};
    r.seek(e.offset);
    if (r.remaining() < sizeof head) return false;
    r.read(head, sizeof head);
    return std::memcmp(head, kSignature, sizeof head) == 0;
}

// The embedded PNG, held in memory so that the PNG decoder sees a file of its own. The entry
// lies within the file, so this is never more than the file already holds.
std::vector<std::uint8_t> read_png_entry(ByteReader& r, const Entry& e) {
    const std::uint64_t length = std::min<std::uint64_t>(e.size, r.size() - e.offset);
    if (length > kDecodeLimitBytes) throw Error("memory limit exceeded");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    r.seek(e.offset);
    r.read(bytes.data(), bytes.size());
    return bytes;
}

// The DIB of an entry, read through a window on its bytes.
struct DibEntry {
    DibEntry(io::InputFile& in, const Entry& e)
        : reader(in, e.offset, std::uint64_t{e.offset} + e.size),
          info(read_dib_info(reader, DibUse::Icon)) {}
    ByteReader reader;
    DibInfo info;
};

}  // namespace

Image decode_ico(io::InputFile& in) {
    ByteReader r(in);
    const Entry entry = choose_entry(r);
    if (is_png(r, entry)) {
        const std::vector<std::uint8_t> bytes = read_png_entry(r, entry);
        io::InputFile png = io::InputFile::from_memory(bytes);
        return decode_png(png);
    }
    DibEntry dib(in, entry);
    return decode_dib_pixels(dib.reader, dib.info, dib.info.end_of_header, DibUse::Icon);
}

Size ico_size(io::InputFile& in) {
    // The size of the picture decode_ico would give, from that picture's own header.
    ByteReader r(in);
    const Entry entry = choose_entry(r);
    if (is_png(r, entry)) {
        // Read in place: the header is all that is needed, and the entry may be large.
        in.seek(entry.offset);
        return png_size(in);
    }
    DibEntry dib(in, entry);
    return {dib.info.width, dib.info.height};
}

}  // namespace pixmarl::codec
