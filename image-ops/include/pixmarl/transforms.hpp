// The per-file transforms: convert, compress, resize, rotate, crop, flip and stripping EXIF.
// Each reads one source file and writes one new file into the output folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "pixmarl/format.hpp"
#include "pixmarl/names.hpp"
#include "pixmarl/output_writer.hpp"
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

// Each operation in two forms: writing its file into `out_dir` and answering its record, or
// writing it into an OutputWriter (`…_into`), which a job uses to make files ahead.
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

// exifStrip: the image re-encoded in the source's format, with no metadata.
OutputFile strip_exif(const std::filesystem::path& path, const std::filesystem::path& out_dir,
                      std::optional<std::uint8_t> quality);

void convert_into(const std::filesystem::path& source, const ConvertParams& params,
                  OutputWriter& out);
void compress_into(const std::filesystem::path& source, const CompressParams& params,
                   OutputWriter& out);
void resize_into(const std::filesystem::path& source, const ResizeSpec& spec,
                 std::optional<std::uint8_t> quality, OutputWriter& out);
void rotate_into(const std::filesystem::path& source, std::uint32_t degrees,
                 std::optional<std::uint8_t> quality, OutputWriter& out);
void crop_into(const std::filesystem::path& source, std::uint32_t x, std::uint32_t y,
               std::uint32_t width, std::uint32_t height, std::optional<std::uint8_t> quality,
               OutputWriter& out);
void flip_into(const std::filesystem::path& source, bool horizontal,
               std::optional<std::uint8_t> quality, OutputWriter& out);
void strip_exif_into(const std::filesystem::path& path, std::optional<std::uint8_t> quality,
                     OutputWriter& out);

}  // namespace pixmarl
