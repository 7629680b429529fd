/*
 * Runs read_exif_fields and strip_exif on real files in a temporary folder. ImageMagick makes many
 * of the pictures and exiftool writes the tags, so the expected lists hold what was asked for as
 * well as what exiftool adds, and both tools have to be installed. The reading tests compare the
 * listed lines with such a list, or an error message with a fixed text. The stripping tests let
 * exiftool look at the output again and check that the source's bytes are unchanged.
 */
#include "pixmarl/exif.hpp"
#include "pixmarl/transforms.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exif_data.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/text.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::Bytes;
using test::TempDir;
using namespace std::string_view_literals;

// Goes through the path-based public call, so opening the file and finding the metadata in its
// container are covered along with the texts.
std::vector<std::string> lines(const std::filesystem::path& path) {
    std::vector<std::string> out;
    for (const ExifField& f : read_exif_fields(path)) out.push_back(f.tag + " = " + f.value);
    return out;
}

// A small picture made by ImageMagick, so that our reading is checked on files of other tools.
std::filesystem::path make_picture(const TempDir& dir, const std::string& name) {
    const std::filesystem::path path = dir / name;
    // convert picks the format from the extension in name. The picture is wider than high, so that
    // a later quarter turn shows in its width, and uncompressed, so that the TIFF test has a known
    // Compression value.
    const test::CommandResult r =
        test::run_command("convert -size 16x8 gradient:red-blue -depth 8 -compress none " +
                          test::shell_quote(path.string()));
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return
    // a path.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return path;
}

// What a camera writes, and XMP next to it (which stripping must remove as well).
const std::string kCameraTags =
    "-Make=Pixmarl '-Model=Test Cam' -Orientation#=6 -XResolution=300 -YResolution=300 "
    "-ResolutionUnit=inches -ExposureTime=1/125 -FNumber=2.8 -ISO=200 "
    "'-DateTimeOriginal=2024:03:05 07:08:09' -EXIF:Flash#=25 -FocalLength=50 "
    "-GPSLatitude=35.66 -GPSLatitudeRef=N -GPSLongitude=139.75 -GPSLongitudeRef=E "
    "-GPSAltitude=40 -GPSAltitudeRef#=0 -XMP:Creator=Someone";

// exiftool adds YCbCrPositioning, ExifVersion, ComponentsConfiguration, FlashpixVersion,
// ColorSpace and GPSVersionID by itself; it orders each IFD by tag number.
const std::vector<std::string> kCameraLines = {
    "Make = \"Pixmarl\"",
    "Model = \"Test Cam\"",
    "Orientation = row 0 at right and column 0 at top",
    "XResolution = 300 pixels per inch",
    "YResolution = 300 pixels per inch",
    "ResolutionUnit = inch",
    "YCbCrPositioning = centered",
    "ExposureTime = 1/125 s",
    "FNumber = f/2.8",
    "PhotographicSensitivity = 200",
    "ExifVersion = 2.32",
    "DateTimeOriginal = 2024-03-05 07:08:09",
    "ComponentsConfiguration = YCbCr_",
    "Flash = fired, no return light detection function, auto",
    "FocalLength = 50 mm",
    "FlashpixVersion = 1.0",
    "ColorSpace = uncalibrated",
    "GPSVersionID = 2.3.0.0",
    "GPSLatitudeRef = N",
    "GPSLatitude = 35 deg 39 min 36 sec N",
    "GPSLongitudeRef = E",
    "GPSLongitude = 139 deg 45 min 0 sec E",
    "GPSAltitudeRef = above sea level",
    "GPSAltitude = 40 meters above sea level",
};

TEST(ReadExifFields, CameraTagsWrittenByExiftoolInEveryContainer) {
    TempDir dir;
    // One expected list serves all three files, so the container must not affect which fields are
    // listed or their order.
    for (const char* name : {"photo.jpg", "photo.png", "photo.webp"}) {
        const std::filesystem::path path = make_picture(dir, name);
        test::exiftool_write(path, kCameraTags);
        EXPECT_EQ(lines(path), kCameraLines) << name;
    }
    // In a TIFF file the camera's tags stand among the image's own.
    const std::filesystem::path tiff = make_picture(dir, "photo.tif");
    test::exiftool_write(tiff, kCameraTags);
    const std::vector<std::string> got = lines(tiff);
    // The image's own tags are looked up one by one, because the list as a whole also depends on
    // what else convert writes.
    for (const char* line :
         {"ImageWidth = 16 pixels", "ImageLength = 8 pixels", "BitsPerSample = 8, 8, 8",
          "Compression = uncompressed", "PhotometricInterpretation = RGB"}) {
        EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << line;
    }
    // Keeps the lines that occur in kCameraLines, in the order read. Comparing the result with the
    // list then checks order and repeats as well as presence, while the image's own tags drop out.
    std::vector<std::string> camera;
    std::copy_if(got.begin(), got.end(), std::back_inserter(camera), [](const std::string& l) {
        return std::find(kCameraLines.begin(), kCameraLines.end(), l) != kCameraLines.end();
    });
    std::vector<std::string> want = kCameraLines;
    // This TIFF file is expected to have no YCbCrPositioning. The line has to be present in want,
    // as erasing the end iterator is undefined.
    want.erase(std::find(want.begin(), want.end(), "YCbCrPositioning = centered"));
    EXPECT_EQ(camera, want);
}

