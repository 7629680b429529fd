// Inputs that a writer changes while a job reads them: every output is made from one version of
// each file it comes from, the version the file holds when the output is proven, never from a
// reading the writer changed; a file that keeps changing fails with a message naming it.
#include <mutex>

#include "support/app_test_support.hpp"
#include "util/file_reads.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl::app {
namespace {

using test::RecordingShell;
using test::TempDir;
namespace fs = std::filesystem;

// The watched file flips between its two versions (of one size) right after each of its
// readings, as long as changes are left: the change lands between the reading and its proof.
struct Flipping {
    std::mutex mutex;
    fs::path path;
    std::vector<std::uint8_t> a, b;
    int changes_left = 0;
};
Flipping g_flipping;

void flip_after_reading(const fs::path& path) {
    std::lock_guard lock(g_flipping.mutex);
    if (path != g_flipping.path || g_flipping.changes_left == 0) return;
    --g_flipping.changes_left;
    const bool holds_a = test::read_bytes(path) == g_flipping.a;
    test::rewrite_keeping_times(path, holds_a ? g_flipping.b : g_flipping.a);
}

// What a job leaves that does not depend on when it ran: its result with the output folder
// and the times in names left out, and each output's content (an archive's entry names and a
// checksum of their data: the entries' times differ).
struct Outcome {
    Json finished;
    std::vector<std::string> contents;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.finished.dump() << " with " << o.contents.size() << " files";
}

// "Pixmarl合成-20261218-093000.pdf" without the time of its making.
std::string without_time(std::string name) {
    if (name.starts_with("Pixmarl")) {
        std::erase_if(name, [](char c) { return c >= '0' && c <= '9'; });
    }
    return name;
}

Outcome run_job(std::size_t threads, const std::string& op, const std::vector<std::string>& inputs,
                const fs::path& out, const Json& params) {
    const std::size_t before = util::parallel_threads();
    util::set_parallel_threads(threads);
    RecordingShell shell;
    const test::FinishedJob job = test::run_job(shell, op, inputs, out, params);
    util::set_parallel_threads(before);
    Outcome outcome{job.finished, {}};
    outcome.finished.erase("outDir");
    outcome.finished.erase("jobId");
    for (Json& file : outcome.finished["files"]) {
        const fs::path path = file["path"].get<std::string>();
        file["path"] = without_time(path.filename().string());
        file["name"] = without_time(file["name"].get<std::string>());
        if (path.extension() == ".zip") {
            file.erase("bytes");
            outcome.contents.push_back(test::run_tool("zipinfo -1 " + test::quoted(path) +
                                                      " && unzip -p " + test::quoted(path) +
                                                      " | cksum"));
        } else {
            const std::vector<std::uint8_t> bytes = test::read_bytes(path);
            outcome.contents.emplace_back(bytes.begin(), bytes.end());
        }
    }
    return outcome;
}

struct ChangeCase {
    const char* op;
    const char* params;
    bool logo_changes = false;  // the logo changes, not an input
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.op << (c.logo_changes ? " (logo)" : "");
}

class ChangingInputs : public testing::TestWithParam<ChangeCase> {
  protected:
    void SetUp() override {
        // Two versions of one size: BMP keeps every pixel, so any mix of the two shows.
        const Image a = test::make_test_image(48, 36, PixelType::Rgb8);
        const Image b = test::make_solid_image(48, 36, PixelType::Rgb8, {20, 200, 40});
        save_image(a, dir_ / "a.bmp", OutFormat::Bmp, std::nullopt);
        save_image(b, dir_ / "b.bmp", OutFormat::Bmp, std::nullopt);
        ASSERT_EQ(fs::file_size(dir_ / "a.bmp"), fs::file_size(dir_ / "b.bmp"));
        params_text_ = GetParam().params;
        const std::string logo = "$LOGO";
        if (auto at = params_text_.find(logo); at != std::string::npos) {
            params_text_.replace(at, logo.size(), (dir_ / "in" / "logo.bmp").string());
        }
    }

