// Jobs make later files ahead on the worker pool: what the page and the disk see is what one
// file after the other gives, for every per-file operation.
#include "support/app_test_support.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl::app {
namespace {

using test::RecordingShell;
using test::TempDir;
namespace fs = std::filesystem;
using Progress = std::tuple<std::uint64_t, std::uint64_t, std::string>;
using ProgressList = std::vector<Progress>;
using FolderBytes = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

FolderBytes folder_bytes(const fs::path& dir) {
    FolderBytes files;
    for (const std::string& name : test::list_folder(dir)) {
        files.emplace_back(name, test::read_bytes(dir / name));
    }
    return files;
}

// What the page and the disk see of one job.
struct Seen {
    ProgressList progress;
    Json finished;  // with the output folder's part of each path left out
    FolderBytes folder;
};

Seen run_with_threads(std::size_t threads, const std::string& op,
                      const std::vector<std::string>& inputs, const fs::path& out,
                      const Json& params) {
    const std::size_t before = util::parallel_threads();
    util::set_parallel_threads(threads);
    RecordingShell shell;
    test::FinishedJob job = test::run_job(shell, op, inputs, out, params);
    util::set_parallel_threads(before);
    Seen seen{test::progress_of(job.events), job.finished, folder_bytes(out)};
    seen.finished.erase("outDir");
    seen.finished.erase("jobId");
    for (Json& file : seen.finished["files"]) file["path"] = fs::path(file["path"]).filename();
    return seen;
}

// Pictures of every format and size, two with one stem, and one broken among them.
std::vector<std::string> make_inputs(const fs::path& dir, bool with_failures) {
    fs::create_directories(dir / "sub");
    std::vector<std::string> inputs;
    auto add = [&](const char* name, std::uint32_t w, std::uint32_t h, OutFormat format,
                   PixelType type = PixelType::Rgb8) {
        const fs::path path = dir / name;
        save_image(test::make_test_image(w, h, type), path, format, 90);
        inputs.push_back(path.string());
    };
    add("a.png", 40, 30, OutFormat::Png, PixelType::Rgba8);
    add("b.jpg", 48, 36, OutFormat::Jpg);
    add("sub/a.png", 36, 44, OutFormat::Png);
    add("c.webp", 30, 30, OutFormat::WebP);
    if (with_failures) {
        const fs::path broken = dir / "broken.png";
        std::vector<std::uint8_t> bytes = test::read_bytes(inputs[0]);
        bytes.resize(bytes.size() / 2);
        test::write_bytes(broken, bytes);
        inputs.push_back(broken.string());
        add("t.tiff", 20, 24, OutFormat::Tiff);  // compress refuses TIFF
    }
    add("d.bmp", 33, 27, OutFormat::Bmp);
    add("e.png", 64, 20, OutFormat::Png, PixelType::Rgba8);
    add("f.gif", 25, 35, OutFormat::Gif);
    add("g.jpg", 50, 40, OutFormat::Jpg);
    add("sub/b.jpg", 41, 29, OutFormat::Jpg);
    add("h.png", 18, 60, OutFormat::Png);
    return inputs;
}

struct OpCase {
    const char* op;
    const char* params;
    bool with_failures = true;  // split and grid cut fail the whole job on one bad input
};

class AheadJobs : public testing::TestWithParam<OpCase> {};

TEST_P(AheadJobs, MatchOneFileAfterTheOther) {
    const OpCase& c = GetParam();
    TempDir dir;
    const std::vector<std::string> inputs = make_inputs(dir / "in", c.with_failures);
    test::make_picture(dir / "logo.png", 12, 8);
    std::string params_text = c.params;
    const std::string logo = "$LOGO";
    if (auto at = params_text.find(logo); at != std::string::npos) {
        params_text.replace(at, logo.size(), (dir / "logo.png").string());
    }
    const Json params = Json::parse(params_text);

    const Seen ahead = run_with_threads(8, c.op, inputs, dir / "ahead", params);
    const Seen serial = run_with_threads(1, c.op, inputs, dir / "serial", params);
    EXPECT_EQ(ahead.progress, serial.progress);
    EXPECT_EQ(ahead.finished, serial.finished);
    EXPECT_EQ(ahead.folder, serial.folder);
    EXPECT_EQ(ahead.finished["ok"], true) << ahead.finished;
    EXPECT_GE(ahead.finished["files"].size(), 9u);
    EXPECT_EQ(ahead.finished["errors"].size(),
              c.with_failures ? (std::string(c.op) == "compress" ? 3u : 1u) : 0u)
        << ahead.finished["errors"];

    // And every file is the one a job over that input alone writes.
    std::vector<std::vector<std::uint8_t>> alone;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const fs::path out = dir / ("alone-" + std::to_string(i));
        const Seen one = run_with_threads(8, c.op, {inputs[i]}, out, params);
        for (const Json& file : one.finished["files"]) {
            alone.push_back(test::read_bytes(out / file["path"].get<std::string>()));
        }
    }
    std::vector<std::vector<std::uint8_t>> together;
    for (const Json& file : ahead.finished["files"]) {
        together.push_back(test::read_bytes(dir / "ahead" / file["path"].get<std::string>()));
    }
    EXPECT_EQ(together, alone);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AheadJobs,
    testing::Values(OpCase{"convert", R"({"format": "jpg", "quality": 80,
                              "resize": {"mode": "maxSide", "value": 20}})"},
                    OpCase{"convert", R"({"format": "webp"})"},
                    OpCase{"compress", R"({"quality": 60, "pngDownsize": true})"},
                    OpCase{"resize",
                           R"({"resize": {"mode": "maxWidth", "value": 16}, "quality": 70})"},
                    OpCase{"crop", R"({"x": 2, "y": 3, "width": 10, "height": 8})"},
                    OpCase{"rotate", R"({"deg": 90})"}, OpCase{"flip", R"({"horizontal": true})"},
                    OpCase{"exifStrip", "{}"},
                    OpCase{"watermarkText", R"({"text": "Pixmarl 水印", "opacity": 0.8, "pos": "c",
                                    "margin": 2, "fontSize": 9})"},
                    OpCase{"watermarkLogo", R"({"logoPath": "$LOGO", "maxWidthFraction": 0.5})"},
                    OpCase{"split", R"({"value": 3})", false}, OpCase{"gridcut", "{}", false}),
    [](const testing::TestParamInfo<OpCase>& info) {
        return std::string(info.param.op) + std::to_string(info.index);
    });

