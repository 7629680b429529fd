// The EXIF reader over TIFF-structured data. Offsets are 32-bit and come from the data, so each
// one is checked against the data's length before anything is read or allocated, in 64-bit
// arithmetic. The main chain stops at 8 IFDs, pointed-to IFDs cannot point further than one
// level (Exif → interoperability), and the entries and values read in total are bounded by a
// small multiple of the data's length, so IFDs that point at each other or share their bytes
// cannot make the reading explode.
#include "exif/reader.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace pixmarl::exif {
namespace {

// Turns TIFF-structured EXIF data into a list of fields, or into just the orientation number. Both
// entry points go through with_tiff_data, which hands on the payload itself or a window on the
// block inside a container. A TiffReader then reads the header, which fixes the byte order for
// everything after it, and follows IFD offsets from there. Each value is copied out of the data
// together with its byte order, and the Value accessors decode it only when asked. Malformed data
// surfaces as ReadError, which read_orientation turns into an empty result.
constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kInteropPointer = 0xa005;
constexpr std::uint16_t kOrientation = 0x0112;

constexpr unsigned kMaxChainIfds = 8;
constexpr std::size_t kEntryBytes = 12;

// Entries and values of a well-formed file occupy bytes of their own, so reading them costs at
// most the data's length; four times that (an IFD may legally be read in several contexts) and
// some slack is far beyond any real file.
constexpr std::uint64_t kBudgetFactor = 4;
// Lets small data pass whatever its layout: 1000 bytes of data give a budget of 4 * 1000 + 65536 =
// 69536 bytes.
constexpr std::uint64_t kBudgetSlack = 64 * 1024;

// Bytes per element; 0 marks a type this reader does not know, which read_value keeps as a value
// without bytes instead of failing.
unsigned type_size(std::uint16_t type) {
    switch (type) {
        case kByte:
        case kAscii:
        case kSByte:
        case kUndefined:
            return 1;
        case kShort:
        case kSShort:
            return 2;
        case kLong:
        case kSLong:
        case kFloat:
            return 4;
        case kRational:
        case kSRational:
        case kDouble:
            return 8;
        default:
            return 0;
    }
}

[[noreturn]] void fail(const char* text) {
    throw ReadError(text);
}

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::array<std::uint8_t, 4> field;  // the value itself, or its offset
    std::uint64_t field_offset;         // where `field` stands in the data
};

// Reads one block of TIFF data. read_header must run first, since u16 and u32 depend on the byte
// order it sets. The budget is shared by all reads of the object and never refilled.
class TiffReader {
  public:
    explicit TiffReader(ByteSource& data)
        : data_(data), budget_(kBudgetFactor * data.size() + kBudgetSlack) {}

    // The header's offset of IFD 0.
    std::uint32_t read_header() {
        std::uint8_t head[8];
        if (!data_.read_within(0, head, 8)) fail("Truncated TIFF header");
        if (head[0] == 'I' && head[1] == 'I') {
            big_endian_ = false;
        } else if (head[0] == 'M' && head[1] == 'M') {
            big_endian_ = true;
        } else {
            fail("Invalid TIFF byte order");
        }
        // The byte order is already set here, so 42 is accepted as 2a 00 after "II" and as 00 2a
        // after "MM".
        if (u16(head + 2) != 42) fail("Invalid forty two");
        return u32(head + 4);
    }

    // Follows next-IFD offsets until one is 0; a first offset of 0 gives an empty list. Eight IFDs
    // are read, and a nonzero offset after the eighth fails the whole read, so a chain that loops
    // back on itself ends too.
    std::vector<Field> read_chain(std::uint32_t offset) {
        std::vector<Field> fields;
        for (std::uint32_t ifd = 0; offset != 0; ++ifd) {
            if (ifd == kMaxChainIfds) fail("Limit the IFD count to 8");
            offset = read_ifd(offset, Context::Tiff, ifd, fields);
        }
        return fields;
    }