    // Inputs f1…f4 and the logo, all of version a; the path that is to change.
    std::vector<std::string> make_inputs(const fs::path& folder) {
        fs::create_directories(folder);
        std::vector<std::string> inputs;
        for (int i = 1; i <= 4; ++i) {
            const fs::path path = folder / ("f" + std::to_string(i) + ".bmp");
            fs::copy_file(dir_ / "a.bmp", path);
            inputs.push_back(path.string());
        }
        fs::copy_file(dir_ / "a.bmp", folder / "logo.bmp");
        return inputs;
    }

    fs::path changing(const fs::path& folder) const {
        return GetParam().logo_changes ? folder / "logo.bmp" : folder / "f3.bmp";
    }

    // Runs the job while the changing file flips after each of its first `changes` readings.
    Outcome run_changing(std::size_t threads, int changes, const std::vector<std::string>& inputs,
                         const fs::path& out) {
        {
            std::lock_guard lock(g_flipping.mutex);
            g_flipping.path = changing(dir_ / "in");
            g_flipping.a = test::read_bytes(dir_ / "a.bmp");
            g_flipping.b = test::read_bytes(dir_ / "b.bmp");
            g_flipping.changes_left = changes;
        }
        io::ReadRecord::observe_readings(flip_after_reading);
        Outcome outcome = run_job(threads, GetParam().op, inputs, out, Json::parse(params_text_));
        io::ReadRecord::observe_readings(nullptr);
        std::lock_guard lock(g_flipping.mutex);
        changes_made_ = changes - g_flipping.changes_left;
        return outcome;
    }

    // The same job over copies of the inputs as they are now, with nothing changing.
    Outcome run_reference(const std::string& name) {
        const fs::path folder = dir_ / name;
        fs::create_directories(folder);
        std::vector<std::string> inputs;
        for (const fs::path& file : fs::directory_iterator(dir_ / "in")) {
            fs::copy_file(file, folder / file.filename());
        }
        for (int i = 1; i <= 4; ++i)
            inputs.push_back((folder / ("f" + std::to_string(i) + ".bmp")).string());
        std::string params = params_text_;
        const std::string logo = (dir_ / "in" / "logo.bmp").string();
        if (auto at = params.find(logo); at != std::string::npos) {
            params.replace(at, logo.size(), (folder / "logo.bmp").string());
        }
        Outcome outcome =
            run_job(1, GetParam().op, inputs, dir_ / (name + "-out"), Json::parse(params));
        // The reference read its inputs from another folder.
        for (Json& error : outcome.finished["errors"]) {
            std::string path = error["path"];
            path.replace(0, folder.string().size(), (dir_ / "in").string());
            error["path"] = path;
            std::string message = error["message"];
            if (auto at = message.find(folder.string()); at != std::string::npos) {
                message.replace(at, folder.string().size(), (dir_ / "in").string());
            }
            error["message"] = message;
        }
        return outcome;
    }

