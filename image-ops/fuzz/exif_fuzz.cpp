// Any bytes, as an image file whose EXIF payload is located and read, and as a payload handed to
// the reader directly (containers nested in payloads included): nothing may crash, hang or
// allocate beyond a small multiple of the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ops/exif_locate.hpp"
#include "ops/exif_reader.hpp"
#include "ops/exif_texts.hpp"
#include "pixmarl/exif.hpp"

namespace {

void read_payload(std::span<const std::uint8_t> payload) {
    pixmarl::exif::MemorySource source(payload);
    try {
        const std::vector<pixmarl::exif::Field> fields = pixmarl::exif::read_fields(source);
        pixmarl::exif::field_texts(fields);
    } catch (const pixmarl::exif::ReadError&) {
        // Damaged data is reported, which is all that is asked.
    }
    pixmarl::exif::read_orientation(source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    if (const auto payload = pixmarl::find_exif_payload(file)) {
        read_payload(file.subspan(payload->start, payload->length));
    }
    read_payload(file);
    return 0;
}