    // Looks at one entry at a time in IFD 0 and reads no other entry's value, so damage elsewhere
    // does not hide the orientation. The first entry with the tag decides, even when its value is
    // unusable.
    std::optional<std::uint32_t> orientation(std::uint32_t ifd0) {
        if (ifd0 == 0) return std::nullopt;
        const std::uint32_t count = read_count(ifd0);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t bytes[kEntryBytes];
            // With IFD 0 at offset 8, entry 2 stands at 8 + 2 + 12 * 2 = 34.
            const std::uint64_t at = std::uint64_t{ifd0} + 2 + kEntryBytes * i;
            if (!data_.read_within(at, bytes, kEntryBytes)) return std::nullopt;
            const Entry entry = parse_entry(bytes, at);
            if (entry.tag != kOrientation) continue;
            const Value value = read_value(entry);
            if (!value.is_unsigned() || value.count() == 0) return std::nullopt;
            return value.uint_at(0);
        }
        return std::nullopt;
    }

  private:
    std::uint16_t u16(const std::uint8_t* p) const {
        return static_cast<std::uint16_t>(big_endian_ ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
    }
    std::uint32_t u32(const std::uint8_t* p) const {
        return big_endian_ ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                 std::uint32_t{p[2]} << 8 | p[3]
                           : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                                 std::uint32_t{p[1]} << 8 | p[0];
    }

    // Compares before subtracting, so the unsigned budget cannot wrap round to a huge one.
    void charge(std::uint64_t bytes) {
        if (bytes > budget_) fail("Too much repeated EXIF data");
        budget_ -= bytes;
    }

    std::uint32_t read_count(std::uint32_t offset) {
        std::uint8_t bytes[2];
        if (!data_.read_within(offset, bytes, 2)) fail("Truncated IFD count");
        return u16(bytes);
    }

    Entry parse_entry(const std::uint8_t* bytes, std::uint64_t at) const {
        Entry entry{u16(bytes), u16(bytes + 2), u32(bytes + 4), {}, at + 8};
        std::memcpy(entry.field.data(), bytes + 8, 4);
        return entry;
    }

    // Copies an entry's value out of the data. Up to 4 bytes stand in the entry itself, longer
    // ones at the offset it holds: two 2-byte elements are inline, three (6 bytes) are not.
    Value read_value(const Entry& entry) {
        const std::uint64_t unit = type_size(entry.type);
        if (unit == 0) {
            // An unknown type has no known length, so the value records where its field stands in
            // place of bytes.
            return Value(entry.type, entry.count, big_endian_, {},
                         static_cast<std::uint32_t>(entry.field_offset));
        }
        // The unit is 64-bit, so even 8 * 4294967295 does not wrap and slip past the bounds check.
        const std::uint64_t size = unit * entry.count;
        std::vector<std::uint8_t> bytes;
        if (size <= 4) {
            bytes.assign(entry.field.begin(), entry.field.begin() + size);
        } else {
            const std::uint64_t offset = u32(entry.field.data());
            if (offset > data_.size() || data_.size() - offset < size)
                fail("Truncated field value");
            // Charged before the allocation, so repeated large values stop here and not after
            // using the memory.
            charge(size);
            bytes.resize(static_cast<std::size_t>(size));
            data_.read(offset, bytes.data(), bytes.size());
        }
        return Value(entry.type, entry.count, big_endian_, std::move(bytes), 0);
    }

    // The context matters as well as the tag: a GPS pointer inside the Exif IFD is an ordinary
    // field. No target leads back to an outer context, which bounds the recursion of read_ifd.
    static std::optional<Context> pointer_target(Context context, std::uint16_t tag) {
        if (context == Context::Tiff && tag == kExifPointer) return Context::Exif;
        if (context == Context::Tiff && tag == kGpsPointer) return Context::Gps;
        if (context == Context::Exif && tag == kInteropPointer) return Context::Interop;
        return std::nullopt;
    }

    // Appends the IFD's fields, with pointed-to IFDs read in place; returns the next-IFD offset.
    std::uint32_t read_ifd(std::uint32_t offset, Context context, std::uint32_t ifd,
                           std::vector<Field>& out) {
        const std::uint32_t count = read_count(offset);
        const std::uint64_t first = std::uint64_t{offset} + 2;
        const std::uint64_t table = kEntryBytes * count;
        // read_count has shown that offset + 2 lies within the data, so this subtraction cannot go
        // below zero.
        if (data_.size() - first < table) fail("Truncated IFD");
        charge(table);
        std::vector<std::uint8_t> entries(static_cast<std::size_t>(table));
        data_.read(first, entries.data(), entries.size());

        for (std::uint32_t i = 0; i < count; ++i) {
            const Entry entry = parse_entry(&entries[kEntryBytes * i], first + kEntryBytes * i);
            Value value = read_value(entry);
            const std::optional<Context> target = pointer_target(context, entry.tag);
            if (!target) {
                out.push_back(Field{context, entry.tag, ifd, std::move(value)});
                continue;
            }
            if (!value.is_unsigned() || value.count() == 0) fail("Invalid pointer");
            // The pointer entry itself is not listed; the fields it leads to take its place, under
            // the same IFD number. Only the main chain may continue, so a nested IFD must end with
            // a next offset of 0.
            if (read_ifd(value.uint_at(0), *target, ifd, out) != 0) fail("Unexpected next IFD");
        }

        std::uint8_t next[4];
        // For 3 entries at offset 8, the table starts at 10 and takes 36 bytes, so the next offset
        // is read at 46.
        if (!data_.read_within(first + table, next, 4)) fail("Truncated next IFD offset");
        return u32(next);
    }

    ByteSource& data_;
    bool big_endian_ = false;
    std::uint64_t budget_;
};

