/*
 * Builds PDFs from images on disk and checks them in two ways: by parsing the bytes against an
 * exact object layout, and by running outside programs (qpdf, pdfinfo, pdfimages, pdftoppm) over
 * them. The fixtures are made in a temporary folder and handed to write_images_pdf, and parse_pdf
 * then follows the cross-reference table back to the objects, which the layout tests index by
 * object number minus one. Failures, size and count limits, file naming and a source that changes
 * during the work are tested the same way, from outside. The object bookkeeping and the scan for a
 * JPEG's frame header are also tested directly, on bytes in memory.
 */
#include "pixmarl/pdf.hpp"

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ops/jpeg_frame.hpp"
#include "ops/pdf_writer.hpp"
#include "pixmarl/format.hpp"
#include "pool_threads.hpp"
#include "test_support.hpp"
#include "util/file_reads.hpp"

namespace pixmarl {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// One char per byte, zero bytes included, so a position in the string is also an offset in the
// file. The cross-reference checks depend on that.
std::string read_text(const fs::path& path) {
    std::vector<std::uint8_t> bytes = test::read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h,
               PixelType type = PixelType::Rgb8) {
    test::write_bytes(path, encode_image(test::make_test_image(w, h, type), OutFormat::Png, {}));
}

// A JPEG written by ImageMagick; `options` such as "-colorspace Gray" or "-interlace Plane".
void write_jpeg(const fs::path& path, std::uint32_t w, std::uint32_t h,
                const std::string& options = "") {
    // The "jpeg:" prefix sets the format whatever the extension, which is how a JPEG can be
    // written under a .png name below.
    test::magick_convert("-size " + std::to_string(w) + "x" + std::to_string(h) +
                         " gradient:red-blue " + options + " -quality 90 " +
                         test::shell_quote("jpeg:" + path.string()));
}

// The file's objects as the cross-reference table finds them: number → text from its
// "N 0 obj" line to its "endobj". Fails the test when an offset misses its object.
struct ParsedPdf {
    // The whole file. The offsets in the cross-reference table index into it directly.
    std::string text;
    std::vector<std::string> objects;  // objects[n - 1]
    // The trailer's /Size, which also counts the free entry 0, so it is one more than the number
    // of objects: 9 entries for 8 objects. It stays 0 when no trailer was found.
    std::size_t xref_entries = 0;
};

// Reads from the end as a PDF reader does: the trailer gives the table's offset, the table gives
// each object's offset. A mismatch is recorded with EXPECT, so parsing goes on. Callers assert the
// number of objects before they index into them.
ParsedPdf parse_pdf(const fs::path& path) {
    ParsedPdf pdf;
    pdf.text = read_text(path);
    const std::string& t = pdf.text;
    std::smatch m;
    // The pattern is tied to the end of the file and to object 1 as the root, so trailing bytes or
    // any further key in the trailer dictionary would fail it.
    std::regex tail("trailer\n<< /Size (\\d+) /Root 1 0 R >>\nstartxref\n(\\d+)\n%%EOF\n$");
    EXPECT_TRUE(std::regex_search(t, m, tail));
    // The captures below exist only after a match; without one the result has no objects.
    if (m.empty()) return pdf;
    const std::size_t size = std::stoul(m[1]);
    const std::size_t xref = std::stoul(m[2]);
    // The table's heading together with entry 0, the free entry, so that what follows the head
    // begins with the entry of object 1.
    const std::string head = "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    EXPECT_EQ(t.compare(xref, head.size(), head), 0);
    pdf.xref_entries = size;
    for (std::size_t n = 1; n < size; ++n) {
        // An entry is exactly 20 bytes: ten digits, a space, five digits, a space, the letter, a
        // space and a newline. Object n therefore starts (n - 1) * 20 bytes after the head; object
        // 3 is 40 bytes in.
        const std::string entry = t.substr(xref + head.size() + (n - 1) * 20, 20);
        EXPECT_TRUE(std::regex_match(entry, std::regex("\\d{10} 00000 n \n"))) << entry;
        const std::size_t offset = std::stoul(entry.substr(0, 10));
        const std::string line = std::to_string(n) + " 0 obj\n";
        EXPECT_EQ(t.compare(offset, line.size(), line), 0) << "object " << n;
        const std::size_t end = t.find("endobj\n", offset);
        // The 7 is the length of "endobj\n", so the kept text includes its closing line and can be
        // compared whole.
        pdf.objects.push_back(t.substr(offset, end + 7 - offset));
    }
    return pdf;
}

// The data between "stream\n" and "endstream" of one object.
std::string stream_of(const std::string& object) {
    // The first "stream\n" is the one after the dictionary, and the last "endstream" is the real
    // end even when binary data happens to contain that word. A newline written just before
    // "endstream" stays in the result, which matters when comparing with /Length.
    const std::size_t start = object.find("stream\n") + 7;
    const std::size_t end = object.rfind("endstream");
    return object.substr(start, end - start);
}

// pdfinfo's report with every run of blanks as one space.
std::string pdfinfo(const fs::path& pdf) {
    // Giving a page range makes pdfinfo print one size line for each page instead of a single one.
    // 1000 is above the largest page count tested here, 200.
    std::string text = test::run_tool("pdfinfo -f 1 -l 1000 " + test::shell_quote(pdf.string()));
    return std::regex_replace(text, std::regex(" +"), " ");
}

void expect_qpdf_accepts(const fs::path& pdf) {
    // Both the exit code and the message are checked, so a run that ends normally without
    // reporting a clean file still fails.
    test::CommandResult r = test::run_command("qpdf --check " + test::shell_quote(pdf.string()));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("No syntax or stream encoding errors"), std::string::npos) << r.output;
}

