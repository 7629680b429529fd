// Walking image containers to their EXIF block. Every length read from the data is checked
// against the bytes that are really there before it is used; arithmetic is 64-bit, so no
// 32-bit length can wrap a position.
#include "exif/locate.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace pixmarl::exif {
namespace {

using Bytes4 = std::array<std::uint8_t, 4>;

std::uint32_t be16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 8 | p[1];
}
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
std::uint64_t be64(const std::uint8_t* p) {
    return std::uint64_t{be32(p)} << 32 | be32(p + 4);
}

bool equals(const std::uint8_t* bytes, std::string_view text) {
    return std::memcmp(bytes, text.data(), text.size()) == 0;
}

// Data from `start` for `length` bytes, cut at the end of the source.
Span64 clipped(const ByteSource& source, std::uint64_t start, std::uint64_t length) {
    return {start, std::min(length, source.size() - start)};
}

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Segments or chunks a walk looks at, at most: real files have a few dozen before their image
// data, and a walk must not go on through a huge file of tiny ones.
constexpr unsigned kMaxSegments = 1 << 16;

// A chunk name is four letters (PNG) or four printable characters (RIFF); anything else means
// the walk has left the file's structure (into zeros after the end, say) and stops there.
bool is_chunk_name(const std::uint8_t* name, bool letters_only) {
    return std::all_of(name, name + 4, [&](std::uint8_t c) {
        return letters_only ? (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                            : c >= 0x20 && c < 0x7f;
    });
}

// JPEG: marker segments from offset 2 up to the start of scan. Fill bytes are not skipped: a
// second FF is read as a marker with a length field, as the other readers of these files do.
std::optional<Span64> walk_jpeg(ByteSource& file) {
    const std::uint64_t n = file.size();
    if (n < 6) return std::nullopt;
    unsigned segments = 0;
    for (std::uint64_t p = 2; p + 4 <= n && ++segments <= kMaxSegments;) {
        std::uint8_t head[4];
        file.read(p, head, 4);
        if (head[0] != 0xff) return std::nullopt;
        const std::uint8_t m = head[1];
        if (m == 0xd8 || m == 0x01 || (m >= 0xd0 && m <= 0xd7)) {
            p += 2;
            continue;
        }
        if (m == 0xda) return std::nullopt;
        const std::uint32_t length = be16(head + 2);
        if (length < 2) return std::nullopt;
        if (m == 0xe1 && p + 10 <= n) {
            const Span64 data = clipped(file, p + 4, length - 2);
            std::uint8_t magic[6];
            if (data.length >= 6) {
                file.read(data.start, magic, 6);
                if (equals(magic, {"Exif\0\0", 6})) return Span64{data.start + 6, data.length - 6};
            }
        }
        p += 2 + std::uint64_t{length};
    }
    return std::nullopt;
}

// WebP: RIFF chunks from offset 12; the RIFF header's own size is not trusted.
std::optional<Span64> walk_webp(ByteSource& file) {
    const std::uint64_t n = file.size();
    if (n < 20) return std::nullopt;
    unsigned chunks = 0;
    for (std::uint64_t p = 12; p + 8 <= n && ++chunks <= kMaxSegments;) {
        std::uint8_t head[8];
        file.read(p, head, 8);
        if (!is_chunk_name(head, false)) return std::nullopt;
        const std::uint32_t size = le32(head + 4);
        if (equals(head, "EXIF")) {
            const Span64 data = clipped(file, p + 8, size);
            std::uint8_t magic[4];
            if (data.length >= 6) {
                file.read(data.start, magic, 4);
                if (equals(magic, "Exif")) return Span64{data.start + 6, data.length - 6};
            }
            return data;
        }
        p += 8 + std::uint64_t{size} + (size & 1);
    }
    return std::nullopt;
}

// PNG: chunks from offset 8 up to IEND (or, when asked, up to the image data); CRCs are not
// checked.
std::optional<Span64> walk_png(ByteSource& file, PngExif where) {
    const std::uint64_t n = file.size();
    if (n < 16) return std::nullopt;
    for (std::uint64_t p = 8; p + 8 <= n;) {
        std::uint8_t head[8];
        file.read(p, head, 8);
        if (!is_chunk_name(head + 4, true)) return std::nullopt;
        const std::uint32_t length = be32(head);
        if (equals(head + 4, "IEND")) return std::nullopt;
        if (where == PngExif::BeforeImageData && equals(head + 4, "IDAT")) return std::nullopt;
        if (equals(head + 4, "eXIf")) return clipped(file, p + 8, length);
        p += 12 + std::uint64_t{length};
    }
    return std::nullopt;
}

// --- HEIF (ISO base media file format): the item of type "Exif" in the "meta" box ---

[[noreturn]] void heif_error(const char* text) {
    throw ReadError(text);
}

struct Box {
    Bytes4 type{};
    std::uint64_t body = 0;  // offset of the box's contents
    std::uint64_t end = 0;   // offset after the box
};

// The box at `p` within [p, limit); a size that leaves the limit is an error.
Box read_box(ByteSource& src, std::uint64_t p, std::uint64_t limit) {
    std::uint8_t head[16];
    if (limit - p < 8 || !src.read_within(p, head, 8)) heif_error("Truncated HEIF box");
    Box box;
    std::memcpy(box.type.data(), head + 4, 4);
    std::uint64_t size = be32(head);
    box.body = p + 8;
    if (size == 1) {
        if (limit - p < 16 || !src.read_within(p + 8, head + 8, 8))
            heif_error("Truncated HEIF box");
        size = be64(head + 8);
        box.body = p + 16;
    } else if (size == 0) {
        size = limit - p;
    }
    if (size < box.body - p || size > limit - p) heif_error("Invalid HEIF box size");
    box.end = p + size;
    return box;
}

// Sequential big-endian reads inside one box.
class BoxReader {
  public:
    BoxReader(ByteSource& src, std::uint64_t at, std::uint64_t end)
        : src_(src), at_(at), end_(end) {}
    std::uint64_t uint(unsigned bytes) {
        if (bytes > 8 || end_ - at_ < bytes) heif_error("Truncated HEIF box");
        std::uint8_t b[8];
        src_.read(at_, b, bytes);
        at_ += bytes;
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) v = v << 8 | b[i];
        return v;
    }
    std::uint64_t at() const { return at_; }

  private:
    ByteSource& src_;
    std::uint64_t at_;
    std::uint64_t end_;
};

