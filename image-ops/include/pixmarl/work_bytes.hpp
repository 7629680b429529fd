// How much memory working on one file takes at its peak, by operation, from the file's header
// alone: the image it decodes (in the pixel type it decodes to), the images made from it, the
// encoder's own memory and its output, and copies of the file it keeps. The file itself, read
// whole once, is reading_bytes. Later files of a job are made
// ahead only while these estimates fit in a budget. Every sum saturates: a header claiming an
// absurd size gives the largest value, and the file then goes alone, never a small one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "pixmarl/batch.hpp"
#include "pixmarl/image.hpp"
#include "pixmarl/transforms.hpp"
#include "pixmarl/watermark.hpp"

namespace pixmarl {

// A source as its header shows it.
struct SourceShape {
    std::string format;  // as probe_image names it
    std::uint64_t file_bytes = 0;
    std::uint32_t width = 0;  // as the picture is seen
    std::uint32_t height = 0;
    PixelType pixels = PixelType::Rgba16;  // what it decodes to, or the widest it may
    bool progressive = true;  // a JPEG whose decoder holds all its coefficients (or may)
    bool turned = false;      // stored sideways: EXIF orientation 5 to 8 (turned into a copy)
};

// Probes the source (reading its header only); fails as probe_image fails.
SourceShape source_shape(const std::filesystem::path& source);

// What reading the source once holds (io::ReadRecord): the whole file; the largest value for
// a file too large to hold, which is then made alone, at its turn.
std::uint64_t reading_bytes(const SourceShape& source);

// a + b, the largest value when it would overflow.
std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b);

std::uint64_t convert_work_bytes(const SourceShape& source, const ConvertParams& params);
std::uint64_t compress_work_bytes(const SourceShape& source, const CompressParams& params);
std::uint64_t resize_work_bytes(const SourceShape& source, const ResizeSpec& spec);
std::uint64_t rotate_work_bytes(const SourceShape& source);
std::uint64_t flip_work_bytes(const SourceShape& source);
std::uint64_t crop_work_bytes(const SourceShape& source, std::uint32_t x, std::uint32_t y,
                              std::uint32_t width, std::uint32_t height);
std::uint64_t exif_strip_work_bytes(const SourceShape& source);
// `logo`: the logo's shape, absent when it does not probe (the estimate is then the largest).
std::uint64_t watermark_work_bytes(const SourceShape& source,
                                   const std::optional<TextWatermark>& text,
                                   const std::optional<LogoWatermark>& logo,
                                   const std::optional<SourceShape>& logo_shape);
std::uint64_t split_work_bytes(const SourceShape& source, bool by_count, std::uint32_t value);
std::uint64_t grid_cut_work_bytes(const SourceShape& source);
// One image of a batch, with the batch's own watermark text (already trimmed, or none).
std::uint64_t batch_image_work_bytes(const SourceShape& source, const BatchParams& params,
                                     const std::optional<TextWatermark>& watermark);
// One page of a PDF beside its file read whole: nothing more, or the image decoded, flattened
// and compressed.
std::uint64_t pdf_page_work_bytes(const SourceShape& source);
// One source of a stitch, decoded.
std::uint64_t stitch_source_work_bytes(const SourceShape& source);

}  // namespace pixmarl
