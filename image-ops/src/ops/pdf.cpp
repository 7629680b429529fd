// Images merged into one PDF 1.4 file, one page per image. JPEG files whose frame header shows
// one or three components are embedded byte for byte (DCTDecode); every other image is decoded,
// flattened onto white and embedded as zlib-compressed 8-bit RGB (FlateDecode). The file is
// written as its pages come, into a new file under a free name, which a failure removes again;
// each page's image comes from one proven reading of its file (io::read_proven), and a JPEG too
// large to hold in memory is copied into the page from the file.
//
// A viewer ignores a JPEG's EXIF orientation, so an embedded JPEG that is meant to be seen
// turned or mirrored gets the page of its upright size and a placement matrix that turns it;
// decoded images are upright already.
#include "pixmarl/pdf.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/orientation.hpp"
#include "ops/jpeg_frame.hpp"
#include "ops/pdf_writer.hpp"
#include "output/unique_files.hpp"
#include "pixmarl/error.hpp"
#include "pixmarl/files_ahead.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/text.hpp"
#include "pixmarl/work_bytes.hpp"
#include "util/file_io.hpp"
#include "util/file_reads.hpp"
#include "util/lookahead.hpp"

namespace pixmarl {
namespace {

constexpr std::size_t kMaxPages = 200;
constexpr double kA4Short = 595.28;
constexpr double kA4Long = 841.89;
constexpr double kA4Margin = 28.0;
// Cross-reference offsets have ten digits, so no byte of the file may lie beyond this.
constexpr std::uint64_t kMaxPdfBytes = 9'999'999'999ull;

// A page's image. Its stream is the bytes made for it (FlateDecode), or the JPEG file as it was
// read: held in memory, or, when it was too large to hold, the file itself, copied when the
// page is written.
struct PdfImageSource {
    std::vector<std::uint8_t> made;
    std::shared_ptr<const io::FileBytes> held;
    std::optional<io::InputFile> file;
    std::uint64_t stream_size = 0;
    const char* filter = "DCTDecode";
    const char* colour_space = "DeviceRGB";
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned orientation = 1;  // EXIF orientation of an embedded JPEG, 1 to 8
    double page_width = 0, page_height = 0;
    double drawn_width = 0, drawn_height = 0;
    double x = 0, y = 0;
};

void append(PdfWriter& writer, std::string_view text) {
    writer.out.write(text);
}

// printf into a string; the texts here are short except for their numbers.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    int length = std::snprintf(nullptr, 0, pattern, args...);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, args...);
    return text;
}

std::vector<std::uint8_t> deflate_samples(const Image& rgb) {
    z_stream z{};
    if (deflateInit(&z, 6) != Z_OK) throw Error(z.msg != nullptr ? z.msg : "deflateInit failed");
    std::vector<std::uint8_t> out;
    out.resize(std::min<std::size_t>(deflateBound(&z, rgb.byte_size()), 1u << 20));
    // zlib counts in 32-bit units, so the samples go in pieces.
    const std::uint8_t* next = rgb.data();
    std::size_t left = rgb.byte_size();
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0 && left > 0) {
            const auto piece = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
            z.next_in = const_cast<Bytef*>(next);
            z.avail_in = piece;
            next += piece;
            left -= piece;
        }
        if (z.total_out == out.size()) out.resize(out.size() * 2);
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - z.total_out, 1u << 30));
        status = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            std::string message = z.msg != nullptr ? z.msg : zError(status);
            deflateEnd(&z);
            throw Error(message);
        }
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Every image that is not embedded as it is: decoded by its extension, flattened onto white.
void decode_into(PdfImageSource& source, const std::filesystem::path& path) {
    Image image = open_image(path);
    Image rgb = has_alpha(image.type()) ? flatten_on_white(image)
                                        : to_pixel_type(std::move(image), PixelType::Rgb8);
    source.made = deflate_samples(rgb);
    source.stream_size = source.made.size();
    source.filter = "FlateDecode";
    source.colour_space = "DeviceRGB";
    source.width = rgb.width();
    source.height = rgb.height();
}

void place_on_page(PdfImageSource& source, bool native) {
    // The size as the picture is seen.
    const bool swap = orientation_swaps_sides(source.orientation);
    const double w = swap ? source.height : source.width;
    const double h = swap ? source.width : source.height;
    if (native) {
        source.page_width = source.drawn_width = w;
        source.page_height = source.drawn_height = h;
        return;
    }
    const bool landscape = w > h;
    source.page_width = landscape ? kA4Long : kA4Short;
    source.page_height = landscape ? kA4Short : kA4Long;
    // Fit into the page less the margin on every side; small images are enlarged.
    const double s =
        std::min((source.page_width - 2 * kA4Margin) / w, (source.page_height - 2 * kA4Margin) / h);
    source.drawn_width = w * s;
    source.drawn_height = h * s;
    source.x = (source.page_width - source.drawn_width) * 0.5;
    source.y = (source.page_height - source.drawn_height) * 0.5;
}

