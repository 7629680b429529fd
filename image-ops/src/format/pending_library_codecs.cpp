// Codecs that are being written; each moves into its own file.
#include "format/codec.hpp"

namespace pixmarl::codec {

#define PIXMARL_PENDING throw Error("codec not built yet")
Image decode_gif(io::InputFile&) { PIXMARL_PENDING; }
Size gif_size(io::InputFile&) { PIXMARL_PENDING; }
void encode_gif(const Image&, io::ByteSink&) { PIXMARL_PENDING; }

}  // namespace pixmarl::codec
