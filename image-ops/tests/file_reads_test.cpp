// Reading each file once under a record, and telling by its bytes, not its times, whether it
// still holds what was read.
#include "util/file_reads.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "pixmarl/format.hpp"
#include "pixmarl/output_writer.hpp"
#include "test_support.hpp"
#include "util/file_io.hpp"

namespace pixmarl {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::string read_text(io::InputFile in) {
    std::string text(static_cast<std::size_t>(in.size()), '\0');
    in.read_exact(text.data(), text.size());
    return text;
}

TEST(ReadRecord, EveryOpeningOfAPathReadsTheFirstReading) {
    TempDir dir;
    const fs::path file = dir / "a.txt";
    test::write_text(file, "first version");
    io::ReadRecord record;
    {
        const io::ReadRecord::Recording recording(record);
        EXPECT_EQ(read_text(io::InputFile::open(file)), "first version");
        // Replaced by another file, and then written over in place: neither is seen.
        test::write_text(dir / "b.txt", "other file!!");
        fs::rename(dir / "b.txt", file);
        EXPECT_EQ(read_text(io::InputFile::open(file)), "first version");
        test::write_text(file, "third");
        EXPECT_EQ(read_text(io::InputFile::open(file)), "first version");
    }
    // Outside the record, the file as it is.
    EXPECT_EQ(read_text(io::InputFile::open(file)), "third");
    EXPECT_FALSE(record.unchanged());
}

TEST(ReadRecord, UnchangedLooksAtTheBytesNotTheTimes) {
    TempDir dir;
    const fs::path file = dir / "a.bin";
    test::write_text(file, std::string(3 * 4096, 'a'));
    test::SharedMapping mapped(file);
    io::ReadRecord record;
    {
        const io::ReadRecord::Recording recording(record);
        io::ReadRecord::note_path(file);
    }
    record.release();  // what remains known is what the file held
    EXPECT_TRUE(record.unchanged());

    mapped.write("b");  // same size, one byte other, through the mapping
    EXPECT_FALSE(record.unchanged());
    mapped.write("a");
    EXPECT_TRUE(record.unchanged());
}

TEST(ReadRecord, WhatCannotBeReadOrHeldProvesNothing) {
    TempDir dir;
    const fs::path missing = dir / "missing.png";
    const fs::path large = dir / "large.bin";
    {
        io::ReadRecord record;
        const io::ReadRecord::Recording recording(record);
        io::ReadRecord::note_path(missing);
        EXPECT_FALSE(record.unchanged());
    }
    // Too large to hold: read from the file opened first (a file put in its place is not
    // seen, and the record tells that the path holds another file now).
    test::write_text(large, "first");
    fs::resize_file(large, io::ReadRecord::kWholeReadLimit + 1);
    io::ReadRecord record;
    {
        const io::ReadRecord::Recording recording(record);
        io::InputFile first = io::InputFile::open(large);
        EXPECT_FALSE(first.memory());
        EXPECT_EQ(first.size(), io::ReadRecord::kWholeReadLimit + 1);
        test::write_text(dir / "small.txt", "small");
        fs::rename(dir / "small.txt", large);
        io::InputFile again = io::InputFile::open(large);
        EXPECT_EQ(again.size(), io::ReadRecord::kWholeReadLimit + 1);
        char head[5];
        again.read_exact(head, sizeof head);
        EXPECT_EQ(std::string(head, sizeof head), "first");
    }
    EXPECT_FALSE(record.unchanged());
}

TEST(ReadRecord, VersionsAreEqualExactlyForTheSameBytes) {
    TempDir dir;
    const fs::path file = dir / "a.txt";
    auto version_now = [&] {
        io::ReadRecord record;
        const io::ReadRecord::Recording recording(record);
        return io::ReadRecord::version(file);
    };
    test::write_text(file, "abc");
    const auto first = version_now();
    EXPECT_EQ(version_now(), first);
    test::write_text(file, "abd");
    EXPECT_FALSE(version_now() == first);
    test::write_text(dir / "b.txt", "abc");
    fs::rename(dir / "b.txt", file);  // another inode, the same bytes
    EXPECT_EQ(version_now(), first);
}

// An operation that decodes its source and then asks for the source's format (as every
// operation that keeps the format does) sees one version of the file, though it is replaced in
// between; and since the file is not what was read any more, what it wrote is taken back and it
// is made again, from the file as it is then.
TEST(ReadRecord, AnOperationsTurnSeesOneVersionOfItsSource) {
    TempDir dir;
    const fs::path source = dir / "d.jpg";
    save_image(test::make_test_image(40, 30, PixelType::Rgb8), source, OutFormat::Jpg, 90);
    save_image(test::make_test_image(20, 10, PixelType::Rgb8), dir / "other.jpg", OutFormat::Jpg,
               50);
    fs::create_directory(dir / "out");
    std::vector<std::string> seen;
    const OutputFile written = write_one_file(dir / "out", [&](OutputWriter& out) {
        const Image image = open_image(source);
        if (seen.empty()) fs::rename(dir / "other.jpg", source);
        seen.push_back(probe_image(source).format + " " +
                       std::to_string(probe_image(source).width) + " " +
                       std::to_string(image.width()));
        write_like_source(image, source, 90, out);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"jpg 40 40", "jpg 20 20"}));
    EXPECT_EQ(written.name, "d.jpg");
    EXPECT_EQ(probe_image(written.path).width, 20u);
    EXPECT_EQ(test::list_folder(dir / "out"), std::vector<std::string>{"d.jpg"});
}

