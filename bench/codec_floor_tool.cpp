// The least work any JPEG-to-smaller-JPEG convert must do, with libjpeg-turbo alone and in one
// process: decode each input in full to RGB, and encode a picture of the output's size (read
// from a prepared PPM) with our output settings: quality 85, no chroma subsampling, standard
// Huffman tables. bench/compare-convert.sh times it as the codec floor.
// Usage: codec_floor_tool OUT_DIR INPUT.jpg PICTURE.ppm [INPUT.jpg PICTURE.ppm ...]
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "codec_floor_tool: %s\n", what.c_str());
    std::exit(1);
}

// libjpeg's default error handler prints and exits, which is all a benchmark needs.
std::size_t decode(const char* path, std::vector<unsigned char>& pixels) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) fail(std::string("cannot open ") + path);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t{cinfo.output_width} * 3;
    pixels.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return pixels.size();
}

// A binary PPM with maxval 255, as ImageMagick writes it.
void read_ppm(const char* path, std::vector<unsigned char>& pixels, unsigned& width,
              unsigned& height) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) fail(std::string("cannot open ") + path);
    unsigned maxval = 0;
    if (std::fscanf(f, "P6 %u %u %u", &width, &height, &maxval) != 3 || maxval != 255 ||
        std::fgetc(f) == EOF) {
        fail(std::string("not an 8-bit binary PPM: ") + path);
    }
    pixels.resize(std::size_t{width} * height * 3);
    if (std::fread(pixels.data(), 1, pixels.size(), f) != pixels.size()) {
        fail(std::string("short PPM: ") + path);
    }
    std::fclose(f);
}

void encode(const std::vector<unsigned char>& pixels, unsigned width, unsigned height,
            const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (!f) fail("cannot create " + path);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    cinfo.optimize_coding = FALSE;
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = std::size_t{width} * 3;
    while (cinfo.next_scanline < height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (std::fclose(f) != 0) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: %s OUT_DIR INPUT.jpg PICTURE.ppm [...]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out_dir = argv[1];
    std::vector<unsigned char> decoded;
    std::vector<unsigned char> picture;
    for (int i = 2; i < argc; i += 2) {
        decode(argv[i], decoded);
        unsigned width = 0, height = 0;
        read_ppm(argv[i + 1], picture, width, height);
        encode(picture, width, height,
               out_dir / (std::filesystem::path(argv[i]).stem().string() + ".jpg"));
    }
    return 0;
}
