// Images merged into one PDF: JPEG files embedded as they are, everything else decoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "pixmarl/names.hpp"

namespace pixmarl {

// native: every page takes its image's size; otherwise A4 pages.
OutputFile write_images_pdf(const std::vector<std::filesystem::path>& paths,
                            const std::filesystem::path& out_dir, bool native);

}  // namespace pixmarl
