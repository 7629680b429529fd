/*
 * Tests the ZIP writer by building small archives in temporary folders and reading them back with
 * outside tools: Python's zipfile and zlib, unzip and zipinfo. A typical test writes source files,
 * queues them with add_file, calls finish, and only then inspects the archive on disk. The source
 * files must stay in place until finish returns, because a missing one is reported there and not
 * when it is queued. The remaining tests cover the packed DOS date and time, the choice of
 * threads, and the exact error texts.
 */
#include "ops/zip_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "test_support.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Python's zipfile reads the UTF-8 flag: one line per entry with the fields that matter.
std::string python_entries(const fs::path& zip) {
    // The script walks the central directory, so the lines come out in archive order. The
    // extra-field length printed is therefore the central one, not that of the local header.
    return test::run_tool("python3 -c " + test::shell_quote(R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, hex(i.flag_bits), i.create_system, hex(i.external_attr), i.compress_type,
          i.date_time, len(i.extra), i.file_size)
)") + " " + test::shell_quote(zip.string()));
}

TEST(DosTime, UtcFieldsWithinTheZipRange) {
    // 2024-03-05 07:08:09 UTC: seconds are halved.
    DosTime t = dos_time_utc(1709622489);
    // The time packs hours from bit 11, minutes from bit 5 and seconds in two-second steps: 9 / 2
    // gives 4, which reads back as 8 seconds. The date packs years since 1980 from bit 9, so 2024
    // is 44.
    EXPECT_EQ(t.time, 7 << 11 | 8 << 5 | 4);
    EXPECT_EQ(t.date, 44 << 9 | 3 << 5 | 5);
    DosTime last = dos_time_utc(4354819199);  // 2107-12-31 23:59:59
    // 2107 is the last year that fits: 2107 - 1980 = 127 fills the seven year bits.
    EXPECT_EQ(last.date, 127 << 9 | 12 << 5 | 31);
    EXPECT_EQ(last.time, 23 << 11 | 59 << 5 | 29);
    // The Unix epoch, one second before 1980 and the first second of 2108 must all fall back to
    // 1980-01-01 00:00:00 instead of wrapping into a wrong date.
    for (std::int64_t outside :
         {std::int64_t{0}, std::int64_t{315532799}, std::int64_t{4354819200}}) {
        DosTime t = dos_time_utc(outside);
        EXPECT_EQ(t.date, 1 << 5 | 1) << outside;
        EXPECT_EQ(t.time, 0) << outside;
    }
    // The first second in range has year field 0, so its date equals the fallback value, 33.
    EXPECT_EQ(dos_time_utc(315532800).date, 1 << 5 | 1);  // 1980-01-01 00:00:00 itself
}

TEST(ZipWriter, EntriesCarryTheFixedOptionsInOrder) {
    TempDir dir;
    test::write_text(dir / "a", std::string(10000, 'a'));
    test::write_text(dir / "b", "hello");
    test::write_text(dir / "c", "");
    const DosTime time = dos_time_utc(1709622489);
    ZipWriter writer(dir / "out.zip");
    writer.add_file("first.png", dir / "a", time);
    writer.add_file("照片.jpg", dir / "b", time);
    writer.add_file("empty.gif", dir / "c", time);
    writer.finish();

    const fs::path zip = dir / "out.zip";
    EXPECT_NE(
        test::run_tool("unzip -t " + test::shell_quote(zip.string())).find("No errors detected"),
        std::string::npos);
    // 0x81a40000 holds the Unix mode 0100644 in its upper 16 bits, and creator 3 is Unix. Only the
    // non-ASCII name sets 0x800, the UTF-8 flag. The empty file must still use method 8, Deflate,
    // rather than being stored.
    EXPECT_EQ(python_entries(zip),
              "first.png 0x0 3 0x81a40000 8 (2024, 3, 5, 7, 8, 8) 0 10000\n"
              "照片.jpg 0x800 3 0x81a40000 8 (2024, 3, 5, 7, 8, 8) 0 5\n"
              "empty.gif 0x0 3 0x81a40000 8 (2024, 3, 5, 7, 8, 8) 0 0\n");
    const std::string info = test::run_tool("zipinfo -v " + test::shell_quote(zip.string()));
    EXPECT_EQ(
        test::count_occurrences(info, "compression method:                             deflated"),
        3u);
    EXPECT_EQ(test::count_occurrences(
                  info, "file system or operating system of origin:      Unix"),
              3u);
    EXPECT_EQ(test::count_occurrences(
                  info, "file last modified on (DOS date/time):          2024 Mar 5 07:08:08"),
              3u);
    EXPECT_EQ(
        test::count_occurrences(info, "Unix file attributes (100644 octal):            -rw-r--r--"),
        3u);
    EXPECT_EQ(test::count_occurrences(info, "MS-DOS file attributes (00 hex):                none"),
              3u);
    EXPECT_EQ(
        test::count_occurrences(info, "length of extra field:                          0 bytes"),
        3u);
    EXPECT_EQ(test::count_occurrences(test::run_tool("zipinfo " + test::shell_quote(zip.string())),
                                      "-rw-r--r--"),
              3u);
    // The data comes back unchanged.
    EXPECT_EQ(test::run_tool("unzip -p " + test::shell_quote(zip.string()) + " first.png"),
              std::string(10000, 'a'));
}

