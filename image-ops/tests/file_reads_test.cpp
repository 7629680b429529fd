// Reading each file once under a record, and telling by its bytes, not its times, whether it
// still holds what was read.
#include "util/file_reads.hpp"

#include <gtest/gtest.h>

#include <string>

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
    // seen), and never proven the same.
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
// operation that keeps the format does) sees one version of the file, though it is replaced
// by a file of another format in between.
TEST(ReadRecord, AnOperationsTurnSeesOneVersionOfItsSource) {
    TempDir dir;
    const fs::path source = dir / "d.jpg";
    save_image(test::make_test_image(40, 30, PixelType::Rgb8), source, OutFormat::Jpg, 90);
    save_image(test::make_test_image(20, 10, PixelType::Rgba8), dir / "other.png", OutFormat::Png,
               {});
    fs::create_directory(dir / "out");
    const OutputFile written = write_one_file(dir / "out", [&](OutputWriter& out) {
        const Image image = open_image(source);
        fs::rename(dir / "other.png", source);
        write_like_source(image, source, 90, out);
    });
    EXPECT_EQ(written.name, "d.jpg");
    EXPECT_EQ(probe_image(written.path).format, "jpg");
    EXPECT_EQ(probe_image(written.path).width, 40u);
    EXPECT_EQ(probe_image(source).format, "png");
}

}  // namespace
}  // namespace pixmarl
