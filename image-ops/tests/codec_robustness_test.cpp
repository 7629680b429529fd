// Broken and hostile files for the JPEG, WebP, TIFF and GIF decoders: truncated and bit-flipped
// copies of valid files, and headers that claim huge images. Every one must end in the
// decoding or probing message, never in a crash, a hang or a huge allocation (the sanitizer
// build runs these too), and nothing may be printed on the way.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "pixmarl/format.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::TempDir;

struct Sample {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
};

// One valid file of each kind the decoders see, made by us or by ImageMagick.
std::vector<Sample> samples(const std::filesystem::path& dir) {
    const auto src = dir / "src.png";
    save_image(test::make_test_image(48, 32, PixelType::Rgba8), src, OutFormat::Png, {});
    auto ours = [](OutFormat format, PixelType type) {
        return [=](const std::filesystem::path& p) {
            save_image(test::make_test_image(48, 32, type), p, format, 80);
        };
    };
    auto magick = [src](std::string args) {
        return [=](const std::filesystem::path& p) {
            test::magick_convert(test::quoted(src) + " " + args + " " + test::quoted(p));
        };
    };
    return {
        {"a.jpg", ours(OutFormat::Jpg, PixelType::Rgb8)},
        {"grey.jpg", ours(OutFormat::Jpg, PixelType::L8)},
        {"progressive.jpg", magick("-interlace Plane -sampling-factor 2x2")},
        {"a.webp", ours(OutFormat::WebP, PixelType::Rgba8)},
        {"lossless.webp", magick("-define webp:lossless=true")},
        {"a.tiff", ours(OutFormat::Tiff, PixelType::Rgba16)},
        {"tiled.tiff", magick("-define tiff:tile-geometry=16x16 -compress zip")},
        {"cmyk.tiff", magick("-colorspace CMYK -compress none")},
        {"a.gif", ours(OutFormat::Gif, PixelType::Rgb8)},
        {"interlaced.gif", magick("-interlace GIF")},
    };
}

// Everything written to standard error while it lives goes to a file instead; the libraries
// print their warnings there unless told not to.
class StderrCapture {
  public:
    explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() { restore(); }

    std::string finish() {
        restore();
        const auto bytes = test::read_bytes(file_);
        return {bytes.begin(), bytes.end()};
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }

    std::filesystem::path file_;
    int saved_ = -1;
};

void expect_open_fails(const std::filesystem::path& path) {
    EXPECT_EQ(test::error_message([&] { open_image(path); }), "图片解码失败: " + path.string());
}

void expect_open_fails_cleanly(const std::filesystem::path& path) {
    try {
        open_image(path);
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "图片解码失败: " + path.string());
    }
}

// Probing either works or fails with one of its own messages.
void expect_probe_answers(const std::filesystem::path& path) {
    try {
        probe_image(path);
    } catch (const Error& e) {
        const std::string message = e.what();
        EXPECT_TRUE(message == "读取图片尺寸失败" ||
                    message == "无法识别的图片格式: " + path.string())
            << path << ": " << message;
    }
}

// A cut that takes pixel data must fail; only a cut that takes nothing but trailing metadata
// (tags stored after the image data of a TIFF, say) may still open, and then to the very same
// pixels. Padding a damaged image with made-up pixels is the fault this looks for.
TEST(CodecRobustness, TruncatedFilesFailOrLoseNothing) {
    TempDir dir;
    const auto all = samples(dir.path());
    StderrCapture quiet(dir / "stderr.txt");
    for (const Sample& s : all) {
        const auto valid = dir / s.name;
        s.make(valid);
        const Image whole = open_image(valid);
        const auto bytes = test::read_bytes(valid);
        ASSERT_GT(bytes.size(), 64u) << s.name;
        std::vector<std::size_t> cuts = {0, 5, 12, 30};
        for (std::size_t k = 1; k < 8; ++k) cuts.push_back(bytes.size() * k / 8);
        cuts.push_back(bytes.size() - 2);
        for (std::size_t cut : cuts) {
            const auto path = dir / ("cut" + std::to_string(cut) + "-" + s.name);
            test::write_bytes(path, {bytes.begin(), bytes.begin() + cut});
            SCOPED_TRACE(path.string());
            try {
                Image image = open_image(path);
                EXPECT_EQ(test::max_channel_difference(image, whole), 0);
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()), "图片解码失败: " + path.string());
            }
            expect_probe_answers(path);
        }
    }
    EXPECT_EQ(quiet.finish(), "");
}

