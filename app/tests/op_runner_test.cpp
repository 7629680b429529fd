// The operation runner: which operation runs, the progress events of each kind of job, and how
// failures become file errors or the job's failure.
#include "core/op_runner.hpp"

#include "support/app_test_support.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl::app {
namespace {

using test::RecordingShell;
using test::TempDir;
namespace fs = std::filesystem;
using Progress = std::tuple<std::uint64_t, std::uint64_t, std::string>;
using ProgressList = std::vector<Progress>;

TEST(OpRunner, ConvertOverThreeFilesWithTheSecondBroken) {
    RecordingShell shell;
    TempDir dir;
    const std::string a = test::make_picture(dir / "a.png");
    const std::string b = (dir / "b.png").string();
    std::vector<std::uint8_t> broken = test::read_bytes(a);
    // The front half is kept, so the file still starts as a PNG and fails while it is being
    // decoded, not when it is opened.
    broken.resize(broken.size() / 2);  // a PNG cut short
    test::write_bytes(b, broken);
    const std::string c = test::make_picture(dir / "c.jpg", 24, 16, OutFormat::Jpg);

    // The upper-case format is accepted, and the quality of 0 is raised to 1 when the parameters
    // are read, so neither fails the job.
    test::FinishedJob job = test::run_job(shell, "convert", {a, b, c}, dir / "out",
                                          Json::parse(R"({"format": "WEBP", "quality": 0})"));
    // An event goes out before each file with the number of files already dealt with, and a last
    // one with an empty name closes the job: three files give four events. The broken file counts
    // as done like the others.
    EXPECT_EQ(test::progress_of(job.events),
              (ProgressList{{0, 3, "a.png"}, {1, 3, "b.png"}, {2, 3, "c.jpg"}, {3, 3, ""}}));
    EXPECT_EQ(job.finished["ok"], true);
    ASSERT_EQ(job.finished["files"].size(), 2u);
    EXPECT_EQ(job.finished["files"][0]["name"], "a.webp");
    EXPECT_EQ(job.finished["files"][1]["name"], "c.webp");
    EXPECT_EQ(test::identify(job.finished["files"][1]["path"].get<std::string>(), "%m %wx%h"),
              "WEBP 24x16");
    // The context alone, without the decoder's reason.
    EXPECT_EQ(job.finished["errors"],
              Json::array({{{"message", "图片解码失败: " + b}, {"path", b}}}));
}

// A missing input is named in every operation's failure: by the context of opening or probing
// it, or, where the PDF writer reads it bare, by the system's own text.
TEST(OpRunner, AMissingInputIsNamedByEveryOperation) {
    struct Case {
        const char* op;
        const char* params;
        const char* message;  // "{}": the missing path
        bool whole_job;       // the job fails, rather than the one input
    };
    const Case cases[] = {
        {"convert", R"({"format": "png"})", "无法打开文件: {}", false},
        {"compress", "{}", "无法读取文件: {}", false},
        {"resize", R"({"resize": {"mode": "maxSide", "value": 8}})", "无法打开文件: {}", false},
        {"crop", R"({"x": 0, "y": 0, "width": 4, "height": 4})", "无法打开文件: {}", false},
        {"rotate", R"({"deg": 90})", "无法打开文件: {}", false},
        {"flip", R"({"horizontal": true})", "无法打开文件: {}", false},
        {"exifStrip", "{}", "无法读取文件: {}", false},
        {"watermarkText", R"({"text": "x"})", "无法打开文件: {}", false},
        {"split", R"({"value": 2})", "无法打开文件: {}", true},
        {"gridcut", "{}", "无法打开文件: {}", true},
        {"batch", "{}", "无法打开文件: {}", true},
        {"stitch", "{}", "无法打开文件: {}", true},
        {"pdf", "{}", "No such file or directory (os error 2)", true},
    };
    TempDir dir;
    // The readable file comes first, so operations that work file by file have one success and
    // report an error for the missing path alone, while the others fail as a whole despite it.
    const std::string a = test::make_picture(dir / "a.jpg", 24, 16, OutFormat::Jpg);
    const std::string missing = (dir / "missing.png").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        RecordingShell shell;
        // Each operation gets an output folder of its own, so that results of an earlier row
        // cannot influence the names or files of a later one.
        test::FinishedJob job = test::run_job(
            shell, c.op, {a, missing}, dir / (std::string("out-") + c.op), Json::parse(c.params));
        std::string message = c.message;
        // The row for pdf has no placeholder, because its message does not contain the path, and
        // is compared as it stands.
        if (auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, missing);
        if (c.whole_job) {
            EXPECT_EQ(job.finished["ok"], false) << job.finished;
            EXPECT_EQ(job.finished["error"], message);
        } else {
            EXPECT_EQ(job.finished["errors"],
                      Json::array({{{"message", message}, {"path", missing}}}));
        }
    }
}

