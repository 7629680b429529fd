// resize: Lanczos3 to the request's target size, saved in the source's own format.
#include "pixmarl/transforms.hpp"

namespace pixmarl {

OutputFile resize_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                     const ResizeSpec& spec, std::optional<std::uint8_t> quality) {
    Image image = resize_by_spec(open_image(source), spec);
    return save_like_source(image, source, out_dir, quality);
}

}  // namespace pixmarl