bool is_tiff(ByteSource& payload) {
    std::uint8_t head[4];
    if (!payload.read_within(0, head, 4)) return false;
    return std::memcmp(head, "II\x2a\x00", 4) == 0 || std::memcmp(head, "MM\x00\x2a", 4) == 0;
}

// Runs `read` on the TIFF data of the payload: the payload itself, or the EXIF block of the
// container it is.
template <typename Read>
auto with_tiff_data(ByteSource& payload, Read read) {
    // Only one container layer is opened: a block that is again a container fails in read_header.
    if (is_tiff(payload)) return read(payload);
    const std::optional<Container> container = sniff_container(payload);
    if (!container) fail("Unknown image format");
    const std::optional<Span64> block = locate_in_container(payload, *container);
    if (!block) throw ReadError(std::string("No Exif data found in ") + container_name(*container));
    // The window lives only during this call, so what `read` returns must not refer to it.
    WindowSource tiff(payload, *block);
    return read(tiff);
}

}  // namespace

// Joins up to 8 bytes, most significant first: 01 02 gives 0x0102 in big-endian data and 0x0201 in
// little-endian. Nothing is checked against the stored length, so callers must keep their index
// below the count.
std::uint64_t Value::load(std::size_t at, unsigned bytes) const {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        const std::uint8_t b = bytes_[at + (big_endian_ ? i : bytes - 1 - i)];
        v = v << 8 | b;
    }
    return v;
}

std::uint32_t Value::uint_at(std::uint32_t i) const {
    const unsigned size = type_size(type_);
    return static_cast<std::uint32_t>(load(std::size_t{i} * size, size));
}

// Casting at the element's own width extends the sign: a 2-byte fffe becomes -2, not 65534.
std::int32_t Value::sint_at(std::uint32_t i) const {
    const unsigned size = type_size(type_);
    const std::uint64_t v = load(std::size_t{i} * size, size);
    switch (size) {
        case 1:
            return static_cast<std::int8_t>(v);
        case 2:
            return static_cast<std::int16_t>(v);
        default:
            return static_cast<std::int32_t>(v);
    }
}

Fraction<std::uint32_t> Value::rational_at(std::uint32_t i) const {
    // The two halves are loaded apart because each has its own byte order; one 8-byte load would
    // swap them in little-endian data.
    return {static_cast<std::uint32_t>(load(std::size_t{i} * 8, 4)),
            static_cast<std::uint32_t>(load(std::size_t{i} * 8 + 4, 4))};
}

Fraction<std::int32_t> Value::srational_at(std::uint32_t i) const {
    return {static_cast<std::int32_t>(load(std::size_t{i} * 8, 4)),
            static_cast<std::int32_t>(load(std::size_t{i} * 8 + 4, 4))};
}

float Value::float_at(std::uint32_t i) const {
    return std::bit_cast<float>(static_cast<std::uint32_t>(load(std::size_t{i} * 4, 4)));
}

double Value::double_at(std::uint32_t i) const {
    return std::bit_cast<double>(load(std::size_t{i} * 8, 8));
}

std::string_view Value::raw() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
}

// Splits at NULs: "ab\0cd\0" gives "ab" and "cd" with no empty text for the final NUL, while
// "a\0\0b" keeps the empty one between. The views point into this value's bytes and must not
// outlive them.
std::vector<std::string_view> Value::strings() const {
    std::vector<std::string_view> out;
    std::string_view rest = raw();
    while (!rest.empty()) {
        const std::size_t nul = rest.find('\0');
        out.push_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return out;
}

std::vector<Field> read_fields(ByteSource& payload) {
    return with_tiff_data(payload, [](ByteSource& tiff) {
        TiffReader reader(tiff);
        return reader.read_chain(reader.read_header());
    });
}

std::optional<std::uint32_t> read_orientation(ByteSource& payload) {
    try {
        return with_tiff_data(payload, [](ByteSource& tiff) {
            TiffReader reader(tiff);
            return reader.orientation(reader.read_header());
        });
    } catch (const ReadError&) {
        // Only malformed data counts as no orientation; other errors, such as a failing file read,
        // still reach the caller.
        return std::nullopt;
    }
}

}  // namespace pixmarl::exif
