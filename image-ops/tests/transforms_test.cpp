/*
 * Exercises the operations that read an image file, change or re-encode it, and save the result in
 * a folder under a name not yet taken. Each test writes its source into a temporary folder, runs
 * an operation, then judges the returned name, size and note, with ImageMagick or a fresh decode
 * checking the pixels. Many tests write beside the source, so the suffixes -2 and -3 they expect
 * depend on which files exist already and on the order of calls. Failing inputs are compared by
 * exact message, which also shows which check runs first.
 */
#include "pixmarl/transforms.hpp"

#include "test_support.hpp"
#include "util/file_reads.hpp"

namespace pixmarl {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Returns the path it was given, so a test can create its source and name it in one statement.
// Without a quality the choice is left to save_image; the compression tests pass one to control
// how large the source is.
fs::path write_image(const fs::path& path, const Image& image, OutFormat format,
                     std::optional<std::uint8_t> quality = std::nullopt) {
    save_image(image, path, format, quality);
    return path;
}

// Transparent on the left half, opaque red on the right half.
Image half_transparent(std::uint32_t w, std::uint32_t h) {
    Image image = test::make_solid_image(w, h, PixelType::Rgba8, {255, 0, 0, 255});
    for (std::uint32_t y = 0; y < h; ++y) {
        // Just the alpha byte is cleared, so the hidden pixels stay red. If alpha were dropped
        // instead of blended, the left half would turn out red and not white. For an odd width the
        // middle column stays opaque.
        for (std::uint32_t x = 0; x < w / 2; ++x) image.row(y)[x * 4 + 3] = 0;
    }
    return image;
}

// Pixel (x, y) of `image` as raw bytes.
std::vector<std::uint8_t> pixel_bytes_at(const Image& image, std::uint32_t x, std::uint32_t y) {
    // The offset is counted in bytes through the type's pixel size, so one helper serves 8-bit and
    // 16-bit layouts alike. The caller must keep x and y inside the image.
    const std::uint8_t* p = image.row(y) + std::size_t{x} * pixel_bytes(image.type());
    // Two pointers in braces select the vector's range constructor, so the pixel is copied and
    // remains valid after the image is gone.
    return {p, p + pixel_bytes(image.type())};
}

TEST(ConvertOp, WritesTheRequestedFormatUnderTheSourceStem) {
    TempDir dir;
    const fs::path src = write_image(dir / "photo.png", half_transparent(40, 30), OutFormat::Png);
    const fs::path out = dir / "out";
    fs::create_directory(out);

    // With no quality given, the conversion to JPEG must come out at 85, which the identify call
    // below reads back from the file.
    OutputFile jpg = convert_op(src, out, {OutFormat::Jpg, std::nullopt, std::nullopt});
    EXPECT_EQ(jpg.name, "photo.jpg");
    EXPECT_EQ(jpg.bytes, fs::file_size(out / "photo.jpg"));
    EXPECT_FALSE(jpg.note);
    EXPECT_EQ(test::identify(jpg.path, "%m %wx%h %[channels] %Q"), "JPEG 40x30 srgb 85");
    // Transparent areas land on white.
    Image decoded = open_image(jpg.path);
    // Green tells the halves apart: 0 in red, 255 in white. Both sample points lie at least 17
    // pixels from the edge at x = 20, and the margin of 5 absorbs JPEG loss.
    EXPECT_GE(test::channel_at(decoded, 2, 15, 1), 250);
    EXPECT_LE(test::channel_at(decoded, 37, 15, 1), 5);

    // The name photo.webp is still free although photo.jpg exists, since the extension is part of
    // the name that must be unique. Unlike JPEG, WebP keeps the alpha channel.
    OutputFile webp = convert_op(src, out, {OutFormat::WebP, 60, std::nullopt});
    EXPECT_EQ(webp.name, "photo.webp");
    EXPECT_EQ(test::identify(webp.path, "%m %[channels]"), "WEBP srgba");
    EXPECT_EQ(test::channel_at(open_image(webp.path), 2, 15, 3), 0);

    // The same request again takes the next free name.
    OutputFile again = convert_op(src, out, {OutFormat::Jpg, 40, std::nullopt});
    EXPECT_EQ(again.name, "photo-2.jpg");
    EXPECT_EQ(test::identify(again.path, "%Q"), "40");
}

TEST(ConvertOp, ResizesBeforeSaving) {
    TempDir dir;
    const fs::path src = write_image(
        dir / "wide.png", test::make_test_image(400, 300, PixelType::Rgb16), OutFormat::Png);
    // The longest side goes from 400 to 100, so 300 becomes 75, and the 16-bit depth must survive
    // the resize. The output folder already holds the source wide.png, hence the suffix in the
    // name.
    OutputFile out = convert_op(
        src, dir.path(), {OutFormat::Png, std::nullopt, ResizeSpec{ResizeMode::MaxSide, 100}});
    EXPECT_EQ(out.name, "wide-2.png");
    EXPECT_EQ(test::identify(out.path, "%wx%h %z"), "100x75 16");
    // No change asked: the decoded image is written as it is.
    OutputFile same = convert_op(
        src, dir.path(), {OutFormat::Png, std::nullopt, ResizeSpec{ResizeMode::MaxSide, 1000}});
    // The limit of 1000 is above the longest side of 400 and must not enlarge the image.
    EXPECT_EQ(test::identify(same.path, "%wx%h"), "400x300");
}

TEST(ConvertOp, DecodingFailureNamesThePath) {
    TempDir dir;
    test::write_text(dir / "broken.png", "not an image");
    // Conversion reports a decoding failure for unreadable content, where compression, which
    // probes first, reports an unrecognised format.
    EXPECT_EQ(test::error_message([&] {
                  convert_op(dir / "broken.png", dir.path(), {OutFormat::Jpg, {}, {}});
              }),
              "图片解码失败: " + (dir / "broken.png").string());
}

TEST(CompressOp, SmallerReEncodingIsKept) {
    TempDir dir;
    const fs::path src = write_image(
        dir / "photo.jpeg", test::make_test_image(300, 200, PixelType::Rgb8), OutFormat::Jpg, 100);
    // No quality is given, so the default of 75 applies and undercuts the source's 100. The source
    // ends in .jpeg, which leaves photo.jpg free in the same folder.
    OutputFile out = compress_op(src, dir.path(), {std::nullopt, false});
    EXPECT_EQ(out.name, "photo.jpg");
    EXPECT_FALSE(out.note);
    EXPECT_LT(out.bytes, fs::file_size(src));
    EXPECT_EQ(test::identify(out.path, "%m %Q"), "JPEG 75");
}

TEST(CompressOp, LargerReEncodingIsReplacedByACopyOfTheSource) {
    TempDir dir;
    const fs::path src = write_image(
        dir / "photo.jpeg", test::make_test_image(300, 200, PixelType::Rgb8), OutFormat::Jpg, 30);
    // Going from quality 30 up to 90 makes the file grow, so the source bytes are returned with a
    // note. The copy still gets the normal extension .jpg.
    OutputFile out = compress_op(src, dir.path(), {90, false});
    EXPECT_EQ(out.name, "photo.jpg");
    EXPECT_EQ(out.note, kCompressCopiedNote);
    EXPECT_EQ(test::read_bytes(out.path), test::read_bytes(src));
    // The rejected re-encoding must not remain in the folder beside the copy.
    EXPECT_EQ(test::list_folder(dir.path()), (std::vector<std::string>{"photo.jpeg", "photo.jpg"}));
}

// A file too large to hold in memory is judged from the one file opened, never held.
TEST(CompressOp, AFileTooLargeToHoldIsReadFromTheFile) {
    TempDir dir;
    const fs::path src = write_image(
        dir / "tail.jpg", test::make_test_image(320, 240, PixelType::Rgb8), OutFormat::Jpg, 95);
    // Growing the file appends padding behind the JPEG data and takes it past the whole-read
    // limit, while the picture stays decodable. The padding also makes the new encoding smaller by
    // far, so no copy note is expected.
    fs::resize_file(src, io::ReadRecord::kWholeReadLimit + 4096);
    fs::create_directory(dir / "out");
    OutputFile out = compress_op(src, dir / "out", {50, false});
    EXPECT_FALSE(out.note);
    EXPECT_EQ(test::identify(out.path, "%m %w %h %Q"), "JPEG 320 240 50");
}

TEST(CompressOp, PngDownsizeIsReturnedWhateverItsSize) {
    TempDir dir;
    const fs::path src = write_image(
        dir / "big.png", test::make_test_image(2400, 1800, PixelType::Rgba8), OutFormat::Png);
    // The side of 2400 exceeds the downsizing limit of 1920; the factor 0.8 turns 1800 into 1440.
    OutputFile out = compress_op(src, dir.path(), {std::nullopt, true});
    EXPECT_EQ(out.name, "big-2.png");
    EXPECT_FALSE(out.note);
    EXPECT_EQ(test::identify(out.path, "%m %wx%h"), "PNG 1920x1440");
}

TEST(CompressOp, PngThatIsNotSmallerIsCopied) {
    TempDir dir;
    // Our own encoder wrote it, so re-encoding gives the same length: not smaller.
    const fs::path src = write_image(
        dir / "small.png", test::make_test_image(1000, 800, PixelType::Rgb8), OutFormat::Png);
    // At 1000x800 the image is already under the 1920 limit, so asking for downsizing changes
    // nothing and both rounds end in a copy. The quality of 50 does not make the PNG smaller
    // either.
    for (bool downsize : {true, false}) {
        OutputFile out = compress_op(src, dir.path(), {50, downsize});
        EXPECT_EQ(out.note, kCompressCopiedNote);
        EXPECT_EQ(test::read_bytes(out.path), test::read_bytes(src));
    }
    // Two runs give two copies, neither overwriting the other. The hyphen sorts before the dot,
    // which puts small.png last.
    EXPECT_EQ(test::list_folder(dir.path()),
              (std::vector<std::string>{"small-2.png", "small-3.png", "small.png"}));
}

TEST(CompressOp, ProbingComesFirst) {
    TempDir dir;
    test::write_text(dir / "notes.png", "plain text");
    // The content decides here, not the .png extension. A file that cannot be read at all gets a
    // different message, so the two causes stay distinguishable.
    EXPECT_EQ(test::error_message([&] { compress_op(dir / "notes.png", dir.path(), {}); }),
              "无法识别的图片格式: " + (dir / "notes.png").string());
    EXPECT_EQ(test::error_message([&] { compress_op(dir / "missing.png", dir.path(), {}); }),
              "无法读取文件: " + (dir / "missing.png").string());
}

TEST(CompressOp, TiffAndGifAreRefusedBeforeDecoding) {
    TempDir dir;
    const Image image = test::make_test_image(20, 10, PixelType::Rgb8);
    const fs::path tiff = write_image(dir / "scan.tif", image, OutFormat::Tiff);
    // A GIF whose image data is gone: the header still probes, the pixels cannot be decoded.
    std::vector<std::uint8_t> gif = encode_image(image, OutFormat::Gif, std::nullopt);
    // Thirteen bytes are the 6-byte GIF signature and version plus the 7-byte screen descriptor,
    // enough to tell format and size. Were decoding tried first, the error would be a decoding
    // failure and not the refusal expected below.
    gif.resize(13);
    test::write_bytes(dir / "cut.gif", gif);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    EXPECT_EQ(test::error_message([&] { compress_op(tiff, out, {}); }),
              "Tiff 不支持压缩瘦身，请使用「格式转换」转成 png/jpg/webp");
    EXPECT_EQ(test::error_message([&] { compress_op(dir / "cut.gif", out, {}); }),
              "Gif 不支持压缩瘦身，请使用「格式转换」转成 png/jpg/webp");
    // A format that is read but never written is no output format.
    test::write_text(dir / "grey.pgm", "P5 2 2 255\n\x10\x20\x30\x40");
    EXPECT_EQ(test::error_message([&] { compress_op(dir / "grey.pgm", out, {}); }),
              "不支持的图片格式: img");
    // None of the three refusals may leave a file behind.
    EXPECT_TRUE(test::list_folder(out).empty());
}

TEST(CompressOp, BmpAndWebPKeepTheirFormat) {
    TempDir dir;
    const Image image = test::make_test_image(120, 80, PixelType::Rgb8);
    // Our own BMP re-encodes to the same length: not smaller, so the source is copied.
    const fs::path bmp = write_image(dir / "pic.bmp", image, OutFormat::Bmp);
    OutputFile copied = compress_op(bmp, dir.path(), {10, false});
    EXPECT_EQ(copied.name, "pic-2.bmp");
    EXPECT_EQ(copied.note, kCompressCopiedNote);
    EXPECT_EQ(test::read_bytes(copied.path), test::read_bytes(bmp));
    // A 32-bit BMP loses its unused alpha bytes: smaller, kept, without a quality.
    test::magick_convert(test::quoted(bmp) + " -alpha on -define bmp:format=bmp4 " +
                         test::shell_quote("bmp:" + (dir / "wide.bmp").string()));
    OutputFile smaller = compress_op(dir / "wide.bmp", dir.path(), {10, false});
    EXPECT_FALSE(smaller.note);
    // For 120x80 pixels, four bytes each make 38400 bytes and three make 28800, so the gain comes
    // from the layout alone. The quality of 10 has no bearing on it.
    EXPECT_LT(smaller.bytes, fs::file_size(dir / "wide.bmp"));
    EXPECT_EQ(test::identify(smaller.path, "%m %wx%h"), "BMP3 120x80");
    // A WebP at full quality shrinks at the default 75.
    const fs::path webp = write_image(dir / "pic.webp", image, OutFormat::WebP, 100);
    OutputFile webp_out = compress_op(webp, dir.path(), {});
    EXPECT_EQ(webp_out.name, "pic-2.webp");
    EXPECT_FALSE(webp_out.note);
    EXPECT_LT(webp_out.bytes, fs::file_size(webp));
    EXPECT_EQ(test::identify(webp_out.path, "%m %wx%h"), "WEBP 120x80");
}

// Every transform on every output format, judged by ImageMagick: the output keeps the format
// its source's content shows (the extension only picks the decoder) and its own channels.
TEST(Transforms, OutputFormatSizeAndChannelsOfEachSourceFormat) {
    struct Source {
        const char* name;
        OutFormat format;
        PixelType type;
        const char* want;  // "%m %[channels]" of every output
    };
    const Source sources[] = {
        {"a.png", OutFormat::Png, PixelType::Rgba8, "PNG srgba"},
        {"b.png", OutFormat::Png, PixelType::L8, "PNG gray"},
        {"c.jpg", OutFormat::Jpg, PixelType::Rgb8, "JPEG srgb"},
        {"d.webp", OutFormat::WebP, PixelType::Rgba8, "WEBP srgba"},
        {"e.bmp", OutFormat::Bmp, PixelType::Rgb8, "BMP3 srgb"},
        {"f.tiff", OutFormat::Tiff, PixelType::Rgb8, "TIFF srgb"},
        {"g.gif", OutFormat::Gif, PixelType::Rgb8, "GIF srgb"},
    };
    for (const Source& s : sources) {
        // A new folder for each source restarts the numbering, so the expected suffixes below
        // depend on the five calls for this source alone.
        TempDir dir;
        const fs::path src =
            write_image(dir / s.name, test::make_test_image(40, 30, s.type), s.format);
        const fs::path out = dir / "out";
        fs::create_directory(out);
        // Braced initialisers run from left to right, so the calls create their files in the order
        // listed, which the numbering check relies on. Force ignores the aspect ratio, a quarter
        // turn swaps the sides, and the crop from x = 5 is cut from 100 to 40 - 5 = 35 columns.
        const std::pair<OutputFile, const char*> results[] = {
            {resize_op(src, out, {ResizeMode::Force, 20, 10}, std::nullopt), "20x10"},
            {rotate_op(src, out, 90, std::nullopt), "30x40"},
            {rotate_op(src, out, 180, std::nullopt), "40x30"},
            {crop_op(src, out, 5, 6, 100, 7, std::nullopt), "35x7"},
            {flip_op(src, out, false, std::nullopt), "40x30"},
        };
        const std::string stem = fs::path(s.name).stem().string();
        const std::string ext(out_format_extension(s.format));
        // The first result takes the plain name and the second the suffix -2, so a.png is followed
        // by a-2.png up to a-5.png.
        int n = 1;
        for (const auto& [file, size] : results) {
            EXPECT_EQ(file.name,
                      n == 1 ? stem + "." + ext : stem + "-" + std::to_string(n) + "." + ext);
            EXPECT_FALSE(file.note);
            EXPECT_EQ(test::identify(file.path, "%m %[channels] %wx%h"),
                      std::string(s.want) + " " + size)
                << s.name << " " << file.name;
            ++n;
        }
    }
}

// Rotations of every pixel layout PNG can hold, checked pixel by pixel.
TEST(RotateOp, QuarterAndHalfTurnsInTheImagesOwnType) {
    TempDir dir;
    for (PixelType type : {PixelType::L8, PixelType::La8, PixelType::Rgb8, PixelType::Rgba8,
                           PixelType::L16, PixelType::Rgba16}) {
        // Unequal sides make a forgotten swap of width and height visible.
        const Image image = test::make_test_image(300, 200, type);
        const fs::path src = write_image(dir / "turn.png", image, OutFormat::Png);
        for (std::uint32_t degrees : {90u, 180u, 270u}) {
            OutputFile out = rotate_op(src, dir.path(), degrees, std::nullopt);
            const Image rotated = open_image(out.path);
            ASSERT_EQ(rotated.type(), type);
            const bool quarter = degrees != 180;
            ASSERT_EQ(rotated.width(), quarter ? 200u : 300u);
            ASSERT_EQ(rotated.height(), quarter ? 300u : 200u);
            for (std::uint32_t y = 0; y < rotated.height(); ++y) {
                for (std::uint32_t x = 0; x < rotated.width(); ++x) {
                    // Maps each output pixel back to its source. For 90 degrees, output (0,0)
                    // comes from source (0,199): the bottom left corner moves to the top left, a
                    // clockwise turn. In quarter turns 199 - y wraps around for y above 199, which
                    // does no harm because both values are replaced below.
                    std::uint32_t sx = 299 - x, sy = 199 - y;  // 180
                    if (degrees == 90) sx = y, sy = 199 - x;
                    if (degrees == 270) sx = 299 - y, sy = x;
                    // ASSERT stops at the first wrong pixel; EXPECT could report up to 60000 of
                    // them for one image.
                    ASSERT_EQ(pixel_bytes_at(rotated, x, y), pixel_bytes_at(image, sx, sy))
                        << pixel_type_name(type) << " " << degrees << " at " << x << "," << y;
                }
            }
            fs::remove(out.path);
        }
        fs::remove(src);
    }
}

TEST(RotateOp, OtherAnglesFailAfterDecoding) {
    TempDir dir;
    const fs::path src =
        write_image(dir / "a.png", test::make_test_image(4, 3, PixelType::Rgb8), OutFormat::Png);
    // 0 and 360 are refused as well and not treated as a turn that changes nothing.
    for (std::uint32_t degrees : {0u, 45u, 360u}) {
        EXPECT_EQ(test::error_message([&] { rotate_op(src, dir.path(), degrees, std::nullopt); }),
                  "仅支持 90/180/270 度旋转，收到: " + std::to_string(degrees));
    }
    // Both the file and the angle are bad here. The decoding message wins, which proves that the
    // angle is checked after the image is read.
    test::write_text(dir / "bad.png", "xx");
    EXPECT_EQ(
        test::error_message([&] { rotate_op(dir / "bad.png", dir.path(), 45, std::nullopt); }),
        "图片解码失败: " + (dir / "bad.png").string());
}

TEST(CropOp, ClipsTheRectangleToTheImage) {
    TempDir dir;
    const Image image = test::make_test_image(640, 480, PixelType::Rgba8);
    const fs::path src = write_image(dir / "pic.PNG", image, OutFormat::Png);
    OutputFile out = crop_op(src, dir.path(), 100, 50, 5000, 5000, std::nullopt);
    // The upper-case extension is replaced by the format's own. Getting the plain name without a
    // suffix relies on a file system that tells pic.PNG from pic.png.
    EXPECT_EQ(out.name, "pic.png");
    const Image cropped = open_image(out.path);
    ASSERT_EQ(cropped.width(), 540u);
    ASSERT_EQ(cropped.height(), 430u);
    // Checks the first pixel, the last and one inside. The last, (539,429), must be source pixel
    // (639,479), the bottom right corner of the original.
    for (auto [x, y] : {std::pair{0u, 0u}, std::pair{539u, 429u}, std::pair{17u, 301u}}) {
        EXPECT_EQ(pixel_bytes_at(cropped, x, y), pixel_bytes_at(image, x + 100, y + 50));
    }
    OutputFile inner = crop_op(src, dir.path(), 10, 20, 30, 40, std::nullopt);
    EXPECT_EQ(test::identify(inner.path, "%wx%h"), "30x40");
}

TEST(CropOp, OriginOutsideAndEmptyRectangles) {
    TempDir dir;
    const fs::path src = write_image(
        dir / "a.png", test::make_test_image(640, 480, PixelType::Rgb8), OutFormat::Png);
    // The last column is 639, so an origin equal to the width is already outside; the same holds
    // for 480 and the height.
    EXPECT_EQ(test::error_message([&] { crop_op(src, dir.path(), 640, 0, 10, 10, std::nullopt); }),
              "裁剪起点 (640,0) 超出图片尺寸 640x480");
    EXPECT_EQ(test::error_message([&] { crop_op(src, dir.path(), 0, 480, 10, 10, std::nullopt); }),
              "裁剪起点 (0,480) 超出图片尺寸 640x480");
    // An empty rectangle is refused by naming the parameter, whatever the format.
    EXPECT_EQ(test::error_message([&] { crop_op(src, dir.path(), 5, 5, 0, 10, std::nullopt); }),
              "裁剪宽度 width 不能为 0");
    const fs::path jpg =
        write_image(dir / "b.jpg", test::make_test_image(64, 48, PixelType::Rgb8), OutFormat::Jpg);
    EXPECT_EQ(test::error_message([&] { crop_op(jpg, dir.path(), 5, 5, 10, 0, std::nullopt); }),
              "裁剪高度 height 不能为 0");
    // The origin is checked first.
    EXPECT_EQ(test::error_message([&] { crop_op(jpg, dir.path(), 64, 0, 0, 0, std::nullopt); }),
              "裁剪起点 (64,0) 超出图片尺寸 64x48");
}

TEST(FlipOp, MirrorsInEitherDirection) {
    TempDir dir;
    // With 31 columns, column 15 must map to itself, while the 20 rows pair off completely. Two
    // 16-bit channels also reveal a mirror that reverses bytes or channels within a pixel.
    const Image image = test::make_test_image(31, 20, PixelType::La16);
    const fs::path src = write_image(dir / "m.png", image, OutFormat::Png);
    for (bool horizontal : {true, false}) {
        const Image flipped = open_image(flip_op(src, dir.path(), horizontal, std::nullopt).path);
        ASSERT_EQ(flipped.type(), PixelType::La16);
        for (std::uint32_t y = 0; y < 20; ++y) {
            for (std::uint32_t x = 0; x < 31; ++x) {
                // Horizontal reverses the columns, x to 30 - x, and the other direction reverses
                // the rows, y to 19 - y.
                ASSERT_EQ(pixel_bytes_at(flipped, x, y),
                          pixel_bytes_at(image, horizontal ? 30 - x : x, horizontal ? y : 19 - y));
            }
        }
    }
}

TEST(ResizeOp, SavesInTheProbedFormatWithQuality92) {
    TempDir dir;
    // A JPEG named .jpeg: decoded by its extension, saved as .jpg.
    const fs::path src = write_image(
        dir / "photo.jpeg", test::make_test_image(300, 200, PixelType::Rgb8), OutFormat::Jpg);
    // Without a quality, resizing saves at 92, not at the 85 of conversion or the 75 of
    // compression. Halving 300 to 150 halves 200 to 100.
    OutputFile out = resize_op(src, dir.path(), {ResizeMode::MaxWidth, 150}, std::nullopt);
    EXPECT_EQ(out.name, "photo.jpg");
    EXPECT_EQ(test::identify(out.path, "%m %wx%h %Q"), "JPEG 150x100 92");
    // An explicit quality replaces the default. The resize above has taken photo.jpg, so this
    // result becomes photo-2.jpg.
    OutputFile flipped = flip_op(src, dir.path(), true, 70);
    EXPECT_EQ(flipped.name, "photo-2.jpg");
    EXPECT_EQ(test::identify(flipped.path, "%Q"), "70");
}

}  // namespace
}  // namespace pixmarl
