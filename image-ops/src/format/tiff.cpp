// TIFF through libtiff: the first page decoded to its natural pixel type (other layouts through
// libtiff's RGBA reader), the size from the first directory, and the writer (LZW with a
// predictor: lossless, quick, and read by every TIFF reader).
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "format/codec.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl::codec {
namespace {

// One open TIFF over our own file objects. libtiff is C: nothing may be thrown through it, so
// failures of our reads and writes are kept here and rethrown when libtiff gives up.
struct TiffIo {
    // One of in and out is set, and the callbacks below tell reading from writing by whether in is
    // null. The struct's address is libtiff's handle, so it must stay in place and outlive the
    // TIFF.
    io::InputFile* in = nullptr;
    io::ByteSink* out = nullptr;
    std::uint64_t end = 0;  // end of the written bytes, for seeks from the end
    // Set by the callbacks when our own file objects throw; fail rethrows it with its type intact.
    std::exception_ptr io_error;
    std::string message;  // the first error libtiff reported
};

// Keeps the first message only, cut to 511 characters. Running out of memory while storing it is
// swallowed, because an exception must not cross the C code; fail then uses its fallback text.
int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* io = static_cast<TiffIo*>(user);
    if (io->message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        try {
            io->message = module != nullptr ? std::string(module) + ": " + text : text;
        } catch (...) {
        }
    }
    return 1;  // handled: libtiff's global handler, which prints, is not called
}

// Returning 1 marks the warning as handled, so decoding goes on and nothing is printed.
int on_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* io = static_cast<TiffIo*>(handle);
    // A negative size would turn into a huge one in the cast below.
    if (io->in == nullptr || size < 0) return -1;
    try {
        return static_cast<tmsize_t>(io->in->read(buffer, static_cast<std::size_t>(size)));
    } catch (...) {
        io->io_error = std::current_exception();
        return -1;
    }
}

tmsize_t write_proc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* io = static_cast<TiffIo*>(handle);
    if (io->out == nullptr || size < 0) return -1;
    try {
        io->out->write(buffer, static_cast<std::size_t>(size));
        // libtiff goes back to fill in offsets already written, so the end is the highest position
        // reached and not the current one: rewriting 4 bytes at offset 4 of a 5000-byte file
        // leaves it at 5000.
        io->end = std::max(io->end, io->out->tell());
        return size;
    } catch (...) {
        io->io_error = std::current_exception();
        return -1;
    }
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
    auto* io = static_cast<TiffIo*>(handle);
    try {
        std::uint64_t base = 0;
        if (whence == SEEK_CUR) base = io->in != nullptr ? io->in->tell() : io->out->tell();
        if (whence == SEEK_END) base = io->in != nullptr ? io->in->size() : io->end;
        // Offsets from the current position or the end may be negative, in two's complement.
        const std::uint64_t target = base + offset;
        if (io->in != nullptr) {
            io->in->seek(target);
        } else {
            io->out->seek(target);
        }
        return target;
    } catch (...) {
        io->io_error = std::current_exception();
        return static_cast<toff_t>(-1);
    }
}

// The file objects belong to the caller, so closing the TIFF leaves them open.
int close_proc(thandle_t) {
    return 0;
}

toff_t size_proc(thandle_t handle) {
    auto* io = static_cast<TiffIo*>(handle);
    try {
        return io->in != nullptr ? io->in->size() : io->end;
    } catch (...) {
        io->io_error = std::current_exception();
        return 0;
    }
}

// Returning 0 says that no mapping is available, which leaves libtiff with read_proc.
int map_proc(thandle_t, void**, toff_t*) {
    return 0;
}
void unmap_proc(thandle_t, void*, toff_t) {}

// Our own exception goes first, since libtiff's message would only describe its consequence. It
// also lets callers tell std::bad_alloc from a damaged file.
[[noreturn]] void fail(const TiffIo& io, const char* fallback) {
    if (io.io_error) std::rethrow_exception(io.io_error);
    throw Error(io.message.empty() ? fallback : io.message);
}

