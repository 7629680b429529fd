// Images merged into one PDF: JPEG files embedded as they are, everything else decoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pixmarl/names.hpp"

namespace pixmarl {

// native: every page takes its image's size; otherwise A4 pages.
OutputFile write_images_pdf(const std::vector<std::filesystem::path>& paths,
                            const std::filesystem::path& out_dir, bool native);

// The file under construction, in memory until the end.
struct PdfWriter {
    std::vector<std::uint8_t> out;
    std::vector<std::uint64_t> offsets{0, 0};  // object n begins at offsets[n - 1]
};

// Records where object n begins and writes "{n} 0 obj\n".
void pdf_begin_object(PdfWriter& writer, std::uint32_t n);

// "{n} 0 R" for each number.
std::vector<std::string> pdf_object_refs(const std::vector<std::uint32_t>& numbers);

}  // namespace pixmarl