std::optional<Box> find_child(ByteSource& src, std::uint64_t from, std::uint64_t end,
                              std::string_view type) {
    for (std::uint64_t p = from; p < end;) {
        Box box = read_box(src, p, end);
        if (equals(box.type.data(), type)) return box;
        p = box.end;
    }
    return std::nullopt;
}

// The id of the first item whose type is "Exif", from the item information box.
std::optional<std::uint64_t> exif_item_id(ByteSource& src, const Box& iinf) {
    BoxReader r(src, iinf.body, iinf.end);
    const auto version = r.uint(1);
    r.uint(3);
    const std::uint64_t entries = r.uint(version == 0 ? 2 : 4);
    std::uint64_t p = r.at();
    for (std::uint64_t i = 0; i < entries && p < iinf.end; ++i) {
        Box infe = read_box(src, p, iinf.end);
        p = infe.end;
        if (!equals(infe.type.data(), "infe")) continue;
        BoxReader e(src, infe.body, infe.end);
        const auto infe_version = e.uint(1);
        e.uint(3);
        if (infe_version < 2) continue;  // older entries carry no item type
        const std::uint64_t id = e.uint(infe_version == 2 ? 2 : 4);
        e.uint(2);                               // protection index
        if (e.uint(4) == 0x45786966) return id;  // "Exif"
    }
    return std::nullopt;
}

// The first extent of the item from the item location box, as a file range.
std::optional<Span64> item_extent(ByteSource& src, const Box& iloc, std::uint64_t item) {
    BoxReader r(src, iloc.body, iloc.end);
    const auto version = r.uint(1);
    r.uint(3);
    const auto sizes = r.uint(1);
    const auto more_sizes = r.uint(1);
    const unsigned offset_size = static_cast<unsigned>(sizes >> 4);
    const unsigned length_size = static_cast<unsigned>(sizes & 15);
    const unsigned base_size = static_cast<unsigned>(more_sizes >> 4);
    const unsigned index_size = version >= 1 ? static_cast<unsigned>(more_sizes & 15) : 0;
    const std::uint64_t count = r.uint(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t id = r.uint(version < 2 ? 2 : 4);
        const std::uint64_t method = version >= 1 ? r.uint(2) & 15 : 0;
        r.uint(2);  // data reference index
        const std::uint64_t base = r.uint(base_size);
        const std::uint64_t extents = r.uint(2);
        std::optional<Span64> first;
        if (extents > 0 && index_size + offset_size + length_size == 0) {
            // Extents of no bytes are all the same; reading 65535 of them per item would only
            // spend time.
            first = Span64{base, 0};
        } else {
            for (std::uint64_t e = 0; e < extents; ++e) {
                r.uint(index_size);
                const std::uint64_t offset = r.uint(offset_size);
                const std::uint64_t length = r.uint(length_size);
                if (e == 0) first = Span64{base + offset, length};
            }
        }
        if (id != item) continue;
        if (method != 0) heif_error("Unsupported HEIF item construction method");
        if (!first || first->start < base || first->start > src.size()) {
            heif_error("Invalid HEIF item location");
        }
        // A length of 0 means "to the end of the file".
        return clipped(src, first->start, first->length == 0 ? src.size() : first->length);
    }
    return std::nullopt;
}