// TIFFClose may still write through the callbacks, so the TiffIo has to be declared before the
// Tiff and thus destroyed after it.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Opens a TIFF over io for reading or writing, depending on which of its pointers is set. Never
// returns an empty handle: a failed open ends in fail. The options can go when the function
// returns, as libtiff copies what it needs from them.
Tiff open_tiff(TiffIo& io, const char* mode) {
    // Every handle gets its own handlers; the process-wide ones (which print to standard error)
    // are silenced as well for the few messages libtiff sends without a handle.
    static std::once_flag silence;
    std::call_once(silence, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) throw Error("out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &io);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &io);
    // Sizes in a damaged file can claim anything, so a single allocation by libtiff is capped when
    // reading.
    if (io.in != nullptr) {
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                            static_cast<tmsize_t>(kDecodeLimitBytes));
    }
    Tiff tif(TIFFClientOpenExt("tiff", mode, &io, read_proc, write_proc, seek_proc, close_proc,
                               size_proc, map_proc, unmap_proc, options.get()));
    if (!tif) fail(io, "cannot open TIFF");
    return tif;
}

// --- Reading ---------------------------------------------------------------------------------

struct Page {
    // The tags that choose a reader in decode_tiff.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 1;
    std::uint16_t bits = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    bool associated_alpha = false;
};

Page read_page(TIFF* tif, const TiffIo& io) {
    Page p;
    // Width and height have no default in TIFF, so a page without them cannot be read.
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height)) {
        fail(io, "TIFF without image size");
    }
    // The defaulted getter supplies the standard's value for an absent tag, such as one sample of
    // one bit.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
    // Photometric has no default either. Three or more samples are taken as RGB, fewer as grey
    // with black at zero.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric)) {
        p.photometric = p.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    std::uint16_t extra_count = 0;
    const std::uint16_t* extra = nullptr;
    // Only the first extra sample is looked at, in line with sample_type taking it as the alpha.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0) {
        p.associated_alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return p;
}

bool is_grey_page(const Page& p) {
    return p.photometric == PHOTOMETRIC_MINISBLACK || p.photometric == PHOTOMETRIC_MINISWHITE;
}

// The pixel type whose samples the page stores as they are, if any. An extra sample after grey
// or RGB is taken as alpha.
std::optional<PixelType> sample_type(const Page& p) {
    // With a single sample, separate planes and contiguous samples are laid out alike, so only
    // pages of several samples are turned away.
    if (p.planar != PLANARCONFIG_CONTIG && p.samples > 1) return std::nullopt;
    const bool rgb = p.photometric == PHOTOMETRIC_RGB;
    if (p.format == SAMPLEFORMAT_IEEEFP && p.bits == 32 && rgb) {
        if (p.samples == 3) return PixelType::Rgb32F;
        if (p.samples == 4) return PixelType::Rgba32F;
    }
    if (p.format != SAMPLEFORMAT_UINT || (p.bits != 8 && p.bits != 16)) return std::nullopt;
    const bool deep = p.bits == 16;
    if (is_grey_page(p) && p.samples == 1) return deep ? PixelType::L16 : PixelType::L8;
    if (is_grey_page(p) && p.samples == 2) return deep ? PixelType::La16 : PixelType::La8;
    if (rgb && p.samples == 3) return deep ? PixelType::Rgb16 : PixelType::Rgb8;
    if (rgb && p.samples == 4) return deep ? PixelType::Rgba16 : PixelType::Rgba8;
    return std::nullopt;
}

// These depths divide 8, so no sample crosses a byte, and they also divide 255 evenly when
// read_packed_grey scales them.
bool is_packed_grey(const Page& p) {
    return is_grey_page(p) && p.samples == 1 && p.format == SAMPLEFORMAT_UINT &&
           (p.bits == 1 || p.bits == 2 || p.bits == 4);
}

bool is_palette(const Page& p) {
    return p.photometric == PHOTOMETRIC_PALETTE && p.samples == 1 &&
           p.format == SAMPLEFORMAT_UINT && p.bits >= 1 && p.bits <= 8;
}

