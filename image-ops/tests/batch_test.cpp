/*
 * Runs batch_op on small images written to a temporary folder, then examines the archive with
 * outside programs (Python's zipfile, unzip, zipinfo, bsdtar, 7z) and decodes extracted entries
 * again to check their pixels. The reporters passed in are part of the test: one records progress
 * and triggers cancellation, the other looks at the output folder while the batch is still
 * running. Several tests also list the output folder afterwards, since a batch may leave its
 * finished archive there but no staging folder, and after a failure or a cancellation nothing at
 * all. The outside programs must be installed for these tests to pass.
 */
#include "pixmarl/batch.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "pixmarl/format.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Records every report; cancels when the report with `cancel_at_done` arrives.
class RecordingReporter final : public ProgressReporter {
  public:
    // The default of -1 matches no count of finished images, so such a reporter does not cancel by
    // itself.
    explicit RecordingReporter(std::int64_t cancel_at_done = -1) : cancel_at_(cancel_at_done) {}

    void report(std::uint64_t done, std::uint64_t total, std::string_view current) override {
        reports.push_back(std::to_string(done) + "/" + std::to_string(total) +
                          (current.empty() ? "" : " " + std::string(current)));
        // The flag is set after the report is stored, so the report that cancels still shows up in
        // `reports`.
        if (static_cast<std::int64_t>(done) == cancel_at_) cancelled = true;
    }
    bool is_cancelled() override {
        // Counting the calls lets a test check how often the batch asks, not only what it does
        // with the answer.
        ++polls;
        return cancelled;
    }

    std::vector<std::string> reports;
    std::atomic<bool> cancelled = false;
    int polls = 0;

  private:
    std::int64_t cancel_at_;
};

void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h,
               PixelType type = PixelType::Rgb8) {
    fs::create_directories(path.parent_path());
    test::write_bytes(path, encode_image(test::make_test_image(w, h, type), OutFormat::Png, {}));
}

// The archive's entry names in order, read by Python's zipfile, which honours the UTF-8 flag.
std::vector<std::string> entry_names(const fs::path& zip) {
    std::string out =
        test::run_tool("python3 -c " +
                       test::shell_quote("import sys, zipfile\n"
                                         "for n in zipfile.ZipFile(sys.argv[1]).namelist():"
                                         " print(n)") +
                       " " + test::shell_quote(zip.string()));
    std::vector<std::string> names;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at);
        names.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// unzip -t unpacks the entries in memory and compares their checksums, so this covers the stored
// data as well as the directory.
void expect_unzip_accepts(const fs::path& zip) {
    EXPECT_NE(
        test::run_tool("unzip -t " + test::shell_quote(zip.string())).find("No errors detected"),
        std::string::npos);
}

// The entry's bytes, extracted to `folder`.
fs::path extract(const fs::path& zip, const std::string& entry, const fs::path& folder) {
    fs::create_directories(folder);
    // -o overwrites without asking; a prompt would leave the test waiting for an answer.
    test::run_tool("unzip -o -q " + test::shell_quote(zip.string()) + " " +
                   test::shell_quote(entry) + " -d " + test::shell_quote(folder.string()));
    return folder / entry;
}