// The Exif item holds a 32-bit offset to the TIFF header, then the TIFF data.
std::optional<Span64> walk_heif(ByteSource& src) {
    const std::uint64_t n = src.size();
    const std::optional<Box> meta = find_child(src, 0, n, "meta");
    if (!meta) return std::nullopt;
    const std::uint64_t children = meta->body + 4;  // version and flags
    if (children > meta->end) heif_error("Truncated HEIF box");
    const std::optional<Box> iinf = find_child(src, children, meta->end, "iinf");
    const std::optional<Box> iloc = find_child(src, children, meta->end, "iloc");
    if (!iinf || !iloc) return std::nullopt;
    const std::optional<std::uint64_t> id = exif_item_id(src, *iinf);
    if (!id) return std::nullopt;
    const std::optional<Span64> item = item_extent(src, *iloc, *id);
    if (!item) return std::nullopt;
    std::uint8_t head[4];
    if (item->length < 4) heif_error("Truncated HEIF Exif item");
    src.read(item->start, head, 4);
    const std::uint64_t skip = 4 + std::uint64_t{be32(head)};
    if (skip > item->length) heif_error("Truncated HEIF Exif item");
    return Span64{item->start + skip, item->length - skip};
}

bool is_heif_brand(const std::uint8_t* brand) {
    static constexpr std::string_view kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                   "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
    return std::any_of(std::begin(kBrands), std::end(kBrands),
                       [&](std::string_view b) { return equals(brand, b); });
}

}  // namespace

void MemorySource::read(std::uint64_t offset, void* out, std::size_t count) {
    if (count == 0) return;  // an empty span may have no data pointer at all
    std::memcpy(out, bytes_.data() + offset, count);
}

FileSource::FileSource(io::InputFile& in) : in_(in), fd_(fileno(in.stream())), size_(in.size()) {}

void FileSource::read(std::uint64_t offset, void* out, std::size_t count) {
    if (fd_ < 0) {
        in_.seek(offset);
        in_.read_exact(out, count);
        return;
    }
    // Walks jump from chunk header to chunk header; positioned reads fetch just those bytes
    // instead of refilling the stream's buffer at every step.
    auto* at = static_cast<std::uint8_t*>(out);
    while (count > 0) {
        const ssize_t got = ::pread(fd_, at, count, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw os_error(errno);
        }
        if (got == 0) throw Error("unexpected end of file");
        at += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
}

std::optional<Span64> locate_payload(ByteSource& file, PngExif png_exif) {
    const std::uint64_t n = file.size();
    if (n < 4) return std::nullopt;
    std::uint8_t head[12] = {};
    file.read(0, head, static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof head)));
    if (head[0] == 0xff && head[1] == 0xd8) return walk_jpeg(file);
    if (n > 8 && equals(head, "RIFF")) {
        if (n < 12) return std::nullopt;
        if (equals(head + 8, "WEBP")) return walk_webp(file);
    }
    if (n > 8 && equals(head, kPngSignature)) return walk_png(file, png_exif);
    const bool tiff = (head[0] == 'I' && head[1] == 'I' && head[2] == 0x2a) ||
                      (head[0] == 'M' && head[1] == 'M' && head[3] == 0x2a);
    if (n >= 5 && tiff) return Span64{0, n};
    return std::nullopt;
}

std::optional<Container> sniff_container(ByteSource& bytes) {
    std::uint8_t head[16] = {};
    const std::uint64_t n = std::min<std::uint64_t>(bytes.size(), sizeof head);
    bytes.read(0, head, static_cast<std::size_t>(n));
    if (n >= 2 && head[0] == 0xff && head[1] == 0xd8) return Container::Jpeg;
    if (n >= 8 && equals(head, kPngSignature)) return Container::Png;
    if (n >= 12 && equals(head, "RIFF") && equals(head + 8, "WEBP")) return Container::WebP;
    if (n >= 12 && equals(head + 4, "ftyp")) {
        // The major brand, then the compatible brands of the file type box.
        if (is_heif_brand(head + 8)) return Container::Heif;
        const std::uint64_t box_end = std::min<std::uint64_t>(be32(head), bytes.size());
        for (std::uint64_t p = 16; p + 4 <= box_end && p < 16 + 4 * 64; p += 4) {
            std::uint8_t brand[4];
            bytes.read(p, brand, 4);
            if (is_heif_brand(brand)) return Container::Heif;
        }
    }
    return std::nullopt;
}

const char* container_name(Container container) {
    switch (container) {
        case Container::Jpeg:
            return "JPEG";
        case Container::Png:
            return "PNG";
        case Container::WebP:
            return "WebP";
        case Container::Heif:
            return "HEIF";
    }
    return "";
}

std::optional<Span64> locate_in_container(ByteSource& bytes, Container container) {
    switch (container) {
        case Container::Jpeg:
            return walk_jpeg(bytes);
        case Container::Png:
            return walk_png(bytes, PngExif::Anywhere);
        case Container::WebP:
            return walk_webp(bytes);
        case Container::Heif:
            return walk_heif(bytes);
    }
    return std::nullopt;
}

}  // namespace pixmarl::exif