// Delivers every row of the page from the top as packed contiguous samples: `target(y)` says
// where row y goes (scanline bytes), `done(y)` is called once it is there.
template <typename Target, typename Done>
void read_rows(TIFF* tif, const TiffIo& io, const Page& p, std::size_t scanline, Target&& target,
               Done&& done) {
    // Strips are read top to bottom, because libtiff cannot jump freely within a compressed strip.
    // Each row is handed to done before target is asked for the next, so target may return the
    // same buffer every time.
    if (!TIFFIsTiled(tif)) {
        for (std::uint32_t y = 0; y < p.height; ++y) {
            util::yield_to_turn();
            if (TIFFReadScanline(tif, target(y), y, 0) < 0) fail(io, "TIFF read error");
            done(y);
        }
        return;
    }
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
    const std::uint64_t pixel_bits = std::uint64_t{p.bits} * p.samples;
    const std::uint64_t tile_row = TIFFTileRowSize64(tif);
    const std::uint64_t tile_size = TIFFTileSize64(tif);
    const std::uint64_t band_size = std::uint64_t{tile_height} * scanline;
    // Tiles are joined by copying whole bytes, so each must start on a byte boundary: 16 pixels of
    // 1 bit are fine, 12 are not. The zero tests keep the loops below moving, and the limits bound
    // both buffers.
    if (tile_width == 0 || tile_height == 0 || tile_width * pixel_bits % 8 != 0 || tile_row == 0 ||
        tile_size > kDecodeLimitBytes || band_size > kDecodeLimitBytes) {
        throw Error("unsupported TIFF tile layout");
    }
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
    // One row of tiles across the whole page. Rows are put together here first because target may
    // hand out one shared row buffer, which could not hold several unfinished rows.
    std::vector<std::uint8_t> band(static_cast<std::size_t>(band_size));
    for (std::uint32_t y0 = 0; y0 < p.height; y0 += tile_height) {
        util::yield_to_turn();
        // The last band may reach past the page: at height 100 with tiles 64 high, the second band
        // delivers 36 rows.
        const std::uint32_t rows = std::min(tile_height, p.height - y0);
        for (std::uint32_t x0 = 0; x0 < p.width; x0 += tile_width) {
            if (TIFFReadTile(tif, tile.data(), x0, y0, 0, 0) < 0) fail(io, "TIFF read error");
            const std::size_t offset = static_cast<std::size_t>(x0 * pixel_bits / 8);
            // Cuts the padding off the rightmost tile. For 100 RGB pixels of 8 bits in tiles 64
            // wide, the second tile starts at byte 192 and gives min(192, 300 - 192) = 108 bytes.
            const std::size_t length = std::min<std::size_t>(tile_row, scanline - offset);
            for (std::uint32_t r = 0; r < rows; ++r) {
                std::memcpy(&band[r * scanline + offset], &tile[r * tile_row], length);
            }
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::memcpy(target(y0 + r), &band[r * scanline], scanline);
            done(y0 + r);
        }
    }
}

// Turns white-is-zero grey into black-is-zero. Only the first channel of a pixel changes, so an
// alpha after it keeps its value.
template <typename T>
void invert_grey(Image& image, T max) {
    const unsigned channels = channel_count(image.type());
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        T* row = image.row_as<T>(y);
        for (std::uint32_t x = 0; x < image.width(); ++x) {
            row[x * channels] = static_cast<T>(max - row[x * channels]);
        }
    }
}

// Premultiplied colour back to straight colour, in place.
template <typename T>
void unpremultiply(Image& image, double max) {
    const unsigned channels = channel_count(image.type());
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        T* px = image.row_as<T>(y);
        for (std::uint32_t x = 0; x < image.width(); ++x, px += channels) {
            const double a = px[channels - 1];
            // Zero alpha leaves no colour to recover and would divide by zero; full alpha changes
            // nothing.
            if (a <= 0 || a >= max) continue;
            for (unsigned c = 0; c + 1 < channels; ++c) {
                // An 8-bit colour of 64 under alpha 128 gives 64 * 255 / 128 = 127.5, stored as
                // 128 after rounding. A colour above its alpha, which proper premultiplied data
                // does not have, is held at max.
                const double v = std::min(max, px[c] * max / a);
                px[c] = static_cast<T>(std::is_floating_point_v<T> ? v : v + 0.5);
            }
        }
    }
}

