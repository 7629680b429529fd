// A batch job: its settings, its progress as the job's events and its cancel.
#include "core/batch_job.hpp"

#include "core/job_engine.hpp"
#include "support/app_test_support.hpp"

namespace pixmarl::app {
namespace {

using test::call;
using test::RecordingShell;
using test::TempDir;
using Progress = std::tuple<std::uint64_t, std::uint64_t, std::string>;
using ProgressList = std::vector<Progress>;

// Integers outside the range are pulled to its nearest bound: quality 0 becomes 1 and 250 becomes
// 100, while maxSide 0 and 10 both become 16. A fraction, a string or a negative quality gives the
// default 85 instead, so -4 does not end as 1.
TEST(BatchParams, WrongTypesTakeTheDefaults) {
    struct Case {
        const char* params;
        std::optional<OutFormat> format;
        std::uint8_t quality;
        std::optional<std::uint32_t> max_side;
        std::optional<std::string> watermark;
    };
    // 4294967312 is 2^32 + 16 and is expected as 16, the value of its low 32 bits; a reading that
    // saturated would give 4294967295. A watermark of two blanks is kept as it is, and an empty
    // format counts as none.
    const std::vector<Case> cases = {
        {"null", {}, 85, {}, {}},
        {R"(["jpg"])", {}, 85, {}, {}},
        {R"({"format": "JPEG"})", OutFormat::Jpg, 85, {}, {}},
        {R"({"format": "", "quality": 0})", {}, 1, {}, {}},
        {R"({"format": 3, "quality": 250})", {}, 100, {}, {}},
        {R"({"quality": 90.5, "maxSide": 0})", {}, 85, 16, {}},
        {R"({"quality": "90", "maxSide": 10})", {}, 85, 16, {}},
        {R"({"quality": -4, "maxSide": null})", {}, 85, {}, {}},
        {R"({"maxSide": 4294967312, "watermarkText": 5})", {}, 85, 16, {}},
        {R"({"maxSide": 800, "watermarkText": "  "})", {}, 85, 800, "  "},
        {R"({"format": "tif", "quality": 70, "watermarkText": "mine"})",
         OutFormat::Tiff,
         70,
         {},
         "mine"},
    };
    for (const Case& c : cases) {
        BatchParams p = read_batch_params(Json::parse(c.params));
        EXPECT_EQ(p.format, c.format) << c.params;
        EXPECT_EQ(p.quality, c.quality) << c.params;
        EXPECT_EQ(p.max_side, c.max_side) << c.params;
        EXPECT_EQ(p.watermark_text, c.watermark) << c.params;
    }
}

TEST(BatchJob, UnknownFormatFailsBeforeAnything) {
    RecordingShell shell;
    TempDir dir;
    const std::string a = test::make_picture(dir / "a.png");
    const std::filesystem::path out = dir / "out";
    // The format goes in as capitals and comes back in lower case in the message. The failure is
    // read from the finished event, with no progress event before it.
    test::FinishedJob job =
        test::run_job(shell, "batch", {a}, out, Json::parse(R"({"format": "ICO"})"));
    EXPECT_TRUE(test::progress_of(job.events).empty());
    EXPECT_EQ(job.finished["error"], "不支持的图片格式: ico");
    EXPECT_TRUE(test::list_folder(out).empty());
}

// Cancels the job when the progress event with `done` arrives.
void cancel_at(RecordingShell& shell, std::uint64_t done) {
    // The handler stays in the shell after this function returns, so `done` is captured by value.
    // The job's id is taken from the event because the test gets nothing back from run_job until
    // the job has ended.
    shell.on_event = [&shell, done](const test::Event& e) {
        if (e.name == "op-progress" && e.payload["done"] == done) {
            call(shell, "cancel_op", Json::object({{"jobId", e.payload["jobId"]}}));
        }
    };
}

class BatchCancel : public testing::Test {
  protected:
    void SetUp() override {
        paths.push_back(test::make_picture(dir / "a.png", 40, 30));
        paths.push_back(test::make_picture(dir / "b.png", 40, 30));
        paths.push_back(test::make_picture(dir / "c.jpg", 40, 30, OutFormat::Jpg));
    }
    TempDir dir;
    std::vector<std::string> paths;
    RecordingShell shell;
};

TEST_F(BatchCancel, BeforeTheLastImageEndsInCancelled) {
    cancel_at(shell, 1);  // the second image has begun, the last has not
    const std::filesystem::path out = dir / "out";
    test::FinishedJob job = test::run_job(shell, "batch", paths, out, Json::object());
    // The cancel takes hold before the third image, so the job never reports 2 of 3.
    EXPECT_EQ(test::progress_of(job.events), (ProgressList{{0, 3, ""}, {1, 3, ""}}));
    EXPECT_EQ(job.finished["ok"], false);
    EXPECT_EQ(job.finished["error"], "已取消");
    EXPECT_EQ(job.finished["files"], Json::array());
    // No archive and no staging folder are left behind.
    EXPECT_TRUE(test::list_folder(out).empty());
    // The flag is not part of the shell: left set by a cancelled job, it would still be set for
    // later tests in the same process.
    EXPECT_FALSE(job_busy_flag().load());
}

TEST_F(BatchCancel, AfterTheLastImageBeganStillWritesTheArchive) {
    cancel_at(shell, 2);
    const std::filesystem::path out = dir / "out";
    test::FinishedJob job = test::run_job(shell, "batch", paths, out,
                                          Json::parse(R"({"format": "png", "maxSide": 20})"));
    // The answer's total is 1 for three inputs, while the progress events below count the images,
    // 3.
    EXPECT_EQ(job.answer["total"], 1);
    EXPECT_EQ(test::progress_of(job.events),
              (ProgressList{{0, 3, ""}, {1, 3, ""}, {2, 3, ""}, {3, 3, ""}}));
    EXPECT_EQ(job.finished["ok"], true) << job.finished;
    EXPECT_EQ(job.finished["errors"], Json::array());
    ASSERT_EQ(job.finished["files"].size(), 1u);
    const Json& archive = job.finished["files"][0];
    EXPECT_EQ(archive["note"], "共处理 3 张");
    const std::string path = archive["path"];
    EXPECT_EQ(archive["bytes"], std::filesystem::file_size(path));
    test::run_tool("unzip -tq " + test::shell_quote(path));
    const std::string listing = test::run_tool("zipinfo -1 " + test::shell_quote(path));
    // zipinfo -1 prints one entry name a line, so the pattern with its line end counts names that
    // end in .png. The third one comes from c.jpg and shows that the format was applied.
    EXPECT_EQ(test::count_occurrences(listing, ".png\n"), 3u) << listing;
}

}  // namespace
}  // namespace pixmarl::app