TEST(ReadExifFields, ThumbnailIfdFollowsTheMainImage) {
    TempDir dir;
    const std::filesystem::path path = make_picture(dir, "photo.jpg");
    const std::filesystem::path thumb = make_picture(dir, "thumb.jpg");
    // With <= exiftool takes the tag's value from the named file instead of from the command line.
    test::exiftool_write(path, kCameraTags + " '-ThumbnailImage<=" + thumb.string() + "'");
    // -s3 -n prints the bare number. The thumbnail's position and size depend on the tools, so
    // they are asked for here and not written into the test.
    const std::string offset = test::exiftool_read(path, "-s3 -n -ThumbnailOffset");
    const std::string length = test::exiftool_read(path, "-s3 -n -ThumbnailLength");
    // exiftool's offset counts from the file's start; ours from the TIFF header 12 bytes after
    // the APP1 marker, which stands after the 20-byte SOI + JFIF APP0.
    const long header = 2 + 18 + 4 + 6;
    std::vector<std::string> want = kCameraLines;
    // The thumbnail's own fields come after the main image with its Exif and GPS fields, and
    // repeat tag names that already occurred there.
    for (const std::string line : {"Compression = JPEG", "XResolution = 72 pixels per inch",
                                   "YResolution = 72 pixels per inch", "ResolutionUnit = inch"}) {
        want.push_back(line);
    }
    // header is 30: SOI takes 2 bytes, the JFIF segment 18, the APP1 marker and length 4, and
    // "Exif\0\0" 6. A thumbnail at file offset 1030 would be listed as 1000. std::stol stops at
    // the newline that ends exiftool's output.
    want.push_back("JPEGInterchangeFormat = " + std::to_string(std::stol(offset) - header));
    want.push_back("JPEGInterchangeFormatLength = " + std::to_string(std::stol(length)));
    EXPECT_EQ(lines(path), want);
}

// Formatters, units and their defaults on what exiftool writes: an f-number of 1/0, a
// SubjectDistance and a DigitalZoomRatio of 0, GPS values whose reference fields are missing.
TEST(ReadExifFields, FormattersAndUnitsOnExiftoolValues) {
    TempDir dir;
    const std::filesystem::path path = make_picture(dir, "photo.jpg");
    // A # after a tag name hands exiftool the raw number. Latitude 35.66 becomes 35 deg 39 min 36
    // sec, since 0.66 x 60 = 39.6 minutes and 0.6 x 60 = 36 seconds. Its missing reference is
    // reported, while altitude, speed and destination bearing fall back to above sea level, km/h
    // and true direction.
    test::exiftool_write(
        path,
        "-ResolutionUnit=cm -XResolution=72 -YResolution=72 -FNumber=inf -ExposureProgram#=3 "
        "-ExposureCompensation=-0.5 -SubjectDistance=0 -MeteringMode#=5 '-SubjectArea#=10 20 5' "
        "-AmbientTemperature=-10.5 -WhiteBalance#=1 -DigitalZoomRatio=0 "
        "-FocalLengthIn35mmFormat=75 -SceneCaptureType#=3 '-LensInfo=24 70 2.8 4' "
        "-GPSLatitude=35.66 -GPSAltitude=40 -GPSTimeStamp=09:05:07.5 -GPSSpeed=12.5 "
        "-GPSImgDirection=90 -GPSImgDirectionRef=M -GPSDestBearing=10 -GPSDateStamp=2024:03:05");
    EXPECT_EQ(lines(path), (std::vector<std::string>{
                               "XResolution = 72 pixels per cm",
                               "YResolution = 72 pixels per cm",
                               "ResolutionUnit = cm",
                               "YCbCrPositioning = centered",
                               "FNumber = f/inf",
                               "ExposureProgram = aperture priority",
                               "ExifVersion = 2.32",
                               "ComponentsConfiguration = YCbCr_",
                               "ExposureBiasValue = -0.5 EV",
                               "SubjectDistance = unknown m",
                               "MeteringMode = pattern",
                               "SubjectArea = circle (x=10, y=20, d=5)",
                               "Temperature = -10.5 degC",
                               "FlashpixVersion = 1.0",
                               "ColorSpace = uncalibrated",
                               "WhiteBalance = manual white balance",
                               "DigitalZoomRatio = unused",
                               "FocalLengthIn35mmFilm = 75 mm",
                               "SceneCaptureType = night scene",
                               "LensSpecification = 24-70 mm, f/2.8-4",
                               "GPSVersionID = 2.3.0.0",
                               "GPSLatitude = 35 deg 39 min 36 sec [GPSLatitudeRef missing]",
                               "GPSAltitude = 40 meters above sea level",
                               "GPSTimeStamp = 09:05:07.5",
                               "GPSSpeed = 12.5 km/h",
                               "GPSImgDirectionRef = magnetic direction",
                               "GPSImgDirection = 90 degrees in magnetic direction",
                               "GPSDestBearing = 10 degrees in true direction",
                               "GPSDateStamp = 2024-03-05",
                           }));
}

