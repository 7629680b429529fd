/*
 * Turns a requested image's byte size into either an allocation or an error, against a limit
 * worked out from physical memory on first use and then kept.
 */
#include "format/image_limits.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace pixmarl {

std::uint64_t created_image_limit_bytes() {
    static const std::uint64_t limit = [] {
        constexpr std::uint64_t kCap = 4ull << 30;
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page_size = ::sysconf(_SC_PAGESIZE);
        // sysconf gives -1 when it cannot tell, which leaves the cap alone. With 8 GiB of memory
        // the limit is 2 GiB; from 16 GiB up the cap decides.
        if (pages <= 0 || page_size <= 0) return kCap;
        return std::min(kCap, std::uint64_t(pages) * std::uint64_t(page_size) / 4);
    }();
    return limit;
}

Error image_too_large_error(std::uint64_t width, std::uint64_t height) {
    return Error("图片尺寸过大: " + std::to_string(width) + "x" + std::to_string(height));
}

void check_created_bytes(std::uint64_t bytes, std::uint64_t width, std::uint64_t height) {
    if (bytes > created_image_limit_bytes()) throw image_too_large_error(width, height);
}

Image new_created_image(std::uint32_t width, std::uint32_t height, PixelType type) {
    const std::uint64_t bytes = image_byte_size(width, height, type);
    // 0 also means the byte count overflowed, and would pass the check below; with a zero side it
    // is a true size and gives an empty image.
    if (bytes == 0 && width != 0 && height != 0) throw image_too_large_error(width, height);
    check_created_bytes(bytes, width, height);
    return Image(width, height, type);
}

}  // namespace pixmarl