// A file that flips between two versions of one size after its readings, as a writer that is
// at it while work is made from it: the change lands between a reading and its proof.
struct ChangingFile {
    fs::path path;
    std::vector<std::uint8_t> a, b;
    int changes_left = 0;  // readings after which the file flips to its other version
};
ChangingFile* g_changing = nullptr;

void flip_after_reading(const fs::path& path) {
    ChangingFile& c = *g_changing;
    if (path != c.path || c.changes_left == 0) return;
    --c.changes_left;
    test::rewrite_keeping_times(path, test::read_bytes(path) == c.a ? c.b : c.a);
}

struct Observing {
    explicit Observing(ChangingFile& file) {
        g_changing = &file;
        io::ReadRecord::observe_readings(flip_after_reading);
    }
    ~Observing() {
        io::ReadRecord::observe_readings(nullptr);
        g_changing = nullptr;
    }
};

struct ProvenCase {
    const char* name;
    int changes;          // readings followed by a change
    bool fails_on_a;      // the work fails with an Error when it read version a
    int runs, undos;      // what read_proven did
    const char* outcome;  // what the work read last, or the failure
};

class ReadProven : public testing::TestWithParam<ProvenCase> {};

TEST_P(ReadProven, MakesWorkOfOneVersionOrFails) {
    const ProvenCase& c = GetParam();
    TempDir dir;
    ChangingFile file{dir / "f.bin", {'a', 'a', 'a', 'a'}, {'b', 'b', 'b', 'b'}, c.changes};
    test::write_bytes(file.path, file.a);
    const Observing observing(file);
    int runs = 0, undos = 0;
    std::string outcome;
    try {
        io::read_proven(
            [&] {
                ++runs;
                outcome = read_text(io::InputFile::open(file.path));
                if (c.fails_on_a && outcome == "aaaa") throw Error("bad");
            },
            [&] { ++undos; });
    } catch (const Error& e) {
        outcome = e.what();
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(undos, c.undos);
    std::string want = c.outcome;
    if (want == "CHANGING") want = io::changing_file_text(file.path);
    EXPECT_EQ(outcome, want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadProven,
    testing::Values(ProvenCase{"Unchanged", 0, false, 1, 0, "aaaa"},
                    ProvenCase{"ChangedOnce", 1, false, 2, 1, "bbbb"},
                    ProvenCase{"ChangedTwice", 2, false, 3, 2, "aaaa"},
                    ProvenCase{"KeepsChanging", 99, false, io::kProvenReadAttempts,
                               io::kProvenReadAttempts, "CHANGING"},
                    // A failure of an unchanged file is the work's own; one of a changed file
                    // may come from the change, and the work is made again.
                    ProvenCase{"FailsUnchanged", 0, true, 1, 0, "bad"},
                    ProvenCase{"FailsChanged", 1, true, 2, 1, "bbbb"}),
    [](const testing::TestParamInfo<ProvenCase>& info) { return std::string(info.param.name); });

// Running out of memory is no sign of a change: it is thrown on at once, nothing undone.
TEST(ReadProven, RunningOutOfMemoryIsThrownOnAtOnce) {
    TempDir dir;
    test::write_text(dir / "f.txt", "abc");
    int undos = 0;
    EXPECT_THROW(io::read_proven(
                     [&] {
                         io::InputFile::open(dir / "f.txt");
                         throw std::bad_alloc();
                     },
                     [&] { ++undos; }),
                 std::bad_alloc);
    EXPECT_EQ(undos, 0);
}

// A file too large to hold is hashed when it is opened, so that hashing it again proves what
// was read of it since by its bytes, whatever its times say.
TEST(ReadRecord, AFileTooLargeToHoldIsProvenByItsBytes) {
    TempDir dir;
    const fs::path large = dir / "large.bin";
    test::write_text(large, "first");
    fs::resize_file(large, io::ReadRecord::kWholeReadLimit + 1);
    io::ReadRecord record;
    {
        const io::ReadRecord::Recording recording(record);
        io::InputFile in = io::InputFile::open(large);
        EXPECT_FALSE(in.memory());
        char head[5];
        in.read_exact(head, sizeof head);
    }
    EXPECT_TRUE(record.unchanged());
    EXPECT_FALSE(record.changed_file());
    test::rewrite_keeping_times(large, {'F'});
    EXPECT_FALSE(record.unchanged());
    EXPECT_EQ(record.changed_file(), large);
}

}  // namespace
}  // namespace pixmarl