// Object n keeps its offset in offsets[n - 1], and the list grows to the highest number begun,
// with 0 for those not yet begun. Objects can so be written in any order. The numbers follow from
// the 8 bytes of "3 0 obj\n": object 3 starts at 15, object 1 at 15 + 8 = 23 and object 6 at 31.
TEST(PdfWriterParts, BeginObjectRecordsItsOffsetAndRefsListObjects) {
    io::MemorySink sink;
    PdfWriter writer{sink};
    sink.write(std::string(15, 'x'));
    pdf_begin_object(writer, 3);
    EXPECT_EQ(writer.offsets, (std::vector<std::uint64_t>{0, 0, 15}));
    EXPECT_EQ(std::string(sink.bytes().begin() + 15, sink.bytes().end()), "3 0 obj\n");
    pdf_begin_object(writer, 1);
    EXPECT_EQ(writer.offsets, (std::vector<std::uint64_t>{23, 0, 15}));
    pdf_begin_object(writer, 6);
    EXPECT_EQ(writer.offsets.size(), 6u);
    EXPECT_EQ(writer.offsets[5], 31u);
    EXPECT_EQ(pdf_object_refs({3, 6, 9}), (std::vector<std::string>{"3 0 R", "6 0 R", "9 0 R"}));
}

// Objects 1 and 2 are the catalog and the page tree; each image then takes three numbers in a row
// for its page, its image and its contents. Two images give 2 + 2 * 3 = 8 objects, and 9 table
// entries with the free one.
TEST(PdfFile, TwoPagesFollowTheObjectLayoutByteForByte) {
    TempDir dir;
    write_png(dir / "wide.png", 100, 50);
    write_jpeg(dir / "grey.jpg", 40, 40, "-colorspace Gray");
    OutputFile file = write_images_pdf({dir / "wide.png", dir / "grey.jpg"}, dir.path(), false);
    expect_qpdf_accepts(file.path);

    ParsedPdf pdf = parse_pdf(file.path);
    // The header is 15 bytes: 9 for the version line and 6 for a comment line whose four bytes
    // above 127 mark the file as binary.
    EXPECT_EQ(pdf.text.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    ASSERT_EQ(pdf.xref_entries, 9u);
    ASSERT_EQ(pdf.objects.size(), 8u);
    // Pages, images and contents come first in the file, the catalog and the page tree last.
    std::vector<std::size_t> order;
    // Searching for an object's full text gives its place in the file, so sorted positions prove
    // the writing order, which differs from the numbering.
    for (int n : {3, 4, 5, 6, 7, 8, 1, 2}) order.push_back(pdf.text.find(pdf.objects[n - 1]));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(pdf.objects[0], "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    EXPECT_EQ(pdf.objects[1], "2 0 obj\n<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>\nendobj\n");
    EXPECT_EQ(pdf.objects[2],
              "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 841.89 595.28] /Resources "
              "<< /XObject << /Im3 4 0 R >> >> /Contents 5 0 R >>\nendobj\n");
    // The 100x50 image fills the landscape page's width less a margin of 28 on each side: 841.89 -
    // 56 = 785.89 wide and half that high. It is centred vertically at (595.28 - 392.945) / 2 =
    // 101.17. The length of 46 counts the newline after Q.
    EXPECT_EQ(pdf.objects[4],
              "5 0 obj\n<< /Length 46 >>\nstream\nq\n785.89 0 0 392.94 28.00 101.17 cm\n/Im3 Do\n"
              "Q\nendstream\nendobj\n");
    EXPECT_EQ(pdf.objects[5].substr(0, 89),
              "6 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources "
              "<< /XObject");
    EXPECT_NE(pdf.objects[5].find("/Im6 7 0 R"), std::string::npos);
    // A square image goes on a portrait page: 595.28 - 56 = 539.28 on each side, and (841.89 -
    // 539.28) / 2 = 151.31 from the bottom.
    EXPECT_NE(pdf.objects[7].find("539.28 0 0 539.28 28.00 151.31 cm\n/Im6 Do"), std::string::npos);

    // The PNG as zlib-compressed RGB, the JPEG as its own bytes.
    EXPECT_EQ(pdf.objects[3].substr(0, pdf.objects[3].find("stream\n")),
              "4 0 obj\n<< /Type /XObject /Subtype /Image /Width 100 /Height 50 /ColorSpace "
              "/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                  std::to_string(stream_of(pdf.objects[3]).size() - 1) + " >>\n");
    const std::string jpeg = read_text(dir / "grey.jpg");
    EXPECT_EQ(pdf.objects[6],
              "7 0 obj\n<< /Type /XObject /Subtype /Image /Width 40 /Height 40 /ColorSpace "
              "/DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                  std::to_string(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream\nendobj\n");

    // The reported size must be that of the finished file, table and trailer included.
    EXPECT_EQ(file.bytes, pdf.text.size());
    EXPECT_FALSE(file.note.has_value());
}

// The same path given three times still gets three objects for each page: 2 + 3 * 3 = 11 objects
// and 12 entries. A repeated image is not shared between pages.
TEST(PdfFile, ThreePagesListTheirKidsAndTwelveEntries) {
    TempDir dir;
    write_jpeg(dir / "a.jpg", 20, 10);
    OutputFile file =
        write_images_pdf({dir / "a.jpg", dir / "a.jpg", dir / "a.jpg"}, dir.path(), true);
    ParsedPdf pdf = parse_pdf(file.path);
    EXPECT_EQ(pdf.xref_entries, 12u);
    ASSERT_EQ(pdf.objects.size(), 11u);
    EXPECT_EQ(pdf.objects[1],
              "2 0 obj\n<< /Type /Pages /Kids [3 0 R 6 0 R 9 0 R] /Count 3 >>\nendobj\n");
    // Index 10 is object 11, the contents of the third page, whose image is named after its page
    // object, 9.
    EXPECT_NE(pdf.objects[10].find("/Im9 Do"), std::string::npos);
    expect_qpdf_accepts(file.path);
}

TEST(PdfFile, PagesAreSizedByModeAndOrientation) {
    struct Case {
        std::uint32_t w, h;
        bool native;
        const char* media_box;
        const char* placement;
    };
    // A wider image gets a landscape page; a square or taller one gets portrait. The scale is the
    // smaller of the two fits: for 101x100 the height limits it, 539.28 / 100 = 5.3928, so the
    // width is 544.67 and the left edge (841.89 - 544.67) / 2 = 148.61. 10x10 and 1000x1000 land
    // alike, so small images are enlarged. Native pages have one point per pixel and no margin.
    const Case cases[] = {
        {100, 50, false, "841.89 595.28", "785.89 0 0 392.94 28.00 101.17 cm"},
        {1000, 1000, false, "595.28 841.89", "539.28 0 0 539.28 28.00 151.31 cm"},
        {10, 10, false, "595.28 841.89", "539.28 0 0 539.28 28.00 151.31 cm"},
        {101, 100, false, "841.89 595.28", "544.67 0 0 539.28 148.61 28.00 cm"},
        {100, 101, false, "595.28 841.89", "539.28 0 0 544.67 28.00 148.61 cm"},
        {1920, 1080, true, "1920.00 1080.00", "1920.00 0 0 1080.00 0.00 0.00 cm"},
        {7, 3, true, "7.00 3.00", "7.00 0 0 3.00 0.00 0.00 cm"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_jpeg(dir / "in.jpg", c.w, c.h);
        OutputFile file = write_images_pdf({dir / "in.jpg"}, dir.path(), c.native);
        ParsedPdf pdf = parse_pdf(file.path);
        // One image makes five objects; index 2 is its page and index 4 its contents.
        ASSERT_EQ(pdf.objects.size(), 5u);
        EXPECT_NE(pdf.objects[2].find(std::string("/MediaBox [0 0 ") + c.media_box + "]"),
                  std::string::npos)
            << c.w << "x" << c.h << "\n"
            << pdf.objects[2];
        EXPECT_EQ(stream_of(pdf.objects[4]), std::string("q\n") + c.placement + "\n/Im3 Do\nQ\n")
            << c.w << "x" << c.h;
    }
}

// The five inputs cover both ways into the file: one- and three-component JPEGs are carried as
// they are, while PNGs and the four-component CMYK JPEG are decoded and stored as 8-bit RGB.
TEST(PdfFile, PdfinfoAndPdfimagesSeeThePagesAndEncodings) {
    TempDir dir;
    write_jpeg(dir / "colour.jpg", 64, 48);
    write_jpeg(dir / "progressive.jpg", 30, 60, "-interlace Plane");
    write_png(dir / "alpha.png", 33, 17, PixelType::Rgba8);
    write_png(dir / "grey16.png", 20, 20, PixelType::L16);
    write_jpeg(dir / "cmyk.jpg", 24, 12, "-colorspace CMYK");
    const std::vector<fs::path> inputs = {dir / "colour.jpg", dir / "progressive.jpg",
                                          dir / "alpha.png", dir / "grey16.png", dir / "cmyk.jpg"};
    fs::create_directory(dir / "a4");
    fs::create_directory(dir / "native");
    OutputFile a4 = write_images_pdf(inputs, dir / "a4", false);
    OutputFile native = write_images_pdf(inputs, dir / "native", true);
    expect_qpdf_accepts(a4.path);
    expect_qpdf_accepts(native.path);

    const std::string a4_info = pdfinfo(a4.path);
    EXPECT_NE(a4_info.find("Pages: 5\n"), std::string::npos) << a4_info;
    EXPECT_NE(a4_info.find("PDF version: 1.4\n"), std::string::npos);
    EXPECT_NE(a4_info.find("Page 1 size: 841.89 x 595.28 pts (A4)\n"), std::string::npos);
    EXPECT_NE(a4_info.find("Page 2 size: 595.28 x 841.89 pts (A4)\n"), std::string::npos);
    EXPECT_NE(a4_info.find("Page 3 size: 841.89 x 595.28 pts (A4)\n"), std::string::npos);
    EXPECT_NE(a4_info.find("Page 4 size: 595.28 x 841.89 pts (A4)\n"), std::string::npos);
    const std::string native_info = pdfinfo(native.path);
    EXPECT_NE(native_info.find("Page 1 size: 64 x 48 pts\n"), std::string::npos) << native_info;
    EXPECT_NE(native_info.find("Page 2 size: 30 x 60 pts\n"), std::string::npos);
    EXPECT_NE(native_info.find("Page 3 size: 33 x 17 pts\n"), std::string::npos);
    EXPECT_NE(native_info.find("Page 4 size: 20 x 20 pts\n"), std::string::npos);
    EXPECT_NE(native_info.find("Page 5 size: 24 x 12 pts\n"), std::string::npos);

    // page num type width height color comp bpc enc ...
    const std::string list =
        test::run_tool("pdfimages -list " + test::shell_quote(a4.path.string()));
    // The literal 8 is the bits per component. A row with another depth does not match and would
    // be missing from the list, so the 16-bit grey PNG also has to come out as 8-bit.
    const std::regex row(
        "\\s+(\\d)\\s+\\d+\\s+image\\s+(\\d+)\\s+(\\d+)\\s+(\\w+)\\s+(\\d)\\s+8\\s+(\\w+)");
    std::vector<std::string> seen;
    for (std::sregex_iterator it(list.begin(), list.end(), row), end; it != end; ++it) {
        seen.push_back((*it)[1].str() + " " + (*it)[2].str() + "x" + (*it)[3].str() + " " +
                       (*it)[4].str() + " " + (*it)[6].str());
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"1 64x48 rgb jpeg", "2 30x60 rgb jpeg", "3 33x17 rgb image",
                                        "4 20x20 rgb image", "5 24x12 rgb image"}))
        << list;

    // The progressive JPEG is carried unchanged.
    const std::string pdf = read_text(a4.path);
    EXPECT_NE(pdf.find(read_text(dir / "progressive.jpg")), std::string::npos);
}

TEST(PdfFile, AJpegMeantToBeTurnedIsEmbeddedUnchangedAndDrawnUpright) {
    TempDir dir;
    // Four coloured quadrants, so that every turn and mirror shows.
    test::magick_convert(
        "-size 20x10 xc:red xc:lime +append \\( -size 20x10 xc:blue xc:white "
        "+append \\) -append -quality 95 " +
        test::shell_quote("jpeg:" + (dir / "stored.jpg").string()));
    // The values 1 to 8 are all the Exif orientations: four turns, each with and without a mirror.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const fs::path jpeg = dir / ("o" + std::to_string(orientation) + ".jpg");
        fs::copy(dir / "stored.jpg", jpeg);
        // With -n the tool takes the orientation as its number instead of as a description.
        test::run_tool("exiftool -q -overwrite_original -n -Orientation=" +
                       std::to_string(orientation) + " " + test::shell_quote(jpeg.string()));
        const Image upright = open_image(jpeg);  // turned by its orientation

        const fs::path out = dir / ("out" + std::to_string(orientation));
        fs::create_directory(out);
        OutputFile pdf = write_images_pdf({jpeg}, out, true);
        expect_qpdf_accepts(pdf.path);
        // The JPEG must appear in the PDF whole, orientation tag included, so the turn can only
        // come from how the page draws it.
        EXPECT_NE(read_text(pdf.path).find(read_text(jpeg)), std::string::npos);
        EXPECT_NE(pdfinfo(pdf.path).find("Page 1 size: " + std::to_string(upright.width()) + " x " +
                                         std::to_string(upright.height()) + " pts"),
                  std::string::npos)
            << orientation;

        // At 72 dots per inch one point becomes one pixel, so the rendered native page has the
        // size of the upright image and can be compared at the same coordinates.
        test::run_tool("pdftoppm -r 72 -png -singlefile " + test::shell_quote(pdf.path.string()) +
                       " " + test::shell_quote((out / "page").string()));
        const Image page = open_image(out / "page.png");
        ASSERT_EQ(page.width(), upright.width()) << orientation;
        ASSERT_EQ(page.height(), upright.height()) << orientation;
        // A quarter and three quarters of each side are the centres of the quadrants, far from the
        // edges where JPEG blurs colours. For the stored 40x20 layout they are x = 10 and 30, y =
        // 5 and 15. The tolerance of 60 allows for compression and rendering, while any two
        // quadrants differ by about 255 in at least one channel.
        for (std::uint32_t qy : {1u, 3u}) {
            for (std::uint32_t qx : {1u, 3u}) {
                const std::uint32_t x = upright.width() * qx / 4, y = upright.height() * qy / 4;
                for (unsigned c = 0; c < 3; ++c) {
                    EXPECT_NEAR(test::channel_at(page, x, y, c), test::channel_at(upright, x, y, c),
                                60)
                        << "orientation " << orientation << " at " << x << "," << y;
                }
            }
        }
    }

    // A4: a wide photo meant to stand upright gets a portrait page.
    OutputFile a4 = write_images_pdf({dir / "o6.jpg"}, dir.path(), false);
    // The stored 40x20 image becomes 20x40 with orientation 6, so the page's direction must be
    // chosen from the turned size.
    EXPECT_NE(pdfinfo(a4.path).find("Page 1 size: 595.28 x 841.89 pts (A4)"), std::string::npos);
}

// The pixels are black with zero alpha, so dropping the alpha without blending onto white would
// give 0 instead of 255.
TEST(PdfFile, TransparentPixelsShowWhite) {
    TempDir dir;
    test::write_bytes(
        dir / "clear.png",
        encode_image(test::make_solid_image(8, 4, PixelType::La8, {0, 0}), OutFormat::Png, {}));
    OutputFile file = write_images_pdf({dir / "clear.png"}, dir.path(), true);
    test::run_tool("pdfimages -png " + test::shell_quote(file.path.string()) + " " +
                   test::shell_quote((dir / "out").string()));
    Image image = open_image(dir / "out-000.png");
    ASSERT_EQ(image.type(), PixelType::Rgb8);
    ASSERT_EQ(image.width(), 8u);
    for (std::size_t i = 0; i < image.byte_size(); ++i) ASSERT_EQ(image.data()[i], 255);
}

// A JPEG under a .png name is recognised by its bytes and embedded without decoding. A PNG under a
// .jpg name is no JPEG to embed, so it goes to the decoder its extension names and fails there.
TEST(PdfFile, ContentDecidesWhatIsEmbeddedAndExtensionHowToDecode) {
    TempDir dir;
    write_jpeg(dir / "really-jpeg.png", 16, 16);
    OutputFile file = write_images_pdf({dir / "really-jpeg.png"}, dir.path(), false);
    EXPECT_NE(read_text(file.path).find("/Filter /DCTDecode"), std::string::npos);

    write_png(dir / "really-png.jpg", 16, 16);
    EXPECT_EQ(
        test::error_message([&] { write_images_pdf({dir / "really-png.jpg"}, dir.path(), false); }),
        "图片解码失败: " + (dir / "really-png.jpg").string());
}

// A JPEG too large to hold in memory is copied into its page from the file, byte for byte.
TEST(PdfFile, AJpegTooLargeToHoldIsCopiedFromItsFile) {
    TempDir dir;
    write_jpeg(dir / "big.jpg", 16, 16);
    // Growing the file fills it with zeros after the real JPEG, so the frame header at its start
    // is still found while the size passes the limit by 4096 bytes.
    fs::resize_file(dir / "big.jpg", io::ReadRecord::kWholeReadLimit + 4096);
    write_png(dir / "small.png", 8, 8);
    fs::create_directory(dir / "out");
    OutputFile file = write_images_pdf({dir / "small.png", dir / "big.jpg"}, dir / "out", false);
    expect_qpdf_accepts(file.path);
    // The stream's dictionary lies before it, near the start; cmp compares the bytes.
    const std::uint64_t size = io::ReadRecord::kWholeReadLimit + 4096;
    // The PDF is as large as the JPEG, so only its first 64 KiB are read. The tiny PNG page before
    // it keeps the JPEG's dictionary within that range.
    std::string start(1 << 16, '\0');
    std::ifstream(file.path, std::ios::binary)
        .read(start.data(), static_cast<std::streamsize>(start.size()));
    const std::string head = "/Filter /DCTDecode /Length " + std::to_string(size) + " >>\nstream\n";
    const std::size_t at = start.find(head);
    ASSERT_NE(at, std::string::npos);
    // The -i option skips up to the stream's first byte in the PDF and nothing in the JPEG, and -n
    // stops the comparison at the JPEG's size, before the rest of the PDF.
    const test::CommandResult same = test::run_command(
        "cmp -n " + std::to_string(size) + " -i " + std::to_string(at + head.size()) + ":0 " +
        test::quoted(file.path) + " " + test::quoted(dir / "big.jpg"));
    EXPECT_EQ(same.exit_code, 0) << same.output;
}

// The file the observer of readings changes once, right after it is opened, and what it writes
// over its start then.
fs::path g_changed_once;
std::vector<std::uint8_t> g_new_start;

void change_once(const fs::path& path) {
    if (path != g_changed_once) return;
    // Clearing the path first makes the change happen once: the reading that makes the page again
    // finds no match and leaves the file alone. The empty path also tells the test that the change
    // took place.
    g_changed_once.clear();
    test::rewrite_keeping_times(path, g_new_start);
}

// A JPEG too large to hold that a writer changes while its page is made: the page, copied from
// the file as it is by then, does not match what was looked at; it is taken back and made again,
// and the file is the one a PDF of the files as they are in the end gives, byte for byte.
TEST(PdfFile, APageOfAFileThatChangedIsTakenBackAndMadeAgain) {
    TempDir dir;
    // change_once reads and clears plain globals without a lock, so readings must not reach it
    // from several threads at once.
    const test::PoolThreads one(1);
    const std::uint64_t size = io::ReadRecord::kWholeReadLimit + 4096;
    write_jpeg(dir / "big.jpg", 16, 16);
    fs::resize_file(dir / "big.jpg", size);
    write_jpeg(dir / "other.jpg", 24, 8);
    // The new start is a JPEG of 24x8 where the old one is 16x16, so the size in the finished PDF
    // tells which version was embedded.
    g_new_start = test::read_bytes(dir / "other.jpg");
    write_png(dir / "small.png", 8, 8);
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "again");
    g_changed_once = dir / "big.jpg";
    io::ReadRecord::observe_readings(change_once);
    const OutputFile file =
        write_images_pdf({dir / "small.png", dir / "big.jpg"}, dir / "out", false);
    // Removed before the second PDF is made, so that one reads the settled file with nothing
    // interfering.
    io::ReadRecord::observe_readings(nullptr);
    EXPECT_TRUE(g_changed_once.empty());
    expect_qpdf_accepts(file.path);
    // The width and height columns of the pdfimages list show the page has the new size, not the
    // one first looked at.
    EXPECT_NE(test::run_tool("pdfimages -list " + test::quoted(file.path)).find("   24     8 "),
              std::string::npos);
    // The reference: the same inputs once the change is over. Comparing byte for byte works
    // because the PDF holds nothing that depends on the time or the folder.
    const OutputFile again =
        write_images_pdf({dir / "small.png", dir / "big.jpg"}, dir / "again", false);
    const test::CommandResult same =
        test::run_command("cmp " + test::quoted(file.path) + " " + test::quoted(again.path));
    EXPECT_EQ(same.exit_code, 0) << same.output;
}