// Reads rows straight into the image, then corrects inverted grey and premultiplied colour in
// place. The type must come from sample_type, which ensures that the stored samples have the
// image's layout.
Image read_samples(TIFF* tif, const TiffIo& io, const Page& p, PixelType type) {
    Image image = new_decoded_image(p.width, p.height, type);
    // libtiff writes whole scanlines into the image's rows, so a different length would run over a
    // row or leave part of it unset.
    if (TIFFScanlineSize64(tif) != image.row_bytes()) throw Error("unexpected TIFF row layout");
    read_rows(
        tif, io, p, image.row_bytes(), [&](std::uint32_t y) { return image.row(y); },
        [](std::uint32_t) {});
    const bool deep = channel_bytes(type) == 2;
    if (p.photometric == PHOTOMETRIC_MINISWHITE) {
        if (deep) {
            invert_grey<std::uint16_t>(image, 65535);
        } else {
            invert_grey<std::uint8_t>(image, 255);
        }
    }
    if (p.associated_alpha && has_alpha(type)) {
        if (is_float(type)) {
            unpremultiply<float>(image, 1.0);
        } else if (deep) {
            unpremultiply<std::uint16_t>(image, 65535.0);
        } else {
            unpremultiply<std::uint8_t>(image, 255.0);
        }
    }
    return image;
}

// Samples of 1 to 7 bits, most significant bits first, one at a time. A sample of 3, 5, 6 or
// 7 bits may run on into the next byte, which `row` (of `length` bytes) holds unless it ends.
std::uint8_t packed_sample(const std::uint8_t* row, std::size_t length, std::uint32_t x,
                           unsigned bits) {
    // 64 bits, since x times the depth can exceed 32.
    const std::uint64_t bit = std::uint64_t{x} * bits;
    const auto at = static_cast<std::size_t>(bit / 8);
    // Two bytes side by side hold any sample of up to 7 bits. Sample 2 at 3 bits starts at bit 6,
    // so the shift is 16 - 3 - 6 = 7 and the mask 7 keeps bits 6 to 8. Past the row's end a zero
    // byte stands in.
    const unsigned pair = row[at] << 8 | (at + 1 < length ? row[at + 1] : 0u);
    return static_cast<std::uint8_t>((pair >> (16 - bits - bit % 8)) & ((1u << bits) - 1));
}

// Expands grey of 1, 2 or 4 bits to L8. One packed row serves as the target for all rows and is
// unpacked in the done callback before the next read overwrites it.
Image read_packed_grey(TIFF* tif, const TiffIo& io, const Page& p) {
    Image image = new_decoded_image(p.width, p.height, PixelType::L8);
    const std::size_t scanline = static_cast<std::size_t>(TIFFScanlineSize64(tif));
    if (scanline != (std::uint64_t{p.width} * p.bits + 7) / 8) {
        throw Error("unexpected TIFF row layout");
    }
    std::vector<std::uint8_t> packed(scanline);
    const unsigned max = (1u << p.bits) - 1;
    const bool white_is_zero = p.photometric == PHOTOMETRIC_MINISWHITE;
    read_rows(
        tif, io, p, scanline, [&](std::uint32_t) { return packed.data(); },
        [&](std::uint32_t y) {
            std::uint8_t* out = image.row(y);
            for (std::uint32_t x = 0; x < p.width; ++x) {
                unsigned v = packed_sample(packed.data(), scanline, x, p.bits);
                // Inverted while still in the stored range, so max is the right mirror point.
                if (white_is_zero) v = max - v;
                // Spreads 0 to max over 0 to 255 without remainder: a 4-bit 5 becomes 5 * 255 / 15
                // = 85.
                out[x] = static_cast<std::uint8_t>(v * 255 / max);
            }
        });
    return image;
}