    TempDir dir_;
    std::string params_text_;
    int changes_made_ = 0;
};

// A file changed right after its readings, once or twice: at its turn (one thread: every
// reading is the turn's own) and ahead of it (eight threads). Whatever the number of changes,
// the job's outputs are those of a job over the files as they are in the end.
TEST_P(ChangingInputs, OutputsComeFromOneVersion) {
    for (std::size_t threads : {1u, 8u}) {
        for (int changes : {1, 2}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << changes << " changes");
            const fs::path in = dir_ / "in";
            fs::remove_all(in);
            const std::vector<std::string> inputs = make_inputs(in);
            const fs::path out =
                dir_ / ("out-" + std::to_string(threads) + "-" + std::to_string(changes));
            const Outcome changed = run_changing(threads, changes, inputs, out);
            EXPECT_EQ(changes_made_, changes);
            EXPECT_EQ(changed.finished["ok"], true) << changed.finished;
            EXPECT_TRUE(changed.finished["errors"].empty()) << changed.finished;
            const Outcome reference =
                run_reference("ref-" + std::to_string(threads) + "-" + std::to_string(changes));
            EXPECT_EQ(changed, reference);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangingInputs,
    testing::Values(ChangeCase{"convert", R"({"format": "png"})"},
                    ChangeCase{"compress", R"({"quality": 60})"},
                    ChangeCase{"resize", R"({"resize": {"mode": "maxWidth", "value": 16}})"},
                    ChangeCase{"crop", R"({"x": 2, "y": 3, "width": 10, "height": 8})"},
                    ChangeCase{"rotate", R"({"deg": 90})"},
                    ChangeCase{"flip", R"({"horizontal": true})"}, ChangeCase{"exifStrip", "{}"},
                    ChangeCase{"watermarkText", R"({"text": "Pixmarl", "fontSize": 9})"},
                    ChangeCase{"watermarkLogo", R"({"logoPath": "$LOGO", "maxWidthFraction": 0.5})",
                               true},
                    ChangeCase{"split", R"({"value": 3})"}, ChangeCase{"gridcut", "{}"},
                    ChangeCase{"batch", R"({"format": "png"})"}, ChangeCase{"pdf", "{}"},
                    ChangeCase{"stitch", "{}"}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.op); });

// A file that changes after every reading fails with a message that names it, and leaves no
// output made from it: the other inputs of a per-file job are made as ever, a job that stands
// or falls whole fails.
TEST(ChangingInputs, AFileThatKeepsChangingFailsNamingIt) {
    struct Case {
        const char* op;
        bool whole_job;
        std::vector<std::string> left;  // in the output folder: nothing made from f2
    };
    for (const Case& c : {Case{"convert", false, {"f1.png", "f3.png"}},
                          Case{"split", true, {"f1-1.bmp", "f1-2.bmp"}}, Case{"batch", true, {}},
                          Case{"pdf", true, {}}, Case{"stitch", true, {}}}) {
        SCOPED_TRACE(c.op);
        TempDir dir;
        const Image a = test::make_test_image(48, 36, PixelType::Rgb8);
        save_image(a, dir / "a.bmp", OutFormat::Bmp, std::nullopt);
        save_image(test::make_solid_image(48, 36, PixelType::Rgb8, {20, 200, 40}), dir / "b.bmp",
                   OutFormat::Bmp, std::nullopt);
        std::vector<std::string> inputs;
        for (int i = 1; i <= 3; ++i) {
            const fs::path path = dir / ("f" + std::to_string(i) + ".bmp");
            fs::copy_file(dir / "a.bmp", path);
            inputs.push_back(path.string());
        }
        {
            std::lock_guard lock(g_flipping.mutex);
            g_flipping.path = inputs[1];
            g_flipping.a = test::read_bytes(dir / "a.bmp");
            g_flipping.b = test::read_bytes(dir / "b.bmp");
            g_flipping.changes_left = 1000;
        }
        io::ReadRecord::observe_readings(flip_after_reading);
        RecordingShell shell;
        const Json params =
            std::string(c.op) == "convert" || std::string(c.op) == "batch"
                ? Json::parse(R"({"format": "png"})")
                : Json::parse(std::string(c.op) == "split" ? R"({"value": 2})" : "{}");
        const test::FinishedJob job = test::run_job(shell, c.op, inputs, dir / "out", params);
        io::ReadRecord::observe_readings(nullptr);

        const std::string message = io::changing_file_text(inputs[1]);
        if (c.whole_job) {
            EXPECT_EQ(job.finished["ok"], false) << job.finished;
            EXPECT_EQ(job.finished["error"], message);
        } else {
            EXPECT_EQ(job.finished["ok"], true) << job.finished;
            EXPECT_EQ(job.finished["errors"],
                      Json::parse(R"([{"message": ")" + message + R"(", "path": ")" + inputs[1] +
                                  R"("}])"));
        }
        EXPECT_EQ(test::list_folder(dir / "out"), c.left);
    }
}

}  // namespace
}  // namespace pixmarl::app