// The levels at which zlib's raw Deflate gives exactly the stored bytes of every entry.
std::string matching_deflate_levels(const fs::path& zip) {
    // The data offset is computed from the local header: 30 fixed bytes plus the name and extra
    // lengths found at offsets 26 and 28. A window of -15 means raw Deflate with no zlib header.
    // Both memory levels are tried and share one set, so the result pins down the level but not
    // the memory setting.
    return test::run_tool("python3 -c " + test::shell_quote(R"(
import struct, sys, zipfile, zlib
path = sys.argv[1]
raw = open(path, 'rb').read()
archive = zipfile.ZipFile(path)
for info in archive.infolist():
    name_len, extra_len = struct.unpack('<HH', raw[info.header_offset + 26:info.header_offset + 30])
    start = info.header_offset + 30 + name_len + extra_len
    stored = raw[start:start + info.compress_size]
    plain = archive.read(info.filename)
    levels = set()
    for level in range(1, 10):
        for mem_level in (8, 9):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, mem_level)
            if c.compress(plain) + c.flush() == stored:
                levels.add(level)
    print(info.filename, sorted(levels))
)") + " " + test::shell_quote(zip.string()));
}

TEST(ZipWriter, EntriesAreDeflatedAtLevelSix) {
    TempDir dir;
    // Text with repeats at every distance: each zlib level compresses it differently.
    std::string words;
    // A fixed seed and wrapping 32-bit arithmetic give the same text on every run, so the expected
    // level cannot vary by chance.
    std::uint32_t seed = 7;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        static const char* kWords[] = {"pixmarl", "image", "zip", "deflate", "batch", "photo"};
        words += kWords[(seed >> 16) % 6] + std::to_string((seed >> 8) % 1000) + " ";
    }
    test::write_text(dir / "words", words);
    ZipWriter writer(dir / "out.zip");
    writer.add_file("words.txt", dir / "words", DosTime{});
    writer.finish();
    // The list must be exactly [6]: a further level in it would mean the text is too simple to
    // tell the levels apart.
    EXPECT_EQ(matching_deflate_levels(dir / "out.zip"), "words.txt [6]\n");
}

// Entries are deflated ahead on the worker pool when there are threads to spare; the archive
// is byte for byte the one libzip writes when it compresses every entry itself.
TEST(ZipWriter, DeflatingAheadWritesTheSameArchive) {
    TempDir dir;
    std::vector<fs::path> files;
    // Sizes cycle through 0, 4000, 8000, 12000 and 16000 bytes, so every fifth file is empty.
    for (int i = 0; i < 30; ++i) {
        files.push_back(dir / ("entry-" + std::to_string(i)));
        std::string text;
        // Compressible text, incompressible noise, and empty files.
        for (int k = 0; k < (i % 5) * 4000; ++k) text += i % 2 ? char(k * 7919 % 251) : 'a' + k % 7;
        test::write_text(files.back(), text);
    }
    // Names, times and order are the same in both runs, which leaves the thread count as the only
    // difference between the archives.
    auto write = [&](const fs::path& zip) {
        ZipWriter writer(zip);
        for (const fs::path& file : files) {
            writer.add_file(file.filename().string(), file, dos_time_utc(1709622489));
        }
        writer.finish();
        return test::read_bytes(zip);
    };
    // The thread count is shared beyond this test, so the earlier value is kept and put back
    // before the comparison.
    const std::size_t before = util::parallel_threads();
    util::set_parallel_threads(8);
    const std::vector<std::uint8_t> ahead = write(dir / "ahead.zip");
    util::set_parallel_threads(1);  // libzip reads and compresses every entry
    const std::vector<std::uint8_t> by_libzip = write(dir / "libzip.zip");
    util::set_parallel_threads(before);
    EXPECT_EQ(ahead, by_libzip);
    test::run_tool("unzip -tq " + test::shell_quote((dir / "ahead.zip").string()));
}

TEST(ZipWriter, RefusesAnEntryTooLargeForTheClassicFormat) {
    TempDir dir;
    int fd = ::open((dir / "big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 4294967296 is 2^32, one more than the largest size a 32-bit field can hold.
    ASSERT_EQ(::ftruncate(fd, 4294967296), 0);  // sparse, costs no disk
    ::close(fd);
    ZipWriter writer(dir / "out.zip");
    // The size is refused in add_file already, before any call to finish.
    EXPECT_EQ(test::error_message([&] { writer.add_file("big.tiff", dir / "big", DosTime{}); }),
              "Large file option has not been set");
}

TEST(ZipWriter, ReportsSourceAndDestinationFailuresWithTheirTexts) {
    TempDir dir;
    test::write_text(dir / "a", "data");
    {
        ZipWriter writer(dir / "out.zip");
        writer.add_file("a.png", dir / "a", DosTime{});
        // Removing the source after it was queued makes finish the call that fails.
        fs::remove(dir / "a");
        EXPECT_EQ(test::error_message([&] { writer.finish(); }),
                  "No such file or directory (os error 2)");
    }
    // The source is gone and the writer's scope has ended, so an empty listing proves that no
    // partial archive or temporary file stays behind.
    EXPECT_EQ(test::list_folder(dir.path()), std::vector<std::string>{});

    test::write_text(dir / "a", "data");
    // The folder "gone" is never created, yet constructing the writer and queuing must succeed.
    // The failure appears in finish, with an "i/o error: " prefix that the missing source above
    // does not have.
    ZipWriter writer(dir / "gone" / "out.zip");
    writer.add_file("a.png", dir / "a", DosTime{});
    EXPECT_EQ(test::error_message([&] { writer.finish(); }),
              "i/o error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pixmarl