// Resolves palette indices to Rgb8. The three colour map arrays stay libtiff's and are not freed
// here.
Image read_palette(TIFF* tif, const TiffIo& io, const Page& p) {
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) fail(io, "palette missing");
    // The map has one entry for each value an index of this depth can take, so the lookup below
    // cannot leave the palette.
    const std::size_t entries = std::size_t{1} << p.bits;
    // Some old writers stored 8-bit values in the 16-bit colour map.
    bool eight_bit = true;
    // Decided over the whole map: a single value above 255 makes every entry count as 16-bit.
    for (std::size_t i = 0; i < entries; ++i) {
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eight_bit = false;
    }
    std::vector<std::uint8_t> palette(entries * 3);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint16_t* maps[3] = {red, green, blue};
        for (unsigned c = 0; c < 3; ++c) {
            // Dividing by 257 maps 65535 to 255, and adding 128 first rounds to the nearest: 32896
            // gives 33024 / 257 = 128.
            palette[i * 3 + c] =
                static_cast<std::uint8_t>(eight_bit ? maps[c][i] : (maps[c][i] + 128) / 257);
        }
    }
    Image image = new_decoded_image(p.width, p.height, PixelType::Rgb8);
    const std::size_t scanline = static_cast<std::size_t>(TIFFScanlineSize64(tif));
    if (scanline != (std::uint64_t{p.width} * p.bits + 7) / 8) {
        throw Error("unexpected TIFF row layout");
    }
    std::vector<std::uint8_t> packed(scanline);
    read_rows(
        tif, io, p, scanline, [&](std::uint32_t) { return packed.data(); },
        [&](std::uint32_t y) {
            std::uint8_t* out = image.row(y);
            for (std::uint32_t x = 0; x < p.width; ++x, out += 3) {
                // An 8-bit index is a whole byte; packed_sample is meant for the smaller depths.
                const unsigned index =
                    p.bits == 8 ? packed[x] : packed_sample(packed.data(), scanline, x, p.bits);
                std::memcpy(out, &palette[index * 3], 3);
            }
        });
    return image;
}

// Everything else libtiff can render (CMYK, YCbCr, separate planes, odd depths …) as 8-bit
// RGBA. libtiff hands back premultiplied colour whenever there is alpha.
Image read_rgba(TIFF* tif, const TiffIo& io, const Page& p) {
    char reason[1024] = {};
    // Asks first whether libtiff can render this layout, which also supplies the reason for a
    // refusal.
    if (!TIFFRGBAImageOK(tif, reason)) throw Error(reason);
    Image image = new_decoded_image(p.width, p.height, PixelType::Rgba8);
    // libtiff's raster of one 32-bit value per pixel fills the Rgba8 image exactly, so it renders
    // in place without a second buffer.
    auto* raster = reinterpret_cast<std::uint32_t*>(image.data());
    // Asking for the file's own orientation keeps the rows as stored, as every other reader
    // here does; open_image turns the picture once, for every layout.
    std::uint16_t stored = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &stored);
    // An orientation outside the eight defined ones counts as top-left.
    if (stored < ORIENTATION_TOPLEFT || stored > ORIENTATION_LEFTBOT) stored = ORIENTATION_TOPLEFT;
    // The final 1 makes libtiff stop at the first read error instead of returning a partly filled
    // picture.
    if (!TIFFReadRGBAImageOriented(tif, p.width, p.height, raster, stored, 1)) {
        fail(io, "TIFF read error");
    }
    // On little-endian machines the packed value already lies in memory as R, G, B, A, so only
    // big-endian ones need the bytes reordered.
    if constexpr (std::endian::native == std::endian::big) {
        // Each pixel is a 32-bit value with red in the low byte.
        for (std::size_t i = 0; i < std::size_t{p.width} * p.height; ++i) {
            const std::uint32_t v = raster[i];
            const std::uint8_t rgba[4] = {std::uint8_t(TIFFGetR(v)), std::uint8_t(TIFFGetG(v)),
                                          std::uint8_t(TIFFGetB(v)), std::uint8_t(TIFFGetA(v))};
            std::memcpy(&raster[i], rgba, 4);
        }
    }
    unpremultiply<std::uint8_t>(image, 255.0);
    return image;
}

}  // namespace

