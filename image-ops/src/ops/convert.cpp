// convert: decode, optionally resize, and write in the requested format.
#include "pixmarl/transforms.hpp"

namespace pixmarl {

// The output format and quality come from params, not from the source as in crop and flip. Any
// resize runs on the decoded pixels before encoding; without one, the decoded image is written at
// its own size.
void convert_into(const std::filesystem::path& source, const ConvertParams& params,
                  OutputWriter& out) {
    Image image = open_image(source);
    if (params.resize) image = resize_by_spec(std::move(image), *params.resize);
    out.write_image(image, file_stem_or_default(source), params.format, params.quality);
}

OutputFile convert_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                      const ConvertParams& params) {
    return write_one_file(out_dir, [&](OutputWriter& out) { convert_into(source, params, out); });
}

}  // namespace pixmarl