TEST(ReadExifFields, TiffImageListsItsOwnTags) {
    TempDir dir;
    const std::vector<std::string> got = lines(make_picture(dir, "plain.tiff"));
    // The comparison below takes four elements from the start, so a shorter list must stop the
    // test here.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
              (std::vector<std::string>{"ImageWidth = 16 pixels", "ImageLength = 8 pixels",
                                        "BitsPerSample = 8, 8, 8", "Compression = uncompressed"}));
}

TEST(ReadExifFields, Failures) {
    TempDir dir;
    test::TiffData nine;
    // A chain of nine IFDs, one more than the reader accepts.
    for (std::size_t i = 0; i < 9; ++i) {
        nine.ifd();
        nine.shorts(i, 0x0100, {1});
        if (i > 0) nine.link(i - 1, i);
    }
    test::write_bytes(dir / "nine.tif", nine.build());
    // Five bytes hold the TIFF signature and the start of the IFD offset, which is reported as a
    // cut header. four.tif ends right after the signature and counts as a file without metadata,
    // so one byte decides between the two messages.
    test::write_bytes(dir / "short.tif", {'I', 'I', 0x2a, 0, 0x08});
    test::write_bytes(dir / "four.tif", {'I', 'I', 0x2a, 0});
    save_image(test::make_test_image(4, 4, PixelType::Rgb8), dir / "plain.png", OutFormat::Png, {});
    // BMP and GIF files get the same answer as a PNG without Exif data, not a text about an
    // unknown format.
    test::write_bytes(dir / "picture.bmp", test::text_bytes("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0"sv));
    test::write_bytes(dir / "picture.gif", test::text_bytes("GIF89a\x01\0\x01\0\0\0\0;"sv));
    std::filesystem::create_directory(dir / "folder.jpg");
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so the path
    // has to be refused by its file type or the test could hang.
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);

    // The messages fall into three groups: the path cannot be read as a file, no metadata is
    // found, or metadata is found but broken. In the last group the reader's own text follows a
    // fixed prefix.
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {dir / "missing.jpg", "No such file or directory (os error 2)"},
        // Refused as no file: the path and why.
        {dir / "folder.jpg", "无法打开文件: " + (dir / "folder.jpg").string() + ": 是文件夹"},
        {dir / "pipe.jpg", "无法打开文件: " + (dir / "pipe.jpg").string() + ": 不是普通文件"},
        {dir / "plain.png", "该文件未找到 EXIF 元数据"},
        {dir / "picture.bmp", "该文件未找到 EXIF 元数据"},
        {dir / "picture.gif", "该文件未找到 EXIF 元数据"},
        {dir / "four.tif", "该文件未找到 EXIF 元数据"},
        {dir / "short.tif", "EXIF 解析失败: Truncated TIFF header"},
        {dir / "nine.tif", "EXIF 解析失败: Limit the IFD count to 8"},
    };
    for (const auto& [path, message] : cases) {
        EXPECT_EQ(test::error_message([&] { read_exif_fields(path); }), message) << path;
    }
}

TEST(ReadExifFields, FirstIfdOffsetZeroIsAnEmptyList) {
    TempDir dir;
    // The metadata block is present but names no IFD, so the call succeeds with an empty list. A
    // file without such a block raises an error instead.
    test::write_bytes(dir / "empty.jpg", test::jpeg_with_exif(test::text_bytes("MM\0*\0\0\0\0"sv)));
    EXPECT_TRUE(read_exif_fields(dir / "empty.jpg").empty());
}

