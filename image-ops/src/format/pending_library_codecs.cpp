// Codecs that are being written; each moves into its own file.
#include "format/codec.hpp"

namespace pixmarl::codec {

#define PIXMARL_PENDING throw Error("codec not built yet")
Image decode_gif(io::InputFile&) { PIXMARL_PENDING; }
Size gif_size(io::InputFile&) { PIXMARL_PENDING; }
void encode_gif(const Image&, io::ByteSink&) { PIXMARL_PENDING; }
Image decode_tiff(io::InputFile&) { PIXMARL_PENDING; }
Size tiff_size(io::InputFile&) { PIXMARL_PENDING; }
void encode_tiff(const Image&, io::ByteSink&) { PIXMARL_PENDING; }

}  // namespace pixmarl::codec