TEST(PdfFile, CountsAreCheckedBeforeAnyFileIsRead) {
    TempDir dir;
    EXPECT_EQ(test::error_message([&] { write_images_pdf({}, dir.path(), false); }),
              "请至少选择 1 张图片");
    // None of these paths exists, so getting the count message instead of a missing-file error
    // shows that the count is checked first.
    std::vector<fs::path> missing(201, dir / "missing.jpg");
    EXPECT_EQ(test::error_message([&] { write_images_pdf(missing, dir.path(), false); }),
              "单次最多合成 200 张图片");

    write_jpeg(dir / "small.jpg", 8, 8);
    // Exactly 200 is still accepted, and repeats of one path count separately.
    std::vector<fs::path> many(200, dir / "small.jpg");
    OutputFile file = write_images_pdf(many, dir.path(), false);
    EXPECT_NE(pdfinfo(file.path).find("Pages: 200\n"), std::string::npos);
    expect_qpdf_accepts(file.path);
}

// The good image comes first in each list, so the failure strikes after a usable page; even then
// the folder must stay empty, with no partial file left behind.
TEST(PdfFile, AFailingInputFailsTheWholeFileAndWritesNothing) {
    TempDir dir;
    fs::create_directory(dir / "out");
    write_jpeg(dir / "good.jpg", 8, 8);
    EXPECT_EQ(test::error_message([&] {
                  write_images_pdf({dir / "good.jpg", dir / "missing.jpg"}, dir / "out", false);
              }),
              "No such file or directory (os error 2)");
    test::write_text(dir / "broken.png", "not an image");
    EXPECT_EQ(test::error_message([&] {
                  write_images_pdf({dir / "good.jpg", dir / "broken.png"}, dir / "out", false);
              }),
              "图片解码失败: " + (dir / "broken.png").string());
    EXPECT_TRUE(test::list_folder(dir / "out").empty());

    // The output folder is not created on demand: a missing one is an error, worded as for a
    // missing input.
    EXPECT_EQ(test::error_message(
                  [&] { write_images_pdf({dir / "good.jpg"}, dir / "no-such-folder", false); }),
              "No such file or directory (os error 2)");
}