// exiftool's view of the camera metadata a file holds, one "Group:Tag: value" per line. A TIFF
// file keeps its own image tags in IFD 0 (which exiftool files under EXIF), so the camera's are
// named one by one there.
std::string metadata_of(const std::filesystem::path& path) {
    // An empty result means that exiftool found none of the named groups and tags.
    return test::exiftool_read(path,
                               "-s -G1 -ExifIFD:all -GPS:all -XMP:all -IFD1:all -InteropIFD:all "
                               "-Make -Model -DateTime");
}

TEST(StripExif, WritesAFreshCopyWithoutAnyMetadata) {
    TempDir dir;
    // The output keeps the base name of the source. Where the source itself already has that name,
    // a number is appended; photo.tif becomes photo.tiff, which is free and needs none.
    const std::pair<const char*, const char*> cases[] = {
        {"photo.jpg", "photo-2.jpg"},
        {"photo.png", "photo-2.png"},
        {"photo.webp", "photo-2.webp"},
        {"photo.tif", "photo.tiff"},
    };
    for (const auto& [name, output] : cases) {
        const std::filesystem::path source = make_picture(dir, name);
        test::exiftool_write(source, kCameraTags);
        // Without this check, an empty result after stripping could also mean that the tags were
        // never written.
        ASSERT_NE(metadata_of(source), "") << name;
        // Compared at the end of the loop body to show that stripping leaves the source as it was.
        const Bytes before = test::read_bytes(source);

        const OutputFile out = strip_exif(source, dir.path(), std::nullopt);
        EXPECT_EQ(out.path, dir / output);
        EXPECT_EQ(out.name, output);
        EXPECT_EQ(out.note, "已通过重编码剥离全部元数据（EXIF/GPS 等）");
        EXPECT_EQ(out.bytes, std::filesystem::file_size(out.path));
        EXPECT_EQ(metadata_of(out.path), "") << name;
        // The picture was turned upright (Orientation 6), so no tag may say to turn it again.
        const std::string orientation = test::exiftool_read(out.path, "-s3 -n -Orientation");
        // exiftool ends its output with a newline, hence "1\n". Both a missing tag and the value
        // for an upright picture are accepted.
        EXPECT_TRUE(orientation == "" || orientation == "1\n") << name << ": " << orientation;
        // The 16x8 source was turned by a quarter, so the new width is the old height.
        EXPECT_EQ(probe_image(out.path).width, 8u) << name;
        EXPECT_EQ(test::read_bytes(source), before) << name;
    }
    // Re-encoded at 92 unless a quality is given.
    EXPECT_EQ(test::identify(dir / "photo-2.jpg", "%Q"), "92");
    // photo-2.jpg is still in the folder from the loop, so the number goes on to 3.
    const OutputFile q50 = strip_exif(dir / "photo.jpg", dir.path(), 50);
    EXPECT_EQ(q50.path, dir / "photo-3.jpg");
    EXPECT_EQ(test::identify(q50.path, "%Q"), "50");

    // A file without metadata is re-encoded all the same.
    const std::filesystem::path plain = dir / "plain.png";
    save_image(test::make_test_image(5, 3, PixelType::Rgba8), plain, OutFormat::Png, {});
    // dir / "" is the folder with a trailing separator, which must not change the resulting path.
    // PNG is lossless, so the pixels have to stay equal even with a quality of 50.
    const OutputFile again = strip_exif(plain, dir / "", 50);
    EXPECT_EQ(again.path, dir / "plain-2.png");
    EXPECT_EQ(test::max_channel_difference(open_image(again.path), open_image(plain)), 0);
}

TEST(StripExif, ProbesBeforeDecoding) {
    TempDir dir;
    // The name says PNG but the content does not, so the format has to be judged by the bytes.
    test::write_text(dir / "notes.png", "not an image");
    EXPECT_EQ(test::error_message([&] { strip_exif(dir / "notes.png", dir.path(), {}); }),
              "无法识别的图片格式: " + path_text(dir / "notes.png"));
    EXPECT_EQ(test::error_message([&] { strip_exif(dir / "gone.png", dir.path(), {}); }),
              "无法读取文件: " + path_text(dir / "gone.png"));
    // The output folder is the same folder, so this shows that neither failure leaves an output
    // file behind, whole or partial.
    EXPECT_EQ(test::list_folder(dir.path()), std::vector<std::string>{"notes.png"});
}

}  // namespace
}  // namespace pixmarl
