// resize: Lanczos3 to the request's target size, saved in the source's own format.
#include "pixmarl/transforms.hpp"

namespace pixmarl {

void resize_into(const std::filesystem::path& source, const ResizeSpec& spec,
                 std::optional<std::uint8_t> quality, OutputWriter& out) {
    write_like_source(resize_by_spec(open_image(source), spec), source, quality, out);
}

OutputFile resize_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                     const ResizeSpec& spec, std::optional<std::uint8_t> quality) {
    return write_one_file(out_dir,
                          [&](OutputWriter& out) { resize_into(source, spec, quality, out); });
}

}  // namespace pixmarl
