// Shared helpers for the library's tests: temporary folders, generated images, files as bytes,
// outside tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pixmarl/error.hpp"
#include "pixmarl/image.hpp"

namespace pixmarl::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// A deterministic, smoothly varying picture with some detail, in any pixel type. With alpha,
// the alpha channel runs from transparent at the left to opaque at the right.
Image make_test_image(std::uint32_t width, std::uint32_t height, PixelType type);

// An image with every pixel set to the same channel values (given in the type's own units;
// floats as 0..1).
Image make_solid_image(std::uint32_t width, std::uint32_t height, PixelType type,
                       const std::vector<double>& channels);

// Channel value c of pixel (x, y), in the type's own units.
double channel_at(const Image& image, std::uint32_t x, std::uint32_t y, unsigned c);

// Expects pixel (x, y) to hold exactly the channel values `want`, in the type's own units.
void expect_pixel(const Image& image, std::uint32_t x, std::uint32_t y,
                  const std::vector<double>& want);

// Largest absolute channel difference between two images of the same size and type.
double max_channel_difference(const Image& a, const Image& b);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);

// Names of the entries of a folder, sorted.
std::vector<std::string> list_folder(const std::filesystem::path& folder);

struct CommandResult {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};

// Runs a shell command line and collects its output.
CommandResult run_command(const std::string& command);

// Runs a command that must succeed (the test fails otherwise) and returns its output.
std::string run_tool(const std::string& command);

// How often `part` occurs in `text`, overlaps included.
std::size_t count_occurrences(const std::string& text, const std::string& part);

// Quotes a text for the shell.
std::string shell_quote(const std::string& text);

// A path quoted for the shell.
std::string quoted(const std::filesystem::path& path);

// Runs ImageMagick's `convert` with `arguments` (quoted already); the test fails when it fails.
// For inputs our own encoders do not write (progressive or CMYK JPEGs, for example).
void magick_convert(const std::string& arguments);

// ImageMagick's `identify -format FORMAT path`, trimmed.
std::string identify(const std::filesystem::path& path, const std::string& format);

// One `convert` run writing several variants of `source`: each pair is the options and the
// output (with an optional "FORMAT:" prefix). One process instead of many keeps tests fast.
void magick_variants(const std::filesystem::path& source,
                     const std::vector<std::pair<std::string, std::string>>& variants);

// ImageMagick's reading of picture `frame` of a file, as Rgba16: a reference decoder for the
// formats we decode ourselves.
Image magick_reference(const std::filesystem::path& path, unsigned frame = 0);

// The largest channel difference, in 8-bit steps, between `image` and ImageMagick's reading of
// `path`, both taken as RGBA.
double difference_from_magick(const Image& image, const std::filesystem::path& path,
                              unsigned frame = 0);

// difference_from_magick for many files at once, with one ImageMagick run.
std::vector<double> differences_from_magick(const std::vector<const Image*>& images,
                                            const std::vector<std::filesystem::path>& paths);

// A file kept open in a shared mapping whose pages have all been written once: writes through
// it change the file's bytes while its size and times stay as they were (the kernel stamps the
// times at the first write to a page, and again only once the pages are written back: on tmpfs
// never), as with any program that keeps a file mapped.
class SharedMapping {
  public:
    explicit SharedMapping(const std::filesystem::path& path);
    ~SharedMapping();
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    // `bytes` over the file's first bytes.
    void write(std::string_view bytes);
    // Every byte of the file made `c`.
    void fill(char c);

  private:
    std::size_t size_;
    int fd_ = -1;
    char* data_ = nullptr;
};

// Writes `bytes` over the file in place, from its start (the same file: no new inode, nothing
// cut), then puts its access and modification times back: a writer that leaves no trace in the
// times but the change time, which no one can set.
void rewrite_keeping_times(const std::filesystem::path& path,
                           const std::vector<std::uint8_t>& bytes);

// Little-endian (and big-endian) byte building for hand-made files.
class ByteBuilder {
  public:
    ByteBuilder& u8(unsigned v);
    ByteBuilder& u16le(unsigned v);
    ByteBuilder& u32le(std::uint32_t v);
    ByteBuilder& u16be(unsigned v);
    ByteBuilder& text(const std::string& s);
    ByteBuilder& append(const std::vector<std::uint8_t>& bytes);
    ByteBuilder& fill(std::size_t count, std::uint8_t value);

    std::vector<std::uint8_t>& data() { return data_; }
    std::size_t size() const { return data_.size(); }
    void put32le(std::size_t offset, std::uint32_t v);

  private:
    std::vector<std::uint8_t> data_;
};

// The message of the pixmarl::Error that `action` throws; fails the test when it throws nothing
// or something else.
std::string error_message(const std::function<void()>& action);

}  // namespace pixmarl::test