// File names carry a time in whole seconds, so a second file within the same second needs a
// counter. The test can only judge attempts where both writes fall in one second.
TEST(PdfFile, TwoFilesInOneSecondGetTheCounter) {
    TempDir dir;
    write_jpeg(dir / "a.jpg", 8, 8);
    for (int attempt = 0; attempt < 5; ++attempt) {
        fs::create_directory(dir / "out");
        const std::string before = timestamp_string();
        OutputFile first = write_images_pdf({dir / "a.jpg"}, dir / "out", false);
        OutputFile second = write_images_pdf({dir / "a.jpg"}, dir / "out", false);
        // Equal timestamps before and after mean both files were named within that second.
        // Otherwise the folder is removed, because the next attempt creates it anew.
        if (timestamp_string() != before) {
            fs::remove_all(dir / "out");
            continue;  // the clock ticked in between; try again
        }
        EXPECT_EQ(first.name, "Pixmarl合成-" + before + ".pdf");
        EXPECT_EQ(second.name, "Pixmarl合成-" + before + "-2.pdf");
        // Only the names differ; the contents carry no trace of the counter or the time.
        EXPECT_EQ(test::read_bytes(first.path), test::read_bytes(second.path));
        return;
    }
    FAIL() << "the clock kept ticking";
}

