// Any bytes, as an image file whose EXIF payload is located and read, and as a payload handed to
// the reader directly (containers nested in payloads included): nothing may crash, hang or
// allocate beyond a small multiple of the input. The heap in use while one input is read is
// counted through the sanitizer's allocation hooks, and an input that needs more than the
// bound below stops the run like a crash.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "exif/locate.hpp"
#include "exif/reader.hpp"
#include "exif/texts.hpp"
#include "pixmarl/exif.hpp"

namespace {

// The reader may spend four times the data's length plus 64 KiB on entries and values; their
// fields and texts take a few times that. Anything above this is a fault.
constexpr std::size_t kHeapFactor = 64;
constexpr std::size_t kHeapSlack = 4u << 20;

struct HeapCount {
    bool on = false;
    std::size_t live = 0;
    std::size_t peak = 0;
};
HeapCount heap;

void on_malloc(const volatile void*, std::size_t size) {
    if (!heap.on) return;
    heap.live += size;
    heap.peak = std::max(heap.peak, heap.live);
}

void on_free(const volatile void* ptr) {
    if (!heap.on || ptr == nullptr) return;
    // Blocks from before the count started only lower the count, never below zero.
    const std::size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(ptr));
    heap.live -= std::min(heap.live, size);
}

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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    heap = HeapCount{true, 0, 0};
    if (const auto payload = pixmarl::find_exif_payload(file)) {
        read_payload(file.subspan(payload->start, payload->length));
    }
    read_payload(file);
    heap.on = false;
    if (heap.peak > kHeapFactor * size + kHeapSlack) {
        std::fprintf(stderr, "EXIF reading of %zu bytes held %zu bytes of heap at once\n", size,
                     heap.peak);
        std::abort();
    }
    return 0;
}