TEST(CodecRobustness, BitFlippedFilesOpenOrFailCleanly) {
    TempDir dir;
    const auto all = samples(dir.path());
    StderrCapture quiet(dir / "stderr.txt");
    for (const Sample& s : all) {
        const auto valid = dir / s.name;
        s.make(valid);
        const auto bytes = test::read_bytes(valid);
        // Dense in the headers, where a flip changes the most, then spread over the rest.
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 160); i += 3) {
            positions.push_back(i);
        }
        for (std::size_t i = 160; i < bytes.size(); i += bytes.size() / 40 + 1) {
            positions.push_back(i);
        }
        for (std::size_t n = 0; n < positions.size(); ++n) {
            auto copy = bytes;
            copy[positions[n]] ^= static_cast<std::uint8_t>(1u << (n % 8));
            const auto path = dir / ("flip" + std::to_string(positions[n]) + "-" + s.name);
            test::write_bytes(path, copy);
            SCOPED_TRACE(path.string());
            expect_open_fails_cleanly(path);
            expect_probe_answers(path);
            std::filesystem::remove(path);
        }
    }
    EXPECT_EQ(quiet.finish(), "");
}

void put_le16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Width and height from the header, failing to open with no huge allocation.
void expect_huge(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
    ProbeInfo info = probe_image(path);
    EXPECT_EQ(info.width, width) << path;
    EXPECT_EQ(info.height, height) << path;
    expect_open_fails(path);
}

TEST(CodecRobustness, HugeClaimedSizesFailBeforeAllocating) {
    TempDir dir;
    {
        // JPEG: the frame header of a small file says 65500 × 65500 (12 GB of RGB).
        save_image(test::make_test_image(16, 16, PixelType::Rgb8), dir / "j.jpg", OutFormat::Jpg,
                   {});
        auto b = test::read_bytes(dir / "j.jpg");
        for (std::size_t i = 2; i + 9 < b.size(); ++i) {
            if (b[i] == 0xFF && b[i + 1] == 0xC0) {
                b[i + 5] = b[i + 7] = 0xFF;
                b[i + 6] = b[i + 8] = 0xDC;
                break;
            }
        }
        test::write_bytes(dir / "huge.jpg", b);
        expect_huge(dir / "huge.jpg", 65500, 65500);
    }
    {
        // GIF: a logical screen of 65535 × 65535 (17 GB of RGBA).
        save_image(test::make_test_image(16, 16, PixelType::Rgb8), dir / "g.gif", OutFormat::Gif,
                   {});
        auto b = test::read_bytes(dir / "g.gif");
        put_le16(b, 6, 65535);
        put_le16(b, 8, 65535);
        test::write_bytes(dir / "huge.gif", b);
        expect_huge(dir / "huge.gif", 65535, 65535);
    }
    {
        // WebP: a lossless header saying 16383 × 16383 with alpha (1 GiB of RGBA).
        test::magick_convert("-size 8x8 xc:'rgba(10,20,30,0.5)' -define webp:lossless=true " +
                             test::quoted(dir / "w.webp"));
        auto b = test::read_bytes(dir / "w.webp");
        ASSERT_EQ(std::memcmp(&b[12], "VP8L", 4), 0);
        const std::uint32_t bits = 16382u | 16382u << 14 | 1u << 28;
        for (int i = 0; i < 4; ++i) b[21 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        test::write_bytes(dir / "huge.webp", b);
        expect_huge(dir / "huge.webp", 16383, 16383);
    }
    {
        // TIFF: one uncompressed 8-bit strip of 100000 × 100000 in a 150-byte file.
        std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
        const std::uint16_t count = 9;
        b.push_back(count & 0xFF);
        b.push_back(0);
        auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
            const std::uint8_t e[12] = {std::uint8_t(tag),
                                        std::uint8_t(tag >> 8),
                                        std::uint8_t(type),
                                        0,
                                        1,
                                        0,
                                        0,
                                        0,
                                        std::uint8_t(value),
                                        std::uint8_t(value >> 8),
                                        std::uint8_t(value >> 16),
                                        std::uint8_t(value >> 24)};
            b.insert(b.end(), e, e + 12);
        };
        const std::uint32_t data_at = 8 + 2 + count * 12 + 4;
        entry(256, 4, 100000);   // ImageWidth
        entry(257, 4, 100000);   // ImageLength
        entry(258, 3, 8);        // BitsPerSample
        entry(259, 3, 1);        // Compression: none
        entry(262, 3, 1);        // Photometric: black is zero
        entry(273, 4, data_at);  // StripOffsets
        entry(277, 3, 1);        // SamplesPerPixel
        entry(278, 4, 100000);   // RowsPerStrip
        entry(279, 4, 16);       // StripByteCounts
        b.insert(b.end(), {0, 0, 0, 0});
        b.resize(b.size() + 16, 0x80);
        test::write_bytes(dir / "huge.tiff", b);
        expect_huge(dir / "huge.tiff", 100000, 100000);
    }
}

}  // namespace
}  // namespace pixmarl