// A minimal JPEG head: SOI, an APP0 segment, then a frame header of the given marker.
std::vector<std::uint8_t> jpeg_head(std::uint8_t sof, std::uint16_t h, std::uint16_t w,
                                    std::uint8_t components) {
    // The APP0 length of 4 covers its own two bytes and the two letters. The frame length 0x11 is
    // 17: two length bytes, one for precision, two each for height and width, one for the count
    // and nine for three component entries. Height comes before width. The nine bytes are there
    // whatever count is given.
    std::vector<std::uint8_t> d = {0xFF,
                                   0xD8,
                                   0xFF,
                                   0xE0,
                                   0x00,
                                   0x04,
                                   'J',
                                   'F',
                                   0xFF,
                                   sof,
                                   0x00,
                                   0x11,
                                   8,
                                   std::uint8_t(h >> 8),
                                   std::uint8_t(h),
                                   std::uint8_t(w >> 8),
                                   std::uint8_t(w),
                                   components};
    d.resize(d.size() + 9, 0x11);  // component specifications
    return d;
}

TEST(JpegFrameScan, AcceptsOnlyCompleteFramesWithOneOrThreeComponents) {
    auto frame = find_embeddable_jpeg_frame(jpeg_head(0xC0, 480, 640, 3));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 640u);
    EXPECT_EQ(frame->height, 480u);
    EXPECT_EQ(frame->components, 3);
    EXPECT_EQ(find_embeddable_jpeg_frame(jpeg_head(0xC2, 1, 2, 1))->components, 1);
    // 0xCF is the last marker of the frame range and is still accepted.
    EXPECT_TRUE(find_embeddable_jpeg_frame(jpeg_head(0xCF, 1, 2, 1)).has_value());

    // Four components, a zero height and a zero width are each refused, which leaves such files to
    // the decoder.
    EXPECT_FALSE(find_embeddable_jpeg_frame(jpeg_head(0xC0, 480, 640, 4)));
    EXPECT_FALSE(find_embeddable_jpeg_frame(jpeg_head(0xC0, 0, 640, 3)));
    EXPECT_FALSE(find_embeddable_jpeg_frame(jpeg_head(0xC0, 480, 0, 3)));

    // The frame header cut off at every byte up to its component count.
    const std::vector<std::uint8_t> whole = jpeg_head(0xC0, 480, 640, 3);
    // The component count is byte 17, so every cut from 0 to 17 bytes lacks something needed. With
    // 18 bytes the frame is accepted, although the component entries are missing.
    for (std::size_t end = 0; end < 18; ++end) {
        std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + end);
        EXPECT_FALSE(find_embeddable_jpeg_frame(cut)) << end;
    }
    EXPECT_TRUE(find_embeddable_jpeg_frame({whole.begin(), whole.begin() + 18}));
}

