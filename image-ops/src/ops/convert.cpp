// convert: decode, optionally resize, and write in the requested format.
#include "pixmarl/transforms.hpp"

namespace pixmarl {

OutputFile convert_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                      const ConvertParams& params) {
    Image image = open_image(source);
    if (params.resize) image = resize_by_spec(std::move(image), *params.resize);
    return make_output_file(save_image_unique(image, out_dir, file_stem_or_default(source),
                                              params.format, params.quality));
}

}  // namespace pixmarl
