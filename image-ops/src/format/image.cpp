#include "pixmarl/image.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "pixmarl/error.hpp"

namespace pixmarl {
namespace {

constexpr std::uint64_t kHugePage = 2u << 20;

// Large pixel buffers are aligned to 2 MiB and marked for transparent huge pages. A fresh
// photo-sized buffer touched 4 KiB page by page can cost more in page faults than the decoding
// that fills it.
std::uint8_t* allocate_pixels(std::uint64_t size) {
    if (size < kHugePage) return static_cast<std::uint8_t*>(std::malloc(size));
    const std::uint64_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* pixels = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
    if (pixels != nullptr) ::madvise(pixels, rounded, MADV_HUGEPAGE);  // a hint; may be refused
#endif
    return static_cast<std::uint8_t*>(pixels);
}

}  // namespace

void Image::FreePixels::operator()(std::uint8_t* pixels) const noexcept {
    std::free(pixels);
}

std::string_view pixel_type_name(PixelType type) {
    switch (type) {
        case PixelType::L8:
            return "L8";
        case PixelType::La8:
            return "La8";
        case PixelType::Rgb8:
            return "Rgb8";
        case PixelType::Rgba8:
            return "Rgba8";
        case PixelType::L16:
            return "L16";
        case PixelType::La16:
            return "La16";
        case PixelType::Rgb16:
            return "Rgb16";
        case PixelType::Rgba16:
            return "Rgba16";
        case PixelType::Rgb32F:
            return "Rgb32F";
        case PixelType::Rgba32F:
            return "Rgba32F";
    }
    return "Unknown";
}

std::uint64_t image_byte_size(std::uint32_t width, std::uint32_t height, PixelType type) {
    // width × height < 2^64 always; times at most 16 bytes it may overflow.
    std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels > std::numeric_limits<std::uint64_t>::max() / pixel_bytes(type)) return 0;
    return pixels * pixel_bytes(type);
}

Image::Image(std::uint32_t width, std::uint32_t height, PixelType type)
    : width_(width), height_(height), type_(type) {
    std::uint64_t size = image_byte_size(width, height, type);
    if ((size == 0 && width != 0 && height != 0) ||
        size > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
        throw Error("图片尺寸过大: " + std::to_string(width) + "x" + std::to_string(height));
    }
    if (size == 0) return;
    data_.reset(allocate_pixels(size));
    // The limits were checked before (new_decoded_image, new_created_image): a refusal now is
    // memory running out, not a picture too large.
    if (!data_) throw std::bad_alloc();
}

Image Image::zeroed(std::uint32_t width, std::uint32_t height, PixelType type) {
    Image image(width, height, type);
    if (image.byte_size() > 0) std::memset(image.data(), 0, image.byte_size());
    return image;
}

Image Image::clone() const {
    Image copy(width_, height_, type_);
    if (byte_size() > 0) std::memcpy(copy.data(), data(), byte_size());
    return copy;
}

}  // namespace pixmarl
