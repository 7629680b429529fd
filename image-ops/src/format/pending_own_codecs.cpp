// Codecs that are being written; each moves into its own file.
#include "format/codec.hpp"

namespace pixmarl::codec {

#define PIXMARL_PENDING throw Error("codec not built yet")
Image decode_bmp(io::InputFile&) { PIXMARL_PENDING; }
Size bmp_size(io::InputFile&) { PIXMARL_PENDING; }
void encode_bmp(const Image&, io::ByteSink&) { PIXMARL_PENDING; }
Image decode_ico(io::InputFile&) { PIXMARL_PENDING; }
Size ico_size(io::InputFile&) { PIXMARL_PENDING; }
Image decode_tga(io::InputFile&) { PIXMARL_PENDING; }
Image decode_pnm(io::InputFile&) { PIXMARL_PENDING; }
Size pnm_size(io::InputFile&) { PIXMARL_PENDING; }

}  // namespace pixmarl::codec