// An input that an earlier output of the same job creates: the job writes OUT/big.png while
// later inputs are made ahead, and one of them is OUT/big.png itself, which may then be read
// half-written. Its turn reads it whole, as one file after the other does.
TEST(AheadJobs, AnInputWrittenByTheSameJobIsReadAsOneFileAfterTheOther) {
    for (const char* format : {"png", "bmp"}) {
        TempDir dir;
        save_image(test::make_test_image(2400, 1800, PixelType::Rgb8), dir / "big.jpg",
                   OutFormat::Jpg, 90);
        std::vector<std::string> names = {"big.jpg"};
        for (int i = 1; i <= 7; ++i) {
            const std::string name = "p" + std::to_string(i) + ".jpg";
            save_image(test::make_test_image(640 + i, 480, PixelType::Rgb8), dir / name,
                       OutFormat::Jpg, 90);
            names.push_back(name);
        }
        auto inputs = [&](const fs::path& out) {
            std::vector<std::string> paths;
            for (const std::string& name : names) paths.push_back((dir / name).string());
            paths.push_back((out / (std::string("big.") + format)).string());
            return paths;
        };
        const Json params = Json::object({{"format", format}});
        const Seen ahead =
            run_with_threads(8, "convert", inputs(dir / "ahead"), dir / "ahead", params);
        const Seen serial =
            run_with_threads(1, "convert", inputs(dir / "serial"), dir / "serial", params);
        EXPECT_EQ(ahead.finished, serial.finished) << format;
        EXPECT_EQ(ahead.finished["errors"], Json::array()) << format;
        EXPECT_EQ(ahead.finished["files"].size(), 9u) << format;
        // By name, size and a digest of the bytes, which read better than the bytes when they
        // differ.
        auto digests = [](const FolderBytes& folder) {
            std::vector<std::tuple<std::string, std::size_t, std::size_t>> seen;
            for (const auto& [name, bytes] : folder) {
                seen.emplace_back(name, bytes.size(),
                                  std::hash<std::string_view>()(std::string_view(
                                      reinterpret_cast<const char*>(bytes.data()), bytes.size())));
            }
            return seen;
        };
        EXPECT_EQ(digests(ahead.folder), digests(serial.folder)) << format;
    }
}

// A split that fails on its second input: no piece of any later input is ever written, even
// when those were made ahead.
TEST(AheadJobs, SplitFailingMidwayWritesNothingOfLaterInputs) {
    TempDir dir;
    std::vector<std::string> inputs = make_inputs(dir / "in", false);
    const fs::path broken = dir / "in" / "broken.png";
    test::write_text(broken, "no picture");
    inputs.insert(inputs.begin() + 1, broken.string());
    const Seen seen =
        run_with_threads(8, "split", inputs, dir / "out", Json::parse(R"({"value": 2})"));
    EXPECT_EQ(seen.progress,
              (ProgressList{{0, 11, "a.png"}, {1, 11, "a.png"}, {1, 11, "broken.png"}}));
    EXPECT_EQ(seen.finished["ok"], false);
    EXPECT_EQ(seen.finished["files"], Json::array());
    std::vector<std::string> names;
    for (const auto& [name, bytes] : seen.folder) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a-1.png", "a-2.png"}));
}