TEST(OpRunner, SplitFailingOnItsSecondFileDropsEarlierResults) {
    RecordingShell shell;
    TempDir dir;
    const std::string a = test::make_picture(dir / "a.png", 20, 40);
    const std::string b = (dir / "b.png").string();
    test::write_text(b, "no picture");
    const std::filesystem::path out = dir / "out";

    test::FinishedJob job =
        test::run_job(shell, "split", {a, b}, out, Json::parse(R"({"value": 2})"));
    // A split sends one event before and one after each file. The second file fails between its
    // two, so neither {2, 2, "b.png"} nor the closing event with the empty name follows.
    EXPECT_EQ(test::progress_of(job.events),
              (ProgressList{{0, 2, "a.png"}, {1, 2, "a.png"}, {1, 2, "b.png"}}));
    EXPECT_EQ(job.finished["ok"], false);
    // The job as a whole fails, so the strips already made from the first file are not listed, and
    // the reason stands in "error" and not in "errors".
    EXPECT_EQ(job.finished["files"], Json::array());
    EXPECT_EQ(job.finished["errors"], Json::array());
    EXPECT_FALSE(job.finished["error"].get<std::string>().empty());
    // The first file's strips stay on disk.
    EXPECT_EQ(test::list_folder(out), (std::vector<std::string>{"a-1.png", "a-2.png"}));
}

TEST(OpRunner, SplitAndGridcutReportEachFileTwice) {
    RecordingShell shell;
    TempDir dir;
    const std::string a = test::make_picture(dir / "a.png", 30, 30);
    const std::string b = test::make_picture(dir / "b.png", 30, 30);
    test::FinishedJob job = test::run_job(shell, "gridcut", {a, b}, dir / "out", nullptr);
    // Two events per file plus the closing one make five for two files. The count goes up in the
    // event after the file, which still carries that file's name.
    EXPECT_EQ(test::progress_of(job.events),
              (ProgressList{
                  {0, 2, "a.png"}, {1, 2, "a.png"}, {1, 2, "b.png"}, {2, 2, "b.png"}, {2, 2, ""}}));
    // A grid has nine cells per picture, so two pictures give 18 files in input order. Index 9 is
    // the first cell of the second picture.
    EXPECT_EQ(job.finished["files"].size(), 18u);
    EXPECT_EQ(job.finished["files"][9]["name"], "b-11.png");
}

TEST(OpRunner, WholeSetOperations) {
    RecordingShell shell;
    TempDir dir;
    const std::string a = test::make_picture(dir / "a.png", 20, 10);
    const std::string b = test::make_picture(dir / "b.jpg", 20, 30, OutFormat::Jpg);

    test::FinishedJob pdf =
        test::run_job(shell, "pdf", {a, b}, dir / "out", Json::parse(R"({"mode": "native"})"));
    // An operation on the whole set counts as one step however many inputs it has: the total is 1
    // for two pictures, and the label stands where a file name would be.
    EXPECT_EQ(test::progress_of(pdf.events), (ProgressList{{0, 1, "合成中"}, {1, 1, ""}}));
    ASSERT_EQ(pdf.finished["files"].size(), 1u);
    const std::string pdf_path = pdf.finished["files"][0]["path"];
    // One page per picture; the newline belongs to the tool's output.
    EXPECT_EQ(test::run_tool("qpdf --show-npages " + test::shell_quote(pdf_path)), "2\n");

    test::FinishedJob stitch = test::run_job(shell, "stitch", {a, b}, dir / "out",
                                             Json::parse(R"({"dir": "Horizontal"})"));
    EXPECT_EQ(test::progress_of(stitch.events), (ProgressList{{0, 1, "拼接中"}, {1, 1, ""}}));
    ASSERT_EQ(stitch.finished["files"].size(), 1u);
    // "Horizontal" is no "horizontal": top to bottom.
    EXPECT_EQ(test::identify(stitch.finished["files"][0]["path"].get<std::string>(), "%w %h"),
              "20 40");

    test::FinishedJob failed =
        test::run_job(shell, "pdf", {(dir / "none.png").string()}, dir / "out", Json::object());
    // The starting event is sent before the inputs are read, and a failure leaves out the closing
    // one.
    EXPECT_EQ(test::progress_of(failed.events), (ProgressList{{0, 1, "合成中"}}));
    EXPECT_EQ(failed.finished["ok"], false);
}

