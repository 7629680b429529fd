// The tables of known EXIF tags, their enumerations and units. Numbers are those of the TIFF 6.0
// and Exif 3.0 standards; each context's rows stand in ascending number for the binary search.
#include "exif/tags.hpp"

#include <algorithm>

namespace pixmarl::exif {
namespace {

using C = CodeSource;
using F = Format;

// Holds the constant data that tells how a tag is named and written, and one lookup over it. Small
// code lists feed enumerations, and rows of the tag table point at those enumerations and carry a
// unit, so a lookup by context and number hands out all of it through one pointer. Everything is
// constexpr with static storage, so nothing has to be set up before the first call and the
// pointers stay valid for the whole run. The lookup depends on the row order, which is checked
// when the file is compiled.
constexpr Code kCompression[] = {
    {1, "uncompressed"}, {2, "Modified Huffman"}, {6, "JPEG"}, {32773, "PackBits"}};
// Code 5 has no row here, so a field holding 5 is written as "[reserved photometric interpretation
// 5]": code_text finds nothing and the enumeration's name goes into the fallback.
constexpr Code kPhotometric[] = {{0, "white is zero"}, {1, "black is zero"},     {2, "RGB"},
                                 {3, "palette color"}, {4, "transparency mask"}, {6, "YCbCr"}};
constexpr Code kOrientation[] = {
    {1, "row 0 at top and column 0 at left"},     {2, "row 0 at top and column 0 at right"},
    {3, "row 0 at bottom and column 0 at right"}, {4, "row 0 at bottom and column 0 at left"},
    {5, "row 0 at left and column 0 at top"},     {6, "row 0 at right and column 0 at top"},
    {7, "row 0 at right and column 0 at bottom"}, {8, "row 0 at left and column 0 at bottom"}};
constexpr Code kPlanar[] = {{1, "chunky"}, {2, "planar"}};
// These texts appear alone and also after " pixels per " in the resolution tags, so they must read
// well in both places: code 2 turns 72/1 into "72 pixels per inch". The TIFF unit tag and the Exif
// focal plane unit tag share the list.
constexpr Code kResolutionUnit[] = {{1, "no absolute unit"}, {2, "inch"}, {3, "cm"}};
constexpr Code kPositioning[] = {{1, "centered"}, {2, "co-sited"}};
// Keyed by (horizontal << 8 | vertical).
constexpr Code kSubSampling[] = {{0x0101, "full horizontally, full vertically (4:4:4)"},
                                 {0x0201, "half horizontally, full vertically (4:2:2)"},
                                 {0x0202, "half horizontally, half vertically (4:2:0)"},
                                 {0x0401, "quarter horizontally, full vertically (4:1:1)"},
                                 {0x0402, "quarter horizontally, half vertically"},
                                 {0x0404, "quarter horizontally, quarter vertically"}};
constexpr Code kExposureProgram[] = {
    {0, "not defined"},       {1, "manual"},           {2, "normal program"},
    {3, "aperture priority"}, {4, "shutter priority"}, {5, "creative program"},
    {6, "action program"},    {7, "portrait mode"},    {8, "landscape mode"}};
constexpr Code kSensitivityType[] = {
    {0, "unknown"}, {1, "SOS"},           {2, "REI"},           {3, "ISO speed"},
    {4, "SOS/REI"}, {5, "SOS/ISO speed"}, {6, "REI/ISO speed"}, {7, "SOS/REI/ISO speed"}};
// The jump from 6 to 255 costs nothing, because code_text compares the codes one after another
// instead of using them as an index. 7 to 254 come out as reserved.
constexpr Code kMeteringMode[] = {{0, "unknown"}, {1, "average"},    {2, "center-weighted average"},
                                  {3, "spot"},    {4, "multi-spot"}, {5, "pattern"},
                                  {6, "partial"}, {255, "other"}};
constexpr Code kLightSource[] = {{0, "unknown"},
                                 {1, "daylight"},
                                 {2, "fluorescent"},
                                 {3, "tungsten"},
                                 {4, "flash"},
                                 {9, "fine weather"},
                                 {10, "cloudy weather"},
                                 {11, "shade"},
                                 {12, "daylight fluorescent (D 5700-7100K)"},
                                 {13, "day white fluorescent (N 4600-5500K)"},
                                 {14, "cool white fluorescent (W 3800-4500K)"},
                                 {15, "white fluorescent (WW 3250-3800K)"},
                                 {16, "warm white fluorescent (L 2600-3250K)"},
                                 {17, "standard light A"},
                                 {18, "standard light B"},
                                 {19, "standard light C"},
                                 {20, "D55"},
                                 {21, "D65"},
                                 {22, "D75"},
                                 {23, "D50"},
                                 {24, "ISO studio tungsten"},
                                 {255, "other"}};
constexpr Code kColorSpace[] = {{1, "sRGB"}, {65535, "uncalibrated"}};
constexpr Code kSensingMethod[] = {{1, "not defined"},
                                   {2, "one-chip color area sensor"},
                                   {3, "two-chip color area sensor"},
                                   {4, "three-chip color area sensor"},
                                   {5, "color sequential area sensor"},
                                   {7, "trilinear sensor"},
                                   {8, "color sequential linear sensor"}};
// Matched against the raw first byte of an UNDEFINED value, so 3 means the byte 03 and not the
// character '3', which is 51.
constexpr Code kFileSource[] = {{0, "others"},
                                {1, "transparency scanner"},
                                {2, "reflective scanner"},
                                {3, "digital still camera"}};
constexpr Code kSceneType[] = {{1, "directly photographed image"}};
constexpr Code kCustomRendered[] = {{0, "normal process"}, {1, "custom process"}};
constexpr Code kExposureMode[] = {
    {0, "auto exposure"}, {1, "manual exposure"}, {2, "auto bracket"}};
constexpr Code kWhiteBalance[] = {{0, "auto white balance"}, {1, "manual white balance"}};
constexpr Code kSceneCapture[] = {
    {0, "standard"}, {1, "landscape"}, {2, "portrait"}, {3, "night scene"}};
constexpr Code kGainControl[] = {{0, "none"},
                                 {1, "low gain up"},
                                 {2, "high gain up"},
                                 {3, "low gain down"},
                                 {4, "high gain down"}};
// Shared by contrast and sharpness. They still have an Enumeration each, because the name written
// in the reserved form differs.
constexpr Code kNormalSoftHard[] = {{0, "normal"}, {1, "soft"}, {2, "hard"}};
constexpr Code kSaturation[] = {{0, "normal"}, {1, "low saturation"}, {2, "high saturation"}};
constexpr Code kDistanceRange[] = {
    {0, "unknown"}, {1, "macro"}, {2, "close view"}, {3, "distant view"}};
constexpr Code kCompositeImage[] = {{0, "unknown"},
                                    {1, "non-composite"},
                                    {2, "composite (general)"},
                                    {3, "composite (at the moment of shooting)"}};
// Written after " meters " in the altitude's unit, so 35/1 with code 0 reads "35 meters above sea
// level".
constexpr Code kAltitudeRef[] = {{0, "above sea level"}, {1, "below sea level"}};
constexpr Code kDifferential[] = {{0, "no differential correction"},
                                  {1, "differential correction applied"}};
// The codes are character values ('A' is 65). enumeration_code widens the field's single character
// through unsigned char, so both sides compare as the same non-negative number.
constexpr Code kGpsStatus[] = {{'A', "measurement in progress"}, {'V', "measurement interrupted"}};
// These are the digits as characters: the ASCII value "2" carries 50, and a list with the plain
// numbers 2 and 3 would never match it.
constexpr Code kMeasureMode[] = {{'2', "2-dimensional measurement"},
                                 {'3', "3-dimensional measurement"}};
// The letter M means mph here, magnetic direction in kDirectionRef and miles in kDistanceRef, so
// the three lists cannot be merged. The text follows the number after one space: "50 km/h".
constexpr Code kSpeedRef[] = {{'K', "km/h"}, {'M', "mph"}, {'N', "knots"}};
constexpr Code kDirectionRef[] = {{'T', "true direction"}, {'M', "magnetic direction"}};
constexpr Code kDistanceRef[] = {{'K', "km"}, {'M', "miles"}, {'N', "nautical miles"}};

// An enumeration views its code list through a span and does not own it, so the list must have
// static storage and be declared above. The name is the middle part of "[reserved compression 5]",
// and the source decides which value types can give a code at all; a value of another type goes
// straight to the reserved form.
constexpr Enumeration kCompressionEnum{"compression", C::Number, kCompression};
constexpr Enumeration kPhotometricEnum{"photometric interpretation", C::Number, kPhotometric};
constexpr Enumeration kOrientationEnum{"orientation", C::Number, kOrientation};
constexpr Enumeration kPlanarEnum{"planar configuration", C::Number, kPlanar};
constexpr Enumeration kResolutionUnitEnum{"resolution unit", C::Number, kResolutionUnit};
constexpr Enumeration kPositioningEnum{"YCbCr positioning", C::Number, kPositioning};
// Only the code list is used here: sub_sampling makes its key from two elements itself and falls
// back to the default form, so neither name nor source is read.
constexpr Enumeration kSubSamplingEnum{"", C::Number, kSubSampling};
constexpr Enumeration kExposureProgramEnum{"exposure program", C::Number, kExposureProgram};
constexpr Enumeration kSensitivityTypeEnum{"sensitivity type", C::Number, kSensitivityType};
constexpr Enumeration kMeteringModeEnum{"metering mode", C::Number, kMeteringMode};
constexpr Enumeration kLightSourceEnum{"light source", C::Number, kLightSource};
constexpr Enumeration kColorSpaceEnum{"color space", C::Number, kColorSpace};
constexpr Enumeration kSensingMethodEnum{"sensing method", C::Number, kSensingMethod};
constexpr Enumeration kFileSourceEnum{"file source", C::FirstByte, kFileSource};
constexpr Enumeration kSceneTypeEnum{"scene type", C::FirstByte, kSceneType};
constexpr Enumeration kCustomRenderedEnum{"custom rendered", C::Number, kCustomRendered};
constexpr Enumeration kExposureModeEnum{"exposure mode", C::Number, kExposureMode};
constexpr Enumeration kWhiteBalanceEnum{"white balance mode", C::Number, kWhiteBalance};
constexpr Enumeration kSceneCaptureEnum{"scene capture type", C::Number, kSceneCapture};
constexpr Enumeration kGainControlEnum{"gain control", C::Number, kGainControl};
constexpr Enumeration kContrastEnum{"contrast processing", C::Number, kNormalSoftHard};
constexpr Enumeration kSaturationEnum{"saturation processing", C::Number, kSaturation};
constexpr Enumeration kSharpnessEnum{"sharpness processing", C::Number, kNormalSoftHard};
constexpr Enumeration kDistanceRangeEnum{"subject distance range", C::Number, kDistanceRange};
constexpr Enumeration kCompositeImageEnum{"composite image", C::Number, kCompositeImage};
constexpr Enumeration kAltitudeRefEnum{"GPS altitude ref", C::Number, kAltitudeRef};
constexpr Enumeration kDifferentialEnum{"GPS differential correction", C::Number, kDifferential};
// Letter needs an ASCII value whose first string is exactly one character. "AB" gives no code and
// is written as [reserved GPS status "AB"], quotes included.
constexpr Enumeration kGpsStatusEnum{"GPS status", C::Letter, kGpsStatus};
constexpr Enumeration kMeasureModeEnum{"GPS measurement mode", C::Letter, kMeasureMode};
constexpr Enumeration kSpeedRefEnum{"GPS speed ref", C::Letter, kSpeedRef};
constexpr Enumeration kDirectionRefEnum{"GPS direction ref", C::Letter, kDirectionRef};
constexpr Enumeration kDistanceRefEnum{"GPS distance ref", C::Letter, kDistanceRef};

// A unit that stands after the value and names no other field. The text is glued on as it is, so a
// wanted space must be part of it. has_ref is false, so the 0 in ref is ignored; the flag is
// needed because 0 is itself a tag number in the GPS rows.
constexpr Unit suffix(const char* text) {
    return Unit{"", text, 0, false};
}
// A unit completed by another field: the text goes between the value and that field's own text.
// ref must have a row in kTags under the same context as the tag that uses it, because field_texts
// looks it up there and reads its name and missing text.
constexpr Unit with_ref(const char* text, std::uint16_t ref) {
    return Unit{"", text, ref, true};
}

constexpr Unit kPixels = suffix(" pixels");
constexpr Unit kEv = suffix(" EV");
constexpr Unit kMetres = suffix(" m");
constexpr Unit kMm = suffix(" mm");

// The two unit tags are separate because a reference is resolved within one context and one IFD.
// XResolution in a TIFF IFD is completed by 0x0128, and FocalPlaneXResolution in the Exif IFD by
// 0xa210; the Exif rows could not reach 0x0128.
constexpr std::uint16_t kResolutionUnitTag = 0x0128;
constexpr std::uint16_t kFocalPlaneUnitTag = 0xa210;

// Short names for the rows below. The order of the enumerators (Tiff, Exif, Gps, Interop) is also
// the order the blocks of rows must stand in, since before compares contexts first.
constexpr Context T = Context::Tiff;
constexpr Context E = Context::Exif;
constexpr Context G = Context::Gps;
constexpr Context I = Context::Interop;

// Members left out of a row take the defaults from TagInfo: default format, no enumeration, no
// unit, no missing text. A row with Format::Enumeration or Format::SubSampling must name its
// enumeration, because formatted dereferences that pointer. {} fills the unit where only a missing
// text is wanted. That text stands in when the field itself is absent: 72/1 without a
// ResolutionUnit reads "72 pixels per inch", while a latitude without its reference, which has
// none, ends in "[GPSLatitudeRef missing]". A new row goes to its place by number within its
// context's block.
constexpr TagInfo kTags[] = {
    // TIFF: IFD 0, IFD 1, …
    {T, 0x0100, "ImageWidth", F::Default, nullptr, kPixels},
    {T, 0x0101, "ImageLength", F::Default, nullptr, kPixels},
    {T, 0x0102, "BitsPerSample"},
    {T, 0x0103, "Compression", F::Enumeration, &kCompressionEnum},
    {T, 0x0106, "PhotometricInterpretation", F::Enumeration, &kPhotometricEnum},
    {T, 0x010e, "ImageDescription"},
    {T, 0x010f, "Make"},
    {T, 0x0110, "Model"},
    {T, 0x0111, "StripOffsets"},
    {T, 0x0112, "Orientation", F::Enumeration, &kOrientationEnum},
    {T, 0x0115, "SamplesPerPixel"},
    {T, 0x0116, "RowsPerStrip"},
    {T, 0x0117, "StripByteCounts"},
    {T, 0x011a, "XResolution", F::Decimal, nullptr, with_ref(" pixels per ", kResolutionUnitTag)},
    {T, 0x011b, "YResolution", F::Decimal, nullptr, with_ref(" pixels per ", kResolutionUnitTag)},
    {T, 0x011c, "PlanarConfiguration", F::Enumeration, &kPlanarEnum},
    {T, 0x0128, "ResolutionUnit", F::Enumeration, &kResolutionUnitEnum, {}, "inch"},
    {T, 0x012d, "TransferFunction"},
    {T, 0x0131, "Software"},
    {T, 0x0132, "DateTime", F::DateTime},
    {T, 0x013b, "Artist"},
    {T, 0x013e, "WhitePoint", F::Decimal},
    {T, 0x013f, "PrimaryChromaticities", F::Decimal},
    {T, 0x0144, "TileOffsets"},
    {T, 0x0145, "TileByteCounts"},
    {T, 0x0201, "JPEGInterchangeFormat"},
    {T, 0x0202, "JPEGInterchangeFormatLength"},
    {T, 0x0211, "YCbCrCoefficients", F::Decimal},
    {T, 0x0212, "YCbCrSubSampling", F::SubSampling, &kSubSamplingEnum},
    {T, 0x0213, "YCbCrPositioning", F::Enumeration, &kPositioningEnum},
    {T, 0x0214, "ReferenceBlackWhite", F::Decimal},
    {T, 0x8298, "Copyright"},

    // Exif IFD
    {E, 0x829a, "ExposureTime", F::ExposureTime, nullptr, suffix(" s")},
    {E, 0x829d, "FNumber", F::Decimal, nullptr, Unit{"f/", "", 0, false}},
    {E, 0x8822, "ExposureProgram", F::Enumeration, &kExposureProgramEnum},
    {E, 0x8824, "SpectralSensitivity"},
    {E, 0x8827, "PhotographicSensitivity"},
    {E, 0x8828, "OECF"},
    {E, 0x8830, "SensitivityType", F::Enumeration, &kSensitivityTypeEnum},
    {E, 0x8831, "StandardOutputSensitivity"},
    {E, 0x8832, "RecommendedExposureIndex"},
    {E, 0x8833, "ISOSpeed"},
    {E, 0x8834, "ISOSpeedLatitudeyyy"},
    {E, 0x8835, "ISOSpeedLatitudezzz"},
    {E, 0x9000, "ExifVersion", F::Version},
    {E, 0x9003, "DateTimeOriginal", F::DateTime},
    {E, 0x9004, "DateTimeDigitized", F::DateTime},
    {E, 0x9010, "OffsetTime"},
    {E, 0x9011, "OffsetTimeOriginal"},
    {E, 0x9012, "OffsetTimeDigitized"},
    {E, 0x9101, "ComponentsConfiguration", F::Components},
    {E, 0x9102, "CompressedBitsPerPixel", F::Decimal},
    {E, 0x9201, "ShutterSpeedValue", F::Decimal, nullptr, kEv},
    {E, 0x9202, "ApertureValue", F::Decimal, nullptr, kEv},
    {E, 0x9203, "BrightnessValue", F::OptionalDecimal, nullptr, kEv},
    {E, 0x9204, "ExposureBiasValue", F::Decimal, nullptr, kEv},
    {E, 0x9205, "MaxApertureValue", F::Decimal, nullptr, kEv},
    {E, 0x9206, "SubjectDistance", F::SubjectDistance, nullptr, kMetres},
    {E, 0x9207, "MeteringMode", F::Enumeration, &kMeteringModeEnum},
    {E, 0x9208, "LightSource", F::Enumeration, &kLightSourceEnum},
    {E, 0x9209, "Flash", F::Flash},
    {E, 0x920a, "FocalLength", F::Decimal, nullptr, kMm},
    {E, 0x9214, "SubjectArea", F::Area},
    {E, 0x927c, "MakerNote"},
    {E, 0x9286, "UserComment"},
    {E, 0x9290, "SubSecTime"},
    {E, 0x9291, "SubSecTimeOriginal"},
    {E, 0x9292, "SubSecTimeDigitized"},
    {E, 0x9400, "Temperature", F::OptionalDecimal, nullptr, suffix(" degC")},
    {E, 0x9401, "Humidity", F::OptionalDecimal, nullptr, suffix(" %")},
    {E, 0x9402, "Pressure", F::OptionalDecimal, nullptr, suffix(" hPa")},
    {E, 0x9403, "WaterDepth", F::OptionalDecimal, nullptr, kMetres},
    {E, 0x9404, "Acceleration", F::OptionalDecimal, nullptr, suffix(" mGal")},
    {E, 0x9405, "CameraElevationAngle", F::OptionalDecimal, nullptr, suffix(" deg")},
    {E, 0xa000, "FlashpixVersion", F::Version},
    {E, 0xa001, "ColorSpace", F::Enumeration, &kColorSpaceEnum},
    {E, 0xa002, "PixelXDimension", F::Default, nullptr, kPixels},
    {E, 0xa003, "PixelYDimension", F::Default, nullptr, kPixels},
    {E, 0xa004, "RelatedSoundFile"},
    {E, 0xa20b, "FlashEnergy", F::Decimal, nullptr, suffix(" BCPS")},
    {E, 0xa20c, "SpatialFrequencyResponse"},
    {E, 0xa20e, "FocalPlaneXResolution", F::Decimal, nullptr,
     with_ref(" pixels per ", kFocalPlaneUnitTag)},
    {E, 0xa20f, "FocalPlaneYResolution", F::Decimal, nullptr,
     with_ref(" pixels per ", kFocalPlaneUnitTag)},
    {E, 0xa210, "FocalPlaneResolutionUnit", F::Enumeration, &kResolutionUnitEnum, {}, "inch"},
    {E, 0xa214, "SubjectLocation", F::Area},
    {E, 0xa215, "ExposureIndex", F::Decimal},
    {E, 0xa217, "SensingMethod", F::Enumeration, &kSensingMethodEnum},
    {E, 0xa300, "FileSource", F::Enumeration, &kFileSourceEnum},
    {E, 0xa301, "SceneType", F::Enumeration, &kSceneTypeEnum},
    {E, 0xa302, "CFAPattern"},
    {E, 0xa401, "CustomRendered", F::Enumeration, &kCustomRenderedEnum},
    {E, 0xa402, "ExposureMode", F::Enumeration, &kExposureModeEnum},
    {E, 0xa403, "WhiteBalance", F::Enumeration, &kWhiteBalanceEnum},
    {E, 0xa404, "DigitalZoomRatio", F::ZoomRatio},
    {E, 0xa405, "FocalLengthIn35mmFilm", F::FocalLength35, nullptr, kMm},
    {E, 0xa406, "SceneCaptureType", F::Enumeration, &kSceneCaptureEnum},
    {E, 0xa407, "GainControl", F::Enumeration, &kGainControlEnum},
    {E, 0xa408, "Contrast", F::Enumeration, &kContrastEnum},
    {E, 0xa409, "Saturation", F::Enumeration, &kSaturationEnum},
    {E, 0xa40a, "Sharpness", F::Enumeration, &kSharpnessEnum},
    {E, 0xa40b, "DeviceSettingDescription"},
    {E, 0xa40c, "SubjectDistanceRange", F::Enumeration, &kDistanceRangeEnum},
    {E, 0xa420, "ImageUniqueID"},
    {E, 0xa430, "CameraOwnerName"},
    {E, 0xa431, "BodySerialNumber"},
    {E, 0xa432, "LensSpecification", F::Lens},
    {E, 0xa433, "LensMake"},
    {E, 0xa434, "LensModel"},
    {E, 0xa435, "LensSerialNumber"},
    {E, 0xa460, "CompositeImage", F::Enumeration, &kCompositeImageEnum},
    {E, 0xa461, "SourceImageNumberOfCompositeImage", F::CompositeCount},
    {E, 0xa462, "SourceExposureTimesOfCompositeImage"},
    {E, 0xa500, "Gamma", F::Decimal},

    // GPS IFD
    {G, 0, "GPSVersionID", F::GpsVersion},
    {G, 1, "GPSLatitudeRef", F::ReferenceLetter},
    {G, 2, "GPSLatitude", F::GpsCoordinate, nullptr, with_ref(" ", 1)},
    {G, 3, "GPSLongitudeRef", F::ReferenceLetter},
    {G, 4, "GPSLongitude", F::GpsCoordinate, nullptr, with_ref(" ", 3)},
    {G, 5, "GPSAltitudeRef", F::Enumeration, &kAltitudeRefEnum, {}, "above sea level"},
    {G, 6, "GPSAltitude", F::Decimal, nullptr, with_ref(" meters ", 5)},
    {G, 7, "GPSTimeStamp", F::GpsTime},
    {G, 8, "GPSSatellites"},
    {G, 9, "GPSStatus", F::Enumeration, &kGpsStatusEnum},
    {G, 10, "GPSMeasureMode", F::Enumeration, &kMeasureModeEnum},
    {G, 11, "GPSDOP", F::Decimal},
    {G, 12, "GPSSpeedRef", F::Enumeration, &kSpeedRefEnum, {}, "km/h"},
    {G, 13, "GPSSpeed", F::Decimal, nullptr, with_ref(" ", 12)},
    {G, 14, "GPSTrackRef", F::Enumeration, &kDirectionRefEnum, {}, "true direction"},
    {G, 15, "GPSTrack", F::Decimal, nullptr, with_ref(" degrees in ", 14)},
    {G, 16, "GPSImgDirectionRef", F::Enumeration, &kDirectionRefEnum, {}, "true direction"},
    {G, 17, "GPSImgDirection", F::Decimal, nullptr, with_ref(" degrees in ", 16)},
    {G, 18, "GPSMapDatum"},
    {G, 19, "GPSDestLatitudeRef", F::ReferenceLetter},
    {G, 20, "GPSDestLatitude", F::GpsCoordinate, nullptr, with_ref(" ", 19)},
    {G, 21, "GPSDestLongitudeRef", F::ReferenceLetter},
    {G, 22, "GPSDestLongitude", F::GpsCoordinate, nullptr, with_ref(" ", 21)},
    {G, 23, "GPSDestBearingRef", F::Enumeration, &kDirectionRefEnum, {}, "true direction"},
    {G, 24, "GPSDestBearing", F::Decimal, nullptr, with_ref(" degrees in ", 23)},
    {G, 25, "GPSDestDistanceRef", F::Enumeration, &kDistanceRefEnum, {}, "km"},
    {G, 26, "GPSDestDistance", F::Decimal, nullptr, with_ref(" ", 25)},
    {G, 27, "GPSProcessingMethod", F::ProcessingMethod},
    {G, 28, "GPSAreaInformation"},
    {G, 29, "GPSDateStamp", F::GpsDate},
    {G, 30, "GPSDifferential", F::Enumeration, &kDifferentialEnum},
    {G, 31, "GPSHPositioningError", F::Decimal, nullptr, kMetres},

    // Interoperability IFD
    {I, 0x0001, "InteroperabilityIndex"},
    {I, 0x0002, "InteroperabilityVersion", F::InteropVersion},
    {I, 0x1000, "RelatedImageFileFormat"},
    {I, 0x1001, "RelatedImageWidth", F::Default, nullptr, kPixels},
    {I, 0x1002, "RelatedImageLength", F::Default, nullptr, kPixels},
};

// Strict order by context, then by number, used by both the compile-time check and the search; the
// two must agree or the search could miss rows. GPS 31 comes before interoperability 1, since the
// context decides first. Name, format and unit play no part.
constexpr bool before(const TagInfo& a, const TagInfo& b) {
    return a.context != b.context ? a.context < b.context : a.number < b.number;
}
// A row out of order stops the build. is_sorted accepts equal neighbours, so a repeated (context,
// number) pair compiles; lower_bound then stops at the first of the two and the second is not
// reached.
static_assert(std::is_sorted(std::begin(kTags), std::end(kTags), before),
              "the binary search needs the rows in (context, number) order");

}  // namespace

// A binary search over all contexts at once. The number alone is not enough, because GPS 1 and
// interoperability 1 are different tags. The result points into kTags, so the caller never frees
// it, and two calls for the same tag give the same pointer.
const TagInfo* find_tag(Context context, std::uint16_t number) {
    // The key is a full TagInfo because before compares two rows; its name is only a filler that
    // before ignores.
    const TagInfo key{context, number, ""};
    const TagInfo* it = std::lower_bound(std::begin(kTags), std::end(kTags), key, before);
    // lower_bound gives the first row not before the key, which for an unknown tag is a neighbour
    // or the end. Tiff 0x0104 lands on the row 0x0106 and is turned down by the number test;
    // interoperability 0x1003 lands on the end, which has to be tested first because there is no
    // row to read.
    return it != std::end(kTags) && it->context == context && it->number == number ? it : nullptr;
}

}  // namespace pixmarl::exif