TEST(JpegFrameScan, WalksMarkersTheWayTheFileLaysThemOut) {
    // C4 (Huffman tables), C8 and CC are segments with a length, not frames.
    for (std::uint8_t marker : {0xC4, 0xC8, 0xCC}) {
        // These three lie within the C0 to CF range of frame markers, so a plain range check would
        // wrongly take their bytes for a size.
        std::vector<std::uint8_t> d = jpeg_head(marker, 480, 640, 3);
        EXPECT_FALSE(find_embeddable_jpeg_frame(d)) << int(marker);
    }
    // Fill bytes, restart markers and stray bytes are stepped over.
    std::vector<std::uint8_t> d = {0xFF, 0xD8, 0x00, 0xFF, 0xFF, 0xFF, 0xD3, 0xFF, 0x01};
    std::vector<std::uint8_t> head = jpeg_head(0xC1, 5, 6, 1);
    // The + 2 drops the second start-of-image marker, so the frame follows the stray bytes
    // directly.
    d.insert(d.end(), head.begin() + 2, head.end());
    EXPECT_EQ(find_embeddable_jpeg_frame(d)->width, 6u);
    // A start of scan before any frame sends the file to decoding.
    std::vector<std::uint8_t> scan_first = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    // A complete, valid frame follows the scan marker, so the refusal comes from the order alone.
    scan_first.insert(scan_first.end(), head.begin() + 2, head.end());
    EXPECT_FALSE(find_embeddable_jpeg_frame(scan_first));
    // A segment length that skips past the frame.
    std::vector<std::uint8_t> skip = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x20};
    // The length 0x20 claims 32 bytes from the length field on, but only 27 are left, so the walk
    // jumps over the frame and past the end of the data.
    skip.insert(skip.end(), head.begin() + 2, head.end());
    EXPECT_FALSE(find_embeddable_jpeg_frame(skip));
    // Bytes that do not begin with a start-of-image marker, here the start of a PNG, hold no
    // frame.
    EXPECT_FALSE(find_embeddable_jpeg_frame(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0, 0}));
}

}  // namespace
}  // namespace pixmarl
