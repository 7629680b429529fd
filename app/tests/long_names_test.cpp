// Outputs whose names would be too long for the file system: the stem is shortened at a
// character boundary and every suffix stays (the counter, the piece number, the extension), so
// the file is written; a name that fits is the one it always was.
#include <sys/stat.h>

#include "support/app_test_support.hpp"

namespace pixmarl::app {
namespace {

using test::RecordingShell;
using test::TempDir;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// A source stem of 250 bytes or more, and how many of its bytes stay in front of each kind of
// suffix: ".webp" (5 bytes), "-2.png" or "-1.png" (6), "-11.png" (7).
struct LongStem {
    const char* label;
    std::string stem;
    std::size_t before_webp;
    std::size_t before_counter;
    std::size_t before_cell;
};

std::string repeat(std::string_view part, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += part;
    return text;
}

Names names_of(const test::FinishedJob& job) {
    Names names;
    for (const Json& file : job.finished["files"]) names.push_back(file["name"]);
    return names;
}

// The archive's entry names, read by Python's zipfile, which honours the UTF-8 flag, and every
// entry extracted under its name into `folder`.
Names entries_extracted(const fs::path& zip, const fs::path& folder) {
    const std::string out = test::run_tool("python3 -c " +
                                           test::shell_quote("import sys, zipfile\n"
                                                             "z = zipfile.ZipFile(sys.argv[1])\n"
                                                             "z.extractall(sys.argv[2])\n"
                                                             "for n in z.namelist(): print(n)") +
                                           " " + test::shell_quote(zip.string()) + " " +
                                           test::shell_quote(folder.string()));
    Names names;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        names.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

class LongNames : public testing::TestWithParam<LongStem> {};

TEST_P(LongNames, KeepEverySuffixAndAreWritten) {
    const LongStem& c = GetParam();
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    const std::string source = test::make_picture(dir / "a" / (c.stem + ".png"), 30, 21);
    const std::string twin = test::make_picture(dir / "b" / (c.stem + ".png"), 30, 21);
    const std::string kept_webp = c.stem.substr(0, c.before_webp);
    const std::string kept = c.stem.substr(0, c.before_counter);
    const std::string kept_cell = c.stem.substr(0, c.before_cell);
    RecordingShell shell;

    struct Step {
        const char* op;
        const char* params;
        const char* folder;
        Names names;
    };
    const Step steps[] = {
        {"convert", R"({"format": "webp"})", "webp", {kept_webp + ".webp"}},
        {"rotate", R"({"deg": 90})", "rotate", {c.stem + ".png"}},
        {"rotate", R"({"deg": 90})", "rotate", {kept + "-2.png"}},
        {"split", R"({"value": 3})", "split", {kept + "-1.png", kept + "-2.png", kept + "-3.png"}},
        {"gridcut",
         "{}",
         "grid",
         {kept_cell + "-11.png", kept_cell + "-12.png", kept_cell + "-13.png",
          kept_cell + "-21.png", kept_cell + "-22.png", kept_cell + "-23.png",
          kept_cell + "-31.png", kept_cell + "-32.png", kept_cell + "-33.png"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.op);
        const fs::path out = dir / step.folder;
        test::FinishedJob job =
            test::run_job(shell, step.op, {source}, out, Json::parse(step.params));
        EXPECT_EQ(job.finished["ok"], true) << job.finished;
        EXPECT_EQ(job.finished["errors"], Json::array());
        EXPECT_EQ(names_of(job), step.names);
        for (const Json& file : job.finished["files"]) {
            const fs::path path = file["path"].get<std::string>();
            EXPECT_EQ(path, out / file["name"].get<std::string>());
            EXPECT_GT(fs::file_size(path), 0u);
            EXPECT_EQ(file["bytes"], fs::file_size(path));
        }
    }
    EXPECT_EQ(test::identify(dir / "rotate" / (kept + "-2.png"), "%m %wx%h"), "PNG 21x30");
    EXPECT_EQ(test::identify(dir / "webp" / (kept_webp + ".webp"), "%m %wx%h"), "WEBP 30x21");

    // The batch's entries are named the same way, and the archive takes them as they are.
    test::FinishedJob batch = test::run_job(shell, "batch", {source, twin}, dir / "zip",
                                            Json::parse(R"({"format": "png"})"));
    EXPECT_EQ(batch.finished["ok"], true) << batch.finished;
    ASSERT_EQ(batch.finished["files"].size(), 1u);
    const fs::path zip = batch.finished["files"][0]["path"].get<std::string>();
    EXPECT_EQ(test::list_folder(dir / "zip"), Names{zip.filename().string()});
    EXPECT_NE(
        test::run_tool("unzip -t " + test::shell_quote(zip.string())).find("No errors detected"),
        std::string::npos);
    EXPECT_EQ(test::count_occurrences(test::run_tool("zipinfo " + test::shell_quote(zip.string())),
                                      "-rw-r--r--"),
              2u);
    const Names entries = {c.stem + ".png", kept + "-2.png"};
    EXPECT_EQ(entries_extracted(zip, dir / "x"), entries);
    EXPECT_EQ(test::list_folder(dir / "x"), (Names{entries[1], entries[0]}));  // in byte order
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongNames,
    testing::Values(
        // ".webp" fits exactly; every other suffix costs the stem's last bytes.
        LongStem{"ascii250", repeat("y", 250), 250, 249, 248},
        LongStem{"ascii251", repeat("x", 251), 250, 249, 248},
        // 84 characters in 250 bytes: a character is cut whole or not at all.
        LongStem{"cjk84", "a" + repeat("图", 83), 250, 247, 247}),
    [](const testing::TestParamInfo<LongStem>& info) { return std::string(info.param.label); });

// The batch stages its images in a folder of its own inside the output folder; in a folder as
// deep as a convert of the same file can still write to, so does the batch.
TEST(LongNames, BatchWorksInEveryFolderAConvertWorksIn) {
    TempDir dir;
    const std::string stem = repeat("y", 250);
    const std::string source = test::make_picture(dir / (stem + ".png"));
    // The output folder leaves room for one name of 255 bytes within the 4096 bytes of a path,
    // but not for the staging folder's name as well.
    fs::path out = dir.path();
    while (out.native().size() + 101 <= 3700) out /= repeat("d", 100);
    out /= repeat("e", 3830 - out.native().size() - 1);
    ASSERT_EQ(out.native().size(), 3830u);
    fs::create_directories(out);
    RecordingShell shell;

    test::FinishedJob convert =
        test::run_job(shell, "convert", {source}, out, Json::parse(R"({"format": "png"})"));
    EXPECT_EQ(convert.finished["ok"], true) << convert.finished;
    EXPECT_EQ(convert.finished["errors"], Json::array());
    fs::remove(out / (stem + ".png"));

    test::FinishedJob batch =
        test::run_job(shell, "batch", {source}, out, Json::parse(R"({"format": "png"})"));
    EXPECT_EQ(batch.finished["ok"], true) << batch.finished;
    ASSERT_EQ(batch.finished["files"].size(), 1u);
    const fs::path zip = batch.finished["files"][0]["path"].get<std::string>();
    EXPECT_EQ(test::list_folder(out), Names{zip.filename().string()});
    EXPECT_EQ(entries_extracted(zip, dir / "x"), Names{stem + ".png"});
}

}  // namespace
}  // namespace pixmarl::app