TEST(OpRunner, QrcodeKeepsTheStringTexts) {
    RecordingShell shell;
    TempDir dir;
    // Two of the four entries are strings; the number and the null are dropped before the work
    // starts.
    test::FinishedJob job = test::run_job(shell, "qrcode", {}, dir / "out",
                                          Json::parse(R"({"texts": ["hello", 5, " ", null]})"));
    // The answer to the request counts the entries of the array as sent, 4, whereas the progress
    // below counts the 2 strings that are kept.
    EXPECT_EQ(job.answer["total"], 4);
    EXPECT_EQ(test::progress_of(job.events),
              (ProgressList{{0, 2, "第 1/2 个"}, {1, 2, "第 2/2 个"}, {2, 2, ""}}));
    EXPECT_EQ(job.finished["ok"], true);
    ASSERT_EQ(job.finished["files"].size(), 1u);
    // Decoding the picture with a separate tool proves that the code holds the text itself; --raw
    // leaves out the symbol type in front of it.
    const test::CommandResult decoded = test::run_command(
        "zbarimg -q --nodbus --raw " +
        test::shell_quote(job.finished["files"][0]["path"].get<std::string>()) + " 2>/dev/null");
    EXPECT_EQ(decoded.output, "hello\n");
    EXPECT_EQ(job.finished["errors"],
              Json::array({{{"message", "二维码内容为空"}, {"path", "第 2 行"}}}));
}

TEST(OpRunner, QrcodeWithoutStringTextsFailsBeforeAnyProgress) {
    RecordingShell shell;
    TempDir dir;
    test::FinishedJob job =
        test::run_job(shell, "qrcode", {}, dir / "out", Json::parse(R"({"texts": [1, 2]})"));
    // The texts must be read first, since their number is the total in the progress events. A
    // failure there therefore comes before any event, unlike the crop below, whose total is the
    // number of paths.
    EXPECT_TRUE(test::progress_of(job.events).empty());
    EXPECT_EQ(job.finished["error"], "二维码内容需要 1~200 行");
}

TEST(OpRunner, ParameterFailureComesAfterTheFirstEventAndWritesNothing) {
    RecordingShell shell;
    TempDir dir;
    const std::string a = test::make_picture(dir / "a.png");
    const std::filesystem::path out = dir / "out";
    test::FinishedJob job =
        test::run_job(shell, "crop", {a, a}, out, Json::parse(R"({"x": 0, "width": 4})"));
    // The first event needs just the paths, so it is sent before the parameters are read. Their
    // failure then ends the job once and is not repeated as an error of each file.
    EXPECT_EQ(test::progress_of(job.events), (ProgressList{{0, 2, "a.png"}}));
    // The height is missing too, but y is checked earlier and is the one named.
    EXPECT_EQ(job.finished["error"], "缺少 y");
    EXPECT_TRUE(test::list_folder(out).empty());
}

TEST(OpRunner, EveryFileFailingIsStillASuccess) {
    RecordingShell shell;
    TempDir dir;
    const std::string a = test::make_picture(dir / "a.png");
    const std::string b = test::make_picture(dir / "b.png");
    // An angle of 45 is a valid unsigned number, so the parameters pass and the rotation itself
    // refuses each file. That makes two file errors, in input order, and leaves the job a success.
    test::FinishedJob job =
        test::run_job(shell, "rotate", {a, b}, dir / "out", Json::parse(R"({"deg": 45})"));
    EXPECT_EQ(job.finished["ok"], true);
    EXPECT_EQ(job.finished["files"], Json::array());
    ASSERT_EQ(job.finished["errors"].size(), 2u);
    EXPECT_EQ(job.finished["errors"][0]["path"], a);
    EXPECT_EQ(job.finished["errors"][1]["path"], b);
}