// Tries the exact readers first and leaves the rest to read_rgba, which reduces everything to 8
// bits. The m in the mode turns off memory mapping.
Image decode_tiff(io::InputFile& in) {
    TiffIo io;
    io.in = &in;
    Tiff tif = open_tiff(io, "rm");
    const Page p = read_page(tif.get(), io);
    if (std::optional<PixelType> type = sample_type(p))
        return read_samples(tif.get(), io, p, *type);
    if (is_packed_grey(p)) return read_packed_grey(tif.get(), io, p);
    if (is_palette(p)) return read_palette(tif.get(), io, p);
    return read_rgba(tif.get(), io, p);
}

// Gives the stored size, before any turn by the orientation tag; probe_image swaps the sides
// itself.
Size tiff_size(io::InputFile& in) {
    TiffIo io;
    io.in = &in;
    Tiff tif = open_tiff(io, "rm");
    const Page p = read_page(tif.get(), io);
    return {p.width, p.height};
}

// --- Writing ---------------------------------------------------------------------------------

namespace {

// Strips of about this many bytes: large enough for LZW to find its repeats, small enough to
// copy cheaply (the predictor works on the strip in place).
constexpr std::size_t kStripBytes = 64 * 1024;

// Classic TIFF offsets are 32-bit and LZW can make data larger, so big images become BigTIFF.
constexpr std::uint64_t kBigTiffFrom = 2ull << 30;

}  // namespace

void encode_tiff(const Image& image, io::ByteSink& out) {
    const PixelType type = image.type();
    // Grey with alpha is refused before anything is written to the sink.
    if (type == PixelType::La8 || type == PixelType::La16) {
        throw unsupported_color_error(OutFormat::Tiff, type);
    }
    // A zero width would also make row_bytes zero, and the strip height below divides by it.
    if (image.width() == 0) throw Error("Zero width not allowed");
    if (image.height() == 0) throw Error("Zero height not allowed");

    TiffIo io;
    io.out = &out;
    // LZW leaves photos at most about their pixels' bytes.
    out.expect(image.byte_size() + 4096);
    // The limit is half of what 32-bit offsets reach, which leaves room for data that LZW
    // enlarges. Mode w8 writes BigTIFF.
    Tiff handle = open_tiff(io, image.byte_size() > kBigTiffFrom ? "w8" : "w");
    TIFF* tif = handle.get();
    const int channels = static_cast<int>(channel_count(type));
    const std::size_t row_bytes = image.row_bytes();
    // As many whole rows as fit in kStripBytes: rows of 3000 bytes give 65536 / 3000 = 21. A row
    // longer than a strip would give 0, hence the minimum of 1, and a low picture becomes a single
    // strip.
    const std::uint32_t rows_per_strip = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(kStripBytes / row_bytes, 1, image.height()));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width());
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height());
    // TIFFSetField takes variable arguments and reads 16-bit tags as int, so the types passed here
    // matter.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<int>(channel_bytes(type) * 8));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
                 is_float(type) ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 pixmarl::is_grey(type) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Has to follow the compression tag: libtiff knows the predictor tag only once the LZW codec
    // is set.
    TIFFSetField(tif, TIFFTAG_PREDICTOR,
                 is_float(type) ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    // Declares the alpha as straight, so a reader does not divide the colour by it. This matches
    // what read_samples produces.
    if (has_alpha(type)) {
        const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }

    // The image is const and the predictor alters the buffer it is given, so rows are copied here
    // first.
    std::vector<std::uint8_t> strip(rows_per_strip * row_bytes);
    for (std::uint32_t y = 0, s = 0; y < image.height(); y += rows_per_strip, ++s) {
        util::yield_to_turn();
        // The last strip holds what is left: 50 rows at 21 per strip go out as 21, 21 and 8.
        const std::size_t size = std::min(rows_per_strip, image.height() - y) * row_bytes;
        std::memcpy(strip.data(), image.row(y), size);
        if (TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(size)) < 0) {
            fail(io, "TIFF write error");
        }
    }
    // Writes the tags set above; without this directory the strips could not be found.
    if (!TIFFWriteDirectory(tif)) fail(io, "TIFF write error");
    // Catches a failure of the sink that libtiff did not pass on as an error of its own.
    if (io.io_error) std::rethrow_exception(io.io_error);
}

}  // namespace pixmarl::codec
