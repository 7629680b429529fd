// The per-file transforms: convert, compress, resize, rotate, crop and flip. Each reads one
// source file and writes one new file into the output folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "pixmarl/format.hpp"
#include "pixmarl/names.hpp"
#include "pixmarl/resize.hpp"

namespace pixmarl {

struct ConvertParams {
    OutFormat format = OutFormat::Png;
    std::optional<std::uint8_t> quality;  // handed to save_image unchanged
    std::optional<ResizeSpec> resize;     // applied before saving
};

struct CompressParams {
    std::optional<std::uint8_t> quality;  // JPEG and WebP sources; absent means 75
    bool png_downsize = false;            // shrink PNGs beyond 1920 pixels to 1920 first
};

// The note of a compressed file that was copied because re-encoding did not make it smaller.
inline constexpr const char* kCompressCopiedNote = "原文件已是该画质下最优，未做重编码";

OutputFile convert_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                      const ConvertParams& params);
OutputFile compress_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                       const CompressParams& params);
OutputFile resize_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                     const ResizeSpec& spec, std::optional<std::uint8_t> quality);
OutputFile rotate_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                     std::uint32_t degrees, std::optional<std::uint8_t> quality);
OutputFile crop_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                   std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                   std::optional<std::uint8_t> quality);
OutputFile flip_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                   bool horizontal, std::optional<std::uint8_t> quality);

}  // namespace pixmarl