// A batch cancelled midway: the images made ahead after the cancel are dropped, no archive is
// made and the staging folder is gone.
TEST(AheadJobs, BatchCancelledMidwayLeavesNothing) {
    TempDir dir;
    const std::vector<std::string> inputs = make_inputs(dir / "in", false);
    const std::size_t before = util::parallel_threads();
    util::set_parallel_threads(8);
    RecordingShell shell;
    shell.on_event = [&shell](const test::Event& e) {
        if (e.name == "op-progress" && e.payload["done"] == 4) {
            test::call(shell, "cancel_op", Json::object({{"jobId", e.payload["jobId"]}}));
        }
    };
    test::FinishedJob job = test::run_job(shell, "batch", inputs, dir / "out",
                                          Json::parse(R"({"format": "png", "maxSide": 20})"));
    util::set_parallel_threads(before);
    EXPECT_EQ(test::progress_of(job.events),
              (ProgressList{{0, 10, ""}, {1, 10, ""}, {2, 10, ""}, {3, 10, ""}, {4, 10, ""}}));
    EXPECT_EQ(job.finished["error"], "已取消");
    EXPECT_TRUE(test::list_folder(dir / "out").empty());
}

// A batch's archive is the same, entry for entry and byte for byte, with or without work ahead.
TEST(AheadJobs, BatchArchiveMatchesOneImageAfterTheOther) {
    TempDir dir;
    const std::vector<std::string> inputs = make_inputs(dir / "in", false);
    const Json params = Json::parse(R"({"maxSide": 30, "watermarkText": "水印", "quality": 70})");
    const Seen ahead = run_with_threads(8, "batch", inputs, dir / "ahead", params);
    const Seen serial = run_with_threads(1, "batch", inputs, dir / "serial", params);
    ASSERT_EQ(ahead.finished["files"].size(), 1u) << ahead.finished;
    EXPECT_EQ(ahead.progress, serial.progress);
    // Each entry: name, method, checksum, sizes and its compressed bytes; only the time, which
    // has a two-second resolution, may differ between the two runs.
    auto entries = [](const fs::path& zip) {
        return test::run_tool("python3 -c " + test::shell_quote(R"(
import hashlib, struct, sys, zipfile
raw = open(sys.argv[1], 'rb').read()
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    n, e = struct.unpack('<HH', raw[i.header_offset + 26:i.header_offset + 30])
    start = i.header_offset + 30 + n + e
    data = raw[start:start + i.compress_size]
    print(i.filename, i.compress_type, i.CRC, i.compress_size, i.file_size,
          hashlib.sha256(data).hexdigest())
)") + " " + test::shell_quote(zip.string()));
    };
    const std::string a = entries(dir / "ahead" / ahead.folder.at(0).first);
    const std::string s = entries(dir / "serial" / serial.folder.at(0).first);
    EXPECT_EQ(a, s);
    EXPECT_EQ(test::count_occurrences(a, "\n"), inputs.size()) << a;
}

// A picture that cannot be decoded in the memory the program may have fails with words that
// say so, not as a damaged file; the pictures around it are made. The driver runs under an
// address-space limit, which the sanitizers' own reservations would exceed.
TEST(AheadJobs, APictureBeyondTheMemoryFailsAsSuch) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space limit";
#endif
    TempDir dir;
    const std::string big = (dir / "big.png").string();
    save_image(test::make_solid_image(7000, 7000, PixelType::Rgb8, {200, 10, 10}), big,
               OutFormat::Png, std::nullopt);
    const std::string a = test::make_picture(dir / "a.png");
    const std::string b = test::make_picture(dir / "b.jpg", 24, 16, OutFormat::Jpg);
    const Json start =
        Json::object({{"cmd", "start_op"},
                      {"args", Json::object({{"op", "flip"},
                                             {"paths", {a, big, b}},
                                             {"outDir", (dir / "out").string()},
                                             {"params", Json::object({{"horizontal", true}})}})}});
    // 150 MB of address space: the program and its threads fit, the 147 MB picture does not.
    const std::vector<Json> lines =
        test::run_driver({start.dump()}, dir.path(), "ulimit -v 150000 &&");
    ASSERT_FALSE(lines.empty());
    const Json& finished = lines.back()["payload"];
    ASSERT_EQ(lines.back()["event"], "op-finished") << lines.back();
    EXPECT_EQ(finished["files"].size(), 2u) << finished;
    EXPECT_EQ(
        finished["errors"],
        Json::array({Json::object({{"message", "内存不足，无法处理: " + big}, {"path", big}})}));
}

}  // namespace
}  // namespace pixmarl::app