// The matrix that maps the image's unit square onto its place on the page, the stored rows
// turned or mirrored as the orientation says (the image's first row lies at the top of the
// unit square).
std::string placement_matrix(const PdfImageSource& s) {
    const double w = s.drawn_width, h = s.drawn_height, x = s.x, y = s.y;
    double m[6];
    switch (s.orientation) {
        case 2:
            m[0] = -w, m[1] = 0, m[2] = 0, m[3] = h, m[4] = x + w, m[5] = y;
            break;
        case 3:
            m[0] = -w, m[1] = 0, m[2] = 0, m[3] = -h, m[4] = x + w, m[5] = y + h;
            break;
        case 4:
            m[0] = w, m[1] = 0, m[2] = 0, m[3] = -h, m[4] = x, m[5] = y + h;
            break;
        case 5:
            m[0] = 0, m[1] = -h, m[2] = -w, m[3] = 0, m[4] = x + w, m[5] = y + h;
            break;
        case 6:
            m[0] = 0, m[1] = -h, m[2] = w, m[3] = 0, m[4] = x, m[5] = y + h;
            break;
        case 7:
            m[0] = 0, m[1] = h, m[2] = w, m[3] = 0, m[4] = x, m[5] = y;
            break;
        case 8:
            m[0] = 0, m[1] = h, m[2] = -w, m[3] = 0, m[4] = x + w, m[5] = y;
            break;
        default:
            m[0] = w, m[1] = 0, m[2] = 0, m[3] = h, m[4] = x, m[5] = y;
            break;
    }
    // The turning entries read "0" when they are zero, as in "w 0 0 h x y".
    auto turning = [](double v) { return v == 0 ? std::string("0") : format("%.2f", v); };
    return format("%.2f %s %s %.2f %.2f %.2f", m[0], turning(m[1]).c_str(), turning(m[2]).c_str(),
                  m[3], m[4], m[5]);
}

// Under the thread's record of its reading (work made ahead, or io::read_proven at its turn).
PdfImageSource image_source(const std::filesystem::path& path, bool native) {
    PdfImageSource source;
    io::InputFile in = io::InputFile::open(path);
    const std::uint64_t size = in.size();
    if (size > kMaxPdfBytes) throw Error("file too large");
    std::optional<JpegFrame> frame;
    if (const auto bytes = in.memory()) {
        frame = find_embeddable_jpeg_frame(*bytes);
    } else {
        frame = find_embeddable_jpeg_frame(in);
    }
    if (frame) {
        source.filter = "DCTDecode";
        source.colour_space = frame->components == 1 ? "DeviceGray" : "DeviceRGB";
        source.width = frame->width;
        source.height = frame->height;
        source.orientation = read_orientation(in);
        source.stream_size = size;
        source.held = in.held_bytes();
        if (!source.held) source.file.emplace(std::move(in));
    } else {
        decode_into(source, path);
    }
    place_on_page(source, native);
    return source;
}

// The stream's bytes, written as they are or copied from the file.
void write_stream(PdfWriter& writer, PdfImageSource& source) {
    if (source.held) {
        writer.out.write(source.held->data(), source.held->size());
    } else if (source.file) {
        // Exactly the bytes the dictionary announced: a file cut short since is an error.
        std::vector<std::uint8_t> piece(1 << 20);
        source.file->seek(0);
        for (std::uint64_t left = source.stream_size; left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
            source.file->read_exact(piece.data(), n);
            writer.out.write(piece.data(), n);
            left -= n;
        }
    } else {
        writer.out.write(source.made.data(), source.made.size());
    }
}

void write_page(PdfWriter& writer, PdfImageSource& source, std::vector<std::uint32_t>& pages) {
    if (writer.out.tell() + source.stream_size + 4096 > kMaxPdfBytes) {
        throw Error("PDF 文件超过 9999999999 字节");
    }
    const auto page = static_cast<std::uint32_t>(writer.offsets.size() + 1);
    const std::uint32_t image = page + 1, content = page + 2;

    pdf_begin_object(writer, page);
    append(writer, format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Resources "
                          "<< /XObject << /Im%u %u 0 R >> >> /Contents %u 0 R >>\n",
                          source.page_width, source.page_height, page, image, content));
    append(writer, "endobj\n");

    pdf_begin_object(writer, image);
    append(writer, format("<< /Type /XObject /Subtype /Image /Width %u /Height %u /ColorSpace /%s "
                          "/BitsPerComponent 8 /Filter /%s /Length %zu >>\nstream\n",
                          source.width, source.height, source.colour_space, source.filter,
                          static_cast<std::size_t>(source.stream_size)));
    write_stream(writer, source);
    append(writer, "\nendstream\nendobj\n");

    const std::string text =
        format("q\n%s cm\n/Im%u Do\nQ\n", placement_matrix(source).c_str(), page);
    pdf_begin_object(writer, content);
    append(writer, format("<< /Length %zu >>\nstream\n", text.size()));
    append(writer, text);
    append(writer, "endstream\nendobj\n");

    pages.push_back(page);
}