TEST(OpRunner, PathWithoutANameHasNoCurrent) {
    RecordingShell shell;
    TempDir dir;
    // Neither "/" nor "a/.." ends in a file name. The events then carry an empty text, so the
    // first two differ from the closing one only in their count; a receiver must go by done and
    // total to tell the end.
    test::FinishedJob job = test::run_job(shell, "exifStrip", {"/", "a/.."}, dir / "out", nullptr);
    EXPECT_EQ(test::progress_of(job.events), (ProgressList{{0, 2, ""}, {1, 2, ""}, {2, 2, ""}}));
    EXPECT_EQ(job.finished["errors"].size(), 2u);
}

TEST(OpRunner, NoPathsEmitOnlyTheLastEvent) {
    RecordingShell shell;
    JobTask task;
    task.shell = &shell;
    task.job_id = "job-5-5";
    // The unknown operation does no harm here: with no path to work on, nothing fails over its
    // name, and the outcome is empty.
    task.op = "nonsense";
    OpOutcome outcome = run_op(task);
    EXPECT_TRUE(outcome.files.empty());
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(test::progress_of(shell.events()), (ProgressList{{0, 0, ""}}));
}

// Outputs under one stem take the names one file after the other takes, in every job afresh:
// names taken before the job are skipped, a name that a failed encoding took and freed again
// goes to the next output, and names freed between jobs are taken again.
TEST(OpRunner, OutputsUnderOneStemTakeTheFirstFreeNames) {
    TempDir dir;
    // Same-named files need separate folders; all three sources have the stem x, so their outputs
    // compete for one name.
    for (const char* sub : {"a", "b", "c"}) fs::create_directories(dir / sub);
    const std::string a = test::make_picture(dir / "a" / "x.png");
    // WebP allows at most 16383 pixels on a side. At 16384 the picture decodes normally and fails
    // in the encoder, after its output name has been taken.
    const std::string wide = test::make_picture(dir / "b" / "x.png", 16384, 1);  // WebP refuses
    const std::string c = test::make_picture(dir / "c" / "x.png");
    const fs::path out = dir / "out";
    const Json webp = Json::parse(R"({"format": "webp"})");
    auto names_of = [](const test::FinishedJob& job) {
        std::vector<std::string> names;
        for (const Json& file : job.finished["files"]) names.push_back(file["name"]);
        return names;
    };
    // The number of threads is shared by the whole test program, so it is remembered here and put
    // back at the end for the tests that follow.
    const std::size_t threads = util::parallel_threads();
    // The names must come out the same with one thread and with eight, whichever file happens to
    // finish first.
    for (const std::size_t n : {std::size_t{1}, std::size_t{8}}) {
        SCOPED_TRACE(n);
        util::set_parallel_threads(n);
        // Each round starts from an empty folder; outputs of the first round would otherwise shift
        // the names of the second.
        fs::remove_all(out);
        fs::create_directories(out);
        test::write_text(out / "x.webp", "user's");
        test::write_text(out / "x-3.webp", "user's");
        RecordingShell shell;
        // With x and x-3 taken, the first file gets x-2. The wide one tries x-4, fails and gives
        // it back, so the next file gets x-4, and the last two get x-5 and x-6.
        test::FinishedJob first = test::run_job(shell, "convert", {a, wide, c, a, a}, out, webp);
        EXPECT_EQ(names_of(first),
                  (std::vector<std::string>{"x-2.webp", "x-4.webp", "x-5.webp", "x-6.webp"}));
        ASSERT_EQ(first.finished["errors"].size(), 1u);
        EXPECT_EQ(first.finished["errors"][0]["path"], wide);

        fs::remove(out / "x.webp");
        fs::remove(out / "x-2.webp");
        // With x and x-2 removed, the first file gets x. The wide one takes x-2 and frees it for
        // the third file. The last finds 3 to 6 occupied, by the user's file and the first job's
        // outputs, and gets x-7.
        test::FinishedJob second = test::run_job(shell, "convert", {a, wide, c, a}, out, webp);
        EXPECT_EQ(names_of(second), (std::vector<std::string>{"x.webp", "x-2.webp", "x-7.webp"}));
        // "user's" is six bytes long, so the size shows that neither job wrote over the file.
        EXPECT_EQ(test::read_bytes(out / "x-3.webp").size(), 6u);  // the user's, untouched
    }
    util::set_parallel_threads(threads);
}

}  // namespace
}  // namespace pixmarl::app
