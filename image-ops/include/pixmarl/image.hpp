// The decoded pixel image: a width, a height, one of ten pixel types and one contiguous,
// tightly packed buffer of rows from the top. Images are move-only; copies are explicit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace pixmarl {

enum class PixelType : std::uint8_t {
    L8,
    La8,
    Rgb8,
    Rgba8,
    L16,
    La16,
    Rgb16,
    Rgba16,
    Rgb32F,
    Rgba32F,
};

// The short names codec messages use: "L8", "La8", … "Rgba32F".
std::string_view pixel_type_name(PixelType type);

constexpr unsigned channel_count(PixelType type) {
    switch (type) {
        case PixelType::L8:
        case PixelType::L16: return 1;
        case PixelType::La8:
        case PixelType::La16: return 2;
        case PixelType::Rgb8:
        case PixelType::Rgb16:
        case PixelType::Rgb32F: return 3;
        default: return 4;
    }
}

// Bytes of one channel: 1, 2 or 4.
constexpr unsigned channel_bytes(PixelType type) {
    switch (type) {
        case PixelType::L8:
        case PixelType::La8:
        case PixelType::Rgb8:
        case PixelType::Rgba8: return 1;
        case PixelType::Rgb32F:
        case PixelType::Rgba32F: return 4;
        default: return 2;
    }
}

constexpr unsigned pixel_bytes(PixelType type) { return channel_count(type) * channel_bytes(type); }
constexpr bool has_alpha(PixelType type) { return channel_count(type) % 2 == 0; }
constexpr bool is_float(PixelType type) { return channel_bytes(type) == 4; }
constexpr bool is_grey(PixelType type) { return channel_count(type) <= 2; }

// Bytes needed for a width × height image of `type`, or 0 when the product overflows 64 bits.
std::uint64_t image_byte_size(std::uint32_t width, std::uint32_t height, PixelType type);

class Image {
public:
    // An empty 0 × 0 image.
    Image() = default;

    // Allocates width × height pixels of `type`, uninitialised. An image that cannot be held
    // in memory fails with an Error instead of ending the program.
    Image(std::uint32_t width, std::uint32_t height, PixelType type);

    // Like the constructor, with every byte set to 0.
    static Image zeroed(std::uint32_t width, std::uint32_t height, PixelType type);

    Image(Image&&) noexcept = default;
    Image& operator=(Image&&) noexcept = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    Image clone() const;

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    PixelType type() const { return type_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    std::size_t row_bytes() const { return std::size_t{width_} * pixel_bytes(type_); }
    std::size_t byte_size() const { return row_bytes() * height_; }

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::uint8_t* row(std::uint32_t y) { return data_.get() + y * row_bytes(); }
    const std::uint8_t* row(std::uint32_t y) const { return data_.get() + y * row_bytes(); }

    // A row viewed as channel values (std::uint8_t, std::uint16_t or float, matching the type).
    template <typename T>
    T* row_as(std::uint32_t y) {
        return reinterpret_cast<T*>(row(y));
    }
    template <typename T>
    const T* row_as(std::uint32_t y) const {
        return reinterpret_cast<const T*>(row(y));
    }

private:
    struct FreePixels {
        void operator()(std::uint8_t* pixels) const noexcept;
    };

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    PixelType type_ = PixelType::Rgba8;
    std::unique_ptr<std::uint8_t[], FreePixels> data_;
};

// The one place where pixel types change. Channel depth: 8 → 16 bits multiplies by 257,
// 16 → 8 bits rounds value / 257, floats map 0.0..1.0 onto the integer range (clamped and
// rounded) and back. Colour → grey uses the Rec. 709 luma weights; grey → colour repeats the
// grey value; a missing alpha becomes opaque, a dropped alpha is simply discarded (use
// flatten_on_white to composite instead).
Image convert_pixels(const Image& image, PixelType target);

// `image` itself when it already has `target`, else convert_pixels.
Image to_pixel_type(Image image, PixelType target);

}  // namespace pixmarl