void write_tail(PdfWriter& writer, const std::vector<std::uint32_t>& pages) {
    pdf_begin_object(writer, 1);
    append(writer, "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");

    std::string kids;
    for (const std::string& ref : pdf_object_refs(pages)) {
        if (!kids.empty()) kids += ' ';
        kids += ref;
    }
    pdf_begin_object(writer, 2);
    append(writer, format("<< /Type /Pages /Kids [%s] /Count %zu >>\nendobj\n", kids.c_str(),
                          pages.size()));

    const std::uint64_t xref = writer.out.tell();
    const std::size_t entries = writer.offsets.size() + 1;
    append(writer, format("xref\n0 %zu\n0000000000 65535 f \n", entries));
    for (std::uint64_t offset : writer.offsets) {
        append(writer, format("%010llu 00000 n \n", static_cast<unsigned long long>(offset)));
    }
    append(writer, format("trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%llu\n%%%%EOF\n",
                          entries, static_cast<unsigned long long>(xref)));
}

}  // namespace

void pdf_begin_object(PdfWriter& writer, std::uint32_t n) {
    if (writer.offsets.size() < n) writer.offsets.resize(n, 0);
    writer.offsets[n - 1] = writer.out.tell();
    append(writer, std::to_string(n) + " 0 obj\n");
}

std::vector<std::string> pdf_object_refs(const std::vector<std::uint32_t>& numbers) {
    std::vector<std::string> refs;
    refs.reserve(numbers.size());
    for (std::uint32_t n : numbers) refs.push_back(std::to_string(n) + " 0 R");
    return refs;
}

OutputFile write_images_pdf(const std::vector<std::filesystem::path>& paths,
                            const std::filesystem::path& out_dir, bool native) {
    if (paths.empty()) throw Error("请至少选择 1 张图片");
    if (paths.size() > kMaxPages) throw Error("单次最多合成 200 张图片");

    io::NewFile file =
        output::create_unique_file(out_dir, "Pixmarl合成-" + timestamp_string(), "pdf");
    PdfWriter writer{file};
    append(writer, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    std::vector<std::uint32_t> pages;
    // Later pages are read (and any image that is not a JPEG decoded and compressed) ahead on
    // the worker pool; pages are written, and failures met, in input order.
    std::vector<std::optional<PdfImageSource>> ahead_sources(paths.size());
    util::LookAhead ahead(
        paths.size(), files_ahead_budget(),
        [&](std::size_t i) {
            const SourceShape shape = source_shape(paths[i]);
            return add_bytes(reading_bytes(shape), pdf_page_work_bytes(shape));
        },
        [&](std::size_t i) {
            ahead_sources[i] = image_source(paths[i], native);
            const PdfImageSource& source = *ahead_sources[i];
            return std::uint64_t{source.made.capacity()} + (source.held ? source.held->size() : 0);
        });
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (ahead.take(i)) {
            write_page(writer, *ahead_sources[i], pages);
        } else {
            // The page is written within its turn: a file too large to hold is copied from the
            // very file that was looked at, which the source keeps open, and that copy too is
            // proven to be of the version that was looked at. A page of a file that changed is
            // taken back and made again.
            const std::uint64_t page_start = file.tell();
            const std::size_t objects = writer.offsets.size();
            const std::size_t pages_before = pages.size();
            try {
                ahead.turn(
                    i,
                    [&] {
                        PdfImageSource source = image_source(paths[i], native);
                        write_page(writer, source, pages);
                    },
                    [&](std::size_t j) { ahead_sources[j].reset(); },
                    [&] {
                        file.truncate(page_start);
                        writer.offsets.resize(objects);
                        pages.resize(pages_before);
                    });
            } catch (const std::bad_alloc&) {
                throw out_of_memory_error(path_text(paths[i]));
            }
        }
        ahead_sources[i].reset();
        ahead.done(i);
    }
    write_tail(writer, pages);
    file.finish();
    return make_output_file(file.path());
}

}  // namespace pixmarl