TEST(Batch, PacksEveryImageInInputOrderAndRemovesTheStagingFolder) {
    TempDir dir;
    write_png(dir / "in" / "b.png", 20, 10);
    // Two inputs share the file name photo.png in different folders, so the second has to become
    // photo-2.png in the archive. The pixel types differ so that an unwanted conversion would be
    // noticed.
    write_png(dir / "in" / "a" / "photo.png", 12, 12, PixelType::Rgba8);
    write_png(dir / "in" / "b" / "photo.png", 8, 6, PixelType::L16);
    write_png(dir / "in" / "照片.png", 5, 5);
    const std::vector<fs::path> inputs = {dir / "in" / "b.png", dir / "in" / "a" / "photo.png",
                                          dir / "in" / "b" / "photo.png", dir / "in" / "照片.png"};
    RecordingReporter reporter;
    // A local time zone eight hours off UTC, so that a local time in the archive would show.
    const char* zone = std::getenv("TZ");
    // Copied because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    const std::string saved_zone = zone != nullptr ? zone : "";
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    const std::string before = timestamp_string();
    OutputFile file = batch_op(inputs, dir / "out", BatchParams{}, reporter);
    const std::string after = timestamp_string();
    // Puts the zone back as it was, including not being set at all, so that later tests in this
    // process don't run in the changed one.
    if (zone != nullptr) {
        ::setenv("TZ", saved_zone.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();

    // Four images give five reports: one as each image starts, with the number finished so far,
    // and a last one when all are done. An entry would carry a name after the numbers if the batch
    // passed a current item.
    EXPECT_EQ(reporter.reports, (std::vector<std::string>{"0/4", "1/4", "2/4", "3/4", "4/4"}));
    // One poll per image and none after the last, which is why a cancel that arrives with the
    // final report has no effect.
    EXPECT_EQ(reporter.polls, 4);
    EXPECT_EQ(file.note, "共处理 4 张");
    EXPECT_EQ(file.path.parent_path(), dir / "out");
    EXPECT_TRUE(file.name.starts_with("Pixmarl批量处理-"));
    EXPECT_TRUE(file.name.ends_with(".zip"));
    EXPECT_EQ(file.bytes, fs::file_size(file.path));
    // The archive is the only thing left, so the staging folder has gone.
    EXPECT_EQ(test::list_folder(dir / "out"), std::vector<std::string>{file.name});

    expect_unzip_accepts(file.path);
    EXPECT_EQ(entry_names(file.path),
              (std::vector<std::string>{"b.png", "photo.png", "photo-2.png", "照片.png"}));
    // Kept as PNG in their own pixel types, unchanged.
    const fs::path grey = extract(file.path, "photo-2.png", dir / "x");
    Image back = open_image(grey);
    EXPECT_EQ(back.type(), PixelType::L16);
    EXPECT_EQ(test::max_channel_difference(back, test::make_test_image(8, 6, PixelType::L16)), 0);

    const std::string info = test::run_tool("zipinfo -v " + test::shell_quote(file.path.string()));
    // The spacing inside these labels has to match zipinfo's column layout exactly. A count of 4
    // means one hit for each entry.
    EXPECT_EQ(
        test::count_occurrences(info, "compression method:                             deflated"),
        4u);
    // 100644 is a regular file that its owner may write and everyone may read. The entries have
    // this mode even though the staging folder is private.
    EXPECT_EQ(
        test::count_occurrences(info, "Unix file attributes (100644 octal):            -rw-r--r--"),
        4u);
    // The entries' time is UTC, like the timestamps taken around the batch (to two seconds).
    const std::string entry_time =
        test::run_tool("python3 -c " +
                       test::shell_quote("import sys, zipfile\n"
                                         "for i in zipfile.ZipFile(sys.argv[1]).infolist():"
                                         " print('%04d%02d%02d-%02d%02d%02d' % i.date_time)") +
                       " " + test::shell_quote(file.path.string()));
    // The first 15 characters are one time in the form YYYYMMDD-HHMMSS: 8 digits, a dash and 6
    // digits.
    const std::string first_time = entry_time.substr(0, 15);
    std::string even_before = before;
    // ZIP stores seconds in steps of two, so an entry may appear up to one second older than
    // `before`. Rounding the last digit down allows for that: 7 / 2 * 2 = 6, so a time ending in
    // 37 becomes 36. The tens digit never needs to change.
    even_before.back() = static_cast<char>('0' + (before.back() - '0') / 2 * 2);
    // The fields have a fixed width and run from year to second, so comparing the strings compares
    // the times.
    EXPECT_GE(first_time, even_before) << entry_time;
    EXPECT_LE(first_time, after) << entry_time;
    // One time for every entry, read once when the archive was started.
    const std::string stamp = "file last modified on (DOS date/time):";
    const std::size_t first = info.find(stamp);
    ASSERT_NE(first, std::string::npos) << info;
    // Takes the first entry's whole line, time included. Finding that same line four times shows
    // that the entries share one time, while the count of the bare label shows that there are four
    // such lines.
    const std::string line = info.substr(first, info.find('\n', first) - first);
    EXPECT_EQ(test::count_occurrences(info, stamp), 4u);
    EXPECT_EQ(test::count_occurrences(info, line), 4u) << info;
    EXPECT_EQ(test::count_occurrences(
                  test::run_tool("zipinfo " + test::shell_quote(file.path.string())), "-rw-r--r--"),
              4u);
}

// A batch with default parameters over small PNGs named `names`, in DIR/in, into DIR/out.
OutputFile batch_of_files_named(const TempDir& dir, const std::vector<std::string>& names) {
    std::vector<fs::path> inputs;
    for (const std::string& name : names) {
        inputs.push_back(dir / "in" / name);
        // Backslashes and colons are ordinary characters in a Linux file name, so these files
        // really exist under the odd names the tests give them.
        write_png(inputs.back(), 4, 3);
    }
    RecordingReporter reporter;
    return batch_op(inputs, dir / "out", BatchParams{}, reporter);
}

// Names that other systems read as paths ("\\" and a drive's ":") or that hold control
// characters are plain names in the archive, made free among the others; extracting writes
// only into the target folder.
TEST(Batch, EntryNamesArePlainFileNamesForEveryExtractor) {
    TempDir dir;
    const OutputFile file = batch_of_files_named(
        dir, {"..\\..\\evil.png", "C:\\Windows\\x.png", "a:b.png", "a_b.png", "tab\there.png"});
    // "a:b.png" comes first and becomes "a_b.png". The input that really has that name then finds
    // it taken and becomes "a_b-2.png", so names are made unique after the replacement and not
    // before it.
    EXPECT_EQ(entry_names(file.path),
              (std::vector<std::string>{".._.._evil.png", "C__Windows_x.png", "a_b.png",
                                        "a_b-2.png", "tab_here.png"}));
    const std::string listing = test::run_tool("zipinfo -1 " + test::quoted(file.path));
    EXPECT_EQ(listing, ".._.._evil.png\nC__Windows_x.png\na_b.png\na_b-2.png\ntab_here.png\n");
    // unzip warns about nothing and writes nothing outside the folder it is given.
    const test::CommandResult unzip =
        test::run_command("cd " + test::quoted(dir.path()) + " && mkdir x && cd x && unzip " +
                          test::quoted(file.path));
    // unzip exits with 1 when it has only warnings, so 0 already excludes them; the search for the
    // word below makes the cause plain when this fails.
    EXPECT_EQ(unzip.exit_code, 0) << unzip.output;
    EXPECT_EQ(unzip.output.find("warning"), std::string::npos) << unzip.output;
    // The listing is in byte order, not archive order: '-' sorts before '.', which puts a_b-2.png
    // ahead of a_b.png.
    EXPECT_EQ(test::list_folder(dir / "x"),
              (std::vector<std::string>{".._.._evil.png", "C__Windows_x.png", "a_b-2.png",
                                        "a_b.png", "tab_here.png"}));
}

// Names beyond ASCII, with spaces, come out of the archive as they went in, whichever
// extractor a user has: Info-ZIP's unzip, libarchive's bsdtar and 7-Zip.
TEST(Batch, NamesSurviveEveryExtractor) {
    TempDir dir;
    const OutputFile file = batch_of_files_named(dir, {"a b.png", "照片.png", "名字 空格.png"});
    // Byte order of the UTF-8 names, as the folder listing returns them, which differs from the
    // input order above.
    const std::vector<std::string> sorted = {"a b.png", "名字 空格.png", "照片.png"};
    const std::vector<std::pair<std::string, std::string>> extractors = {
        {"unzip", "unzip -q " + test::quoted(file.path)},
        {"bsdtar", "bsdtar -xf " + test::quoted(file.path)},
        {"7z", "7z x -y " + test::quoted(file.path)},
    };
    for (const auto& [name, command] : extractors) {
        // Each extractor gets its own empty folder, so files from one can't hide a failure of the
        // next.
        const fs::path into = dir / ("x-" + name);
        fs::create_directories(into);
        // The locale is fixed because extractors may convert names to the current one, and the
        // result would then depend on the machine.
        const test::CommandResult run =
            test::run_command("cd " + test::quoted(into) + " && LC_ALL=C.UTF-8 " + command);
        EXPECT_EQ(run.exit_code, 0) << name << ": " << run.output;
        EXPECT_EQ(test::list_folder(into), sorted) << name;
    }
}

TEST(Batch, CountsAreCheckedBeforeAnythingIsTouched) {
    TempDir dir;
    RecordingReporter reporter;
    EXPECT_EQ(test::error_message([&] { batch_op({}, dir / "out", BatchParams{}, reporter); }),
              "请至少选择 1 张图片");
    // The paths point to a file that doesn't exist. Getting the message about the count, and not
    // one about opening a file, shows that the count is checked first.
    std::vector<fs::path> too_many(501, dir / "missing.png");
    EXPECT_EQ(
        test::error_message([&] { batch_op(too_many, dir / "out", BatchParams{}, reporter); }),
        "单次最多处理 500 张图片");
    // Not even the output folder has been created, and the reporter was neither told nor asked
    // anything.
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_TRUE(reporter.reports.empty());
    EXPECT_EQ(reporter.polls, 0);
}

TEST(Batch, FiveHundredImagesAreAccepted) {
    TempDir dir;
    write_png(dir / "tiny.png", 2, 2);
    // 500 is the largest number accepted; the test above covers 501. Using one file for all of
    // them also makes every name after the first collide.
    std::vector<fs::path> inputs(500, dir / "tiny.png");
    RecordingReporter reporter;
    OutputFile file = batch_op(inputs, dir / "out", BatchParams{}, reporter);
    EXPECT_EQ(file.note, "共处理 500 张");
    std::vector<std::string> names = entry_names(file.path);
    ASSERT_EQ(names.size(), 500u);
    EXPECT_EQ(names[0], "tiny.png");
    EXPECT_EQ(names[1], "tiny-2.png");
    // The first entry has no number and the second has 2, so index 499 carries 500.
    EXPECT_EQ(names[499], "tiny-500.png");
    expect_unzip_accepts(file.path);
    EXPECT_EQ(test::list_folder(dir / "out").size(), 1u);
}

TEST(Batch, CancelStopsBeforeTheNextImageOnly) {
    TempDir dir;
    write_png(dir / "p.png", 4, 4);
    const std::vector<fs::path> ten(10, dir / "p.png");
    struct Case {
        std::int64_t cancel_at;  // the report that sets the flag; -2: set before the start
        std::vector<std::string> reports;
        bool succeeds;
    };
    // In the second case the report "2/10" sets the flag, the third image is still finished, and
    // the poll before the fourth stops the batch, so no "3/10" follows. In the first case the poll
    // comes even before "0/10", which leaves the list empty.
    const Case cases[] = {
        {-2, {}, false},
        {2, {"0/10", "1/10", "2/10"}, false},  // while the third image is processed
        {10,
         {"0/10", "1/10", "2/10", "3/10", "4/10", "5/10", "6/10", "7/10", "8/10", "9/10", "10/10"},
         true},  // after the last image has begun
    };
    for (const Case& c : cases) {
        // Each case starts without an output folder, so an archive from an earlier case can't
        // upset the listing.
        fs::remove_all(dir / "out");
        RecordingReporter reporter(c.cancel_at);
        if (c.cancel_at == -2) reporter.cancelled = true;
        if (c.succeeds) {
            OutputFile file = batch_op(ten, dir / "out", BatchParams{}, reporter);
            EXPECT_EQ(entry_names(file.path).size(), 10u);
            EXPECT_EQ(test::list_folder(dir / "out"), std::vector<std::string>{file.name});
        } else {
            EXPECT_EQ(
                test::error_message([&] { batch_op(ten, dir / "out", BatchParams{}, reporter); }),
                "已取消");
            EXPECT_TRUE(test::list_folder(dir / "out").empty()) << c.cancel_at;
        }
        EXPECT_EQ(reporter.reports, c.reports) << c.cancel_at;
    }
}

TEST(Batch, AFailingImageFailsTheBatchAndLeavesNoArchive) {
    TempDir dir;
    write_png(dir / "good.png", 4, 4);
    // The name says PNG but the content does not, so the failure comes from reading the data.
    test::write_text(dir / "broken.png", "not a png");
    RecordingReporter reporter;
    EXPECT_EQ(test::error_message([&] {
                  batch_op({dir / "good.png", dir / "broken.png", dir / "good.png"}, dir / "out",
                           BatchParams{}, reporter);
              }),
              "图片解码失败: " + (dir / "broken.png").string());
    // "1/3" is reported as the broken image starts. There is no "2/3", so the good image after it
    // is not reached.
    EXPECT_EQ(reporter.reports, (std::vector<std::string>{"0/3", "1/3"}));
    EXPECT_TRUE(test::list_folder(dir / "out").empty());

    // The probe runs on every image even when a format is given.
    BatchParams png;
    png.format = OutFormat::Png;
    EXPECT_EQ(
        test::error_message([&] {
            batch_op({dir / "good.png", dir / "nothing-here.png"}, dir / "out", png, reporter);
        }),
        "无法打开文件: " + (dir / "nothing-here.png").string());
    // The first image was good and had its turn before the failure, yet nothing of it remains.
    EXPECT_TRUE(test::list_folder(dir / "out").empty());
}

TEST(Batch, OutputFormatIsTheGivenOneOrTheContents) {
    TempDir dir;
    test::write_bytes(dir / "clear.png",
                      encode_image(test::make_solid_image(6, 4, PixelType::Rgba8, {0, 0, 0, 0}),
                                   OutFormat::Png, {}));
    // Written at quality 95, so finding 40 further down proves that the JPEG was encoded again and
    // not copied.
    test::write_bytes(dir / "photo.jpg", encode_image(test::make_test_image(16, 8, PixelType::Rgb8),
                                                      OutFormat::Jpg, 95));
    RecordingReporter reporter;

    // Kept: PNG stays PNG with its alpha, JPEG stays JPEG, re-encoded at the quality given.
    BatchParams keep;
    keep.quality = 40;
    OutputFile kept =
        batch_op({dir / "clear.png", dir / "photo.jpg"}, dir / "keep", keep, reporter);
    EXPECT_EQ(entry_names(kept.path), (std::vector<std::string>{"clear.png", "photo.jpg"}));
    EXPECT_EQ(test::identify(extract(kept.path, "clear.png", dir / "k"), "%m %A"), "PNG True");
    EXPECT_EQ(test::identify(extract(kept.path, "photo.jpg", dir / "k"), "%m %Q"), "JPEG 40");

    // Given: a transparent PNG becomes a JPEG, white where it was transparent.
    BatchParams jpg;
    jpg.format = OutFormat::Jpg;
    OutputFile converted = batch_op({dir / "clear.png"}, dir / "jpg", jpg, reporter);
    // The entry takes the extension of the format written, not that of the input file.
    EXPECT_EQ(entry_names(converted.path), std::vector<std::string>{"clear.jpg"});
    Image white = open_image(extract(converted.path, "clear.jpg", dir / "j"));
    ASSERT_EQ(white.type(), PixelType::Rgb8);
    // The source pixels are black with zero alpha, so dropping the alpha without blending onto
    // white would give 0 here. The margin down to 250 leaves room for JPEG's losses.
    for (std::size_t i = 0; i < white.byte_size(); ++i) ASSERT_GE(white.data()[i], 250);

    // Kept, but the content is a format that is read and not written.
    test::write_text(dir / "grey.pgm", "P5 2 2 255\n\x10\x20\x30\x40");
    EXPECT_EQ(test::error_message(
                  [&] { batch_op({dir / "grey.pgm"}, dir / "img", BatchParams{}, reporter); }),
              "不支持的图片格式: img");
    EXPECT_TRUE(test::list_folder(dir / "img").empty());
}

TEST(Batch, ShrinksAndWatermarksAfterDecodingAndTrimsTheText) {
    TempDir dir;
    write_png(dir / "big.png", 64, 32);
    write_png(dir / "small.png", 10, 12);
    BatchParams params;
    // 64 x 32 is scaled by 16 / 64 to 16 x 8. The 10 x 12 image already fits within 16 and has to
    // keep its size and its exact pixels.
    params.max_side = 16;
    // Text made only of spaces counts as no watermark once it is trimmed.
    params.watermark_text = "   ";
    RecordingReporter reporter;
    OutputFile file = batch_op({dir / "big.png", dir / "small.png"}, dir / "out", params, reporter);
    Image big = open_image(extract(file.path, "big.png", dir / "x"));
    EXPECT_EQ(big.width(), 16u);
    EXPECT_EQ(big.height(), 8u);
    Image small = open_image(extract(file.path, "small.png", dir / "x"));
    EXPECT_EQ(small.type(), PixelType::Rgb8);  // no watermark: not even converted to RGBA
    EXPECT_EQ(test::max_channel_difference(small, test::make_test_image(10, 12, PixelType::Rgb8)),
              0);

    params.watermark_text = "  Pixmarl  ";
    params.max_side.reset();
    OutputFile marked = batch_op({dir / "small.png"}, dir / "out2", params, reporter);
    Image watermarked = open_image(extract(marked.path, "small.png", dir / "y"));
    // The same file stayed Rgb8 without a watermark, so the change to Rgba8 shows that one was
    // applied this time.
    EXPECT_EQ(watermarked.type(), PixelType::Rgba8);
}

// Looks into the output folder while the batch runs: the staging folders there and their modes.
class PeekingReporter final : public ProgressReporter {
  public:
    explicit PeekingReporter(fs::path out_dir) : out_dir_(std::move(out_dir)) {}
    void report(std::uint64_t done, std::uint64_t, std::string_view) override {
        std::string seen = std::to_string(done) + ":";
        for (const auto& name : test::list_folder(out_dir_)) {
            struct stat st {};
            ::stat((out_dir_ / name).c_str(), &st);
            // The mode is printed in decimal: 0755 is 7 * 64 + 5 * 8 + 5 = 493, and 0700 is 448.
            // The last number is how many files the folder holds.
            seen += " " + name + " " + std::to_string(st.st_mode & 0777) + " " +
                    std::to_string(test::list_folder(out_dir_ / name).size());
        }
        views.push_back(seen);
    }
    bool is_cancelled() override { return false; }
    std::vector<std::string> views;

  private:
    fs::path out_dir_;
};

TEST(Batch, StagesInAPrivateFolderAndNeverTouchesAnExistingOne) {
    TempDir dir;
    write_png(dir / "p.png", 4, 4);
    // This is the name the batch would choose for its staging folder, built from the process id.
    // Creating it beforehand forces the collision.
    const std::string base = ".vqx-batch-" + std::to_string(::getpid());
    fs::create_directories(dir / "out" / base);
    ::chmod((dir / "out" / base).c_str(), 0755);
    // Has the name of an input, so a batch that staged into this folder would overwrite it.
    test::write_text(dir / "out" / base / "p.png", "someone else's");
    PeekingReporter reporter(dir / "out");
    OutputFile file =
        batch_op({dir / "p.png", dir / "p.png"}, dir / "out", BatchParams{}, reporter);

    const std::string mine = base + "-2";
    // The folder ending in -2 is the batch's own, open only to its owner, and gains one file per
    // finished image. The existing one keeps its mode and its single file throughout.
    EXPECT_EQ(reporter.views, (std::vector<std::string>{
                                  "0: " + base + " 493 1 " + mine + " 448 0",
                                  "1: " + base + " 493 1 " + mine + " 448 1",
                                  "2: " + base + " 493 1 " + mine + " 448 2",
                              }));
    // The text written above is 14 bytes long, so the file has not been replaced by an image.
    EXPECT_EQ(test::read_bytes(dir / "out" / base / "p.png").size(), 14u);
    EXPECT_EQ(test::list_folder(dir / "out"), (std::vector<std::string>{base, file.name}));
    EXPECT_EQ(entry_names(file.path), (std::vector<std::string>{"p.png", "p-2.png"}));
}

TEST(Batch, TwoArchivesInOneSecondGetTheCounter) {
    TempDir dir;
    write_png(dir / "p.png", 4, 4);
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Starts each attempt without earlier archives, which could otherwise already hold the
        // names expected below.
        fs::remove_all(dir / "out");
        RecordingReporter reporter;
        const std::string before = timestamp_string();
        OutputFile first = batch_op({dir / "p.png"}, dir / "out", BatchParams{}, reporter);
        OutputFile second = batch_op({dir / "p.png"}, dir / "out", BatchParams{}, reporter);
        // If the second changed while the batches ran, the two names may carry different times and
        // prove nothing, so the attempt is repeated. An unchanged time means that both archives
        // were named within the second `before`.
        if (timestamp_string() != before) continue;
        EXPECT_EQ(first.name, "Pixmarl批量处理-" + before + ".zip");
        EXPECT_EQ(second.name, "Pixmarl批量处理-" + before + "-2.zip");
        return;
    }
    FAIL() << "the clock kept ticking";
}

}  // namespace
}  // namespace pixmarl
