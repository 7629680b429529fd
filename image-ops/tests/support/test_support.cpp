/*
 * Gives tests their pictures, scratch files, shell commands and reference decodings. Pixel code
 * reads and writes channels as doubles in the type's own units, so one loop serves 8-bit, 16-bit
 * and float images. Outside tools run through one shell helper, with paths quoted first, and
 * comparisons with ImageMagick bring both sides to 16-bit RGBA before measuring. File helpers
 * throw when they cannot open or write a file, while a failing tool or comparison is mostly
 * recorded as a test failure and the test goes on. Temporary folders and mappings are released by
 * their destructors.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "pixmarl/format.hpp"

namespace pixmarl::test {

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated copy
    // of the pattern rather than the string itself.
    std::string pattern = (std::filesystem::temp_directory_path() / "pixmarl-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

// Cleanup uses error codes throughout, since an exception leaving a destructor would end the test
// program.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable before removing them.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Permissions are added while the iterator stands on the folder, because the next
        // increment is what opens it to go inside.
        if (it->is_directory(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    // The walk yields what lies below the root but not the root itself, which must be writable too
    // before its entries can be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

namespace {

double channel_max(PixelType type) {
    if (is_float(type)) return 1.0;
    return channel_bytes(type) == 1 ? 255.0 : 65535.0;
}

// The index counts channels, not bytes: channel 2 of pixel 3 in a four-channel row is 3 * 4 + 2 =
// 14. Integer types drop the fraction, so callers round first and keep the value within the type's
// range.
void set_channel(Image& image, std::uint32_t x, std::uint32_t y, unsigned c, double value) {
    const std::size_t index = std::size_t{x} * channel_count(image.type()) + c;
    switch (channel_bytes(image.type())) {
        case 1:
            image.row_as<std::uint8_t>(y)[index] = static_cast<std::uint8_t>(value);
            break;
        case 2:
            image.row_as<std::uint16_t>(y)[index] = static_cast<std::uint16_t>(value);
            break;
        default:
            image.row_as<float>(y)[index] = static_cast<float>(value);
            break;
    }
}

}  // namespace

// Widening to double is exact for the three storage types, which is why expect_pixel can compare
// without a tolerance.
double channel_at(const Image& image, std::uint32_t x, std::uint32_t y, unsigned c) {
    const std::size_t index = std::size_t{x} * channel_count(image.type()) + c;
    switch (channel_bytes(image.type())) {
        case 1:
            return image.row_as<std::uint8_t>(y)[index];
        case 2:
            return image.row_as<std::uint16_t>(y)[index];
        default:
            return image.row_as<float>(y)[index];
    }
}

void expect_pixel(const Image& image, std::uint32_t x, std::uint32_t y,
                  const std::vector<double>& want) {
    // Leaves the function on a mismatch, so the loop cannot ask for channels the image does not
    // have.
    ASSERT_EQ(channel_count(image.type()), want.size());
    for (unsigned c = 0; c < want.size(); ++c) {
        EXPECT_EQ(channel_at(image, x, y, c), want[c]) << x << "," << y << " channel " << c;
    }
}

Image make_test_image(std::uint32_t width, std::uint32_t height, PixelType type) {
    Image image(width, height, type);
    const unsigned channels = channel_count(type);
    const double max = channel_max(type);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // A picture one pixel wide or high would divide by zero here; its ramp stays at 0.
            const double fx = width > 1 ? double(x) / (width - 1) : 0.0;
            const double fy = height > 1 ? double(y) / (height - 1) : 0.0;
            const double detail = 0.5 + 0.5 * std::sin(x * 0.7) * std::cos(y * 0.45);
            // The sine product lies in -1..1, so detail lies in 0..1 and the third value in
            // 0..0.8: nothing needs clamping.
            const double colour[3] = {fx, fy, 0.6 * detail + 0.2 * (1 - fx)};
            for (unsigned c = 0; c < channels; ++c) {
                double v;
                if (has_alpha(type) && c == channels - 1) {
                    v = fx;
                } else if (channels <= 2) {
                    // The weights add up to 1, which keeps grey within 0..1 as well.
                    v = 0.3 * colour[0] + 0.5 * colour[1] + 0.2 * colour[2];
                } else {
                    v = colour[c];
                }
                // Integer types are scaled and rounded: in an 8-bit image three pixels wide, the
                // middle column has fx 0.5, which gives 127.5 and is stored as 128.
                set_channel(image, x, y, c, is_float(type) ? v : std::round(v * max));
            }
        }
    }
    return image;
}

Image make_solid_image(std::uint32_t width, std::uint32_t height, PixelType type,
                       const std::vector<double>& channels) {
    Image image(width, height, type);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (unsigned c = 0; c < channel_count(type); ++c) {
                // Too few values throw std::out_of_range; extra ones are ignored.
                set_channel(image, x, y, c, channels.at(c));
            }
        }
    }
    return image;
}

double max_channel_difference(const Image& a, const Image& b) {
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    EXPECT_EQ(a.type(), b.type());
    // The expectations above do not stop the function, so it returns here before reading pixels
    // that one image may lack. The value is far above a real 16-bit difference of at most 65535,
    // so a tolerance check fails too.
    if (a.width() != b.width() || a.height() != b.height() || a.type() != b.type()) return 1e9;
    double worst = 0;
    for (std::uint32_t y = 0; y < a.height(); ++y) {
        for (std::uint32_t x = 0; x < a.width(); ++x) {
            for (unsigned c = 0; c < channel_count(a.type()); ++c) {
                worst = std::max(worst, std::abs(channel_at(a, x, y, c) - channel_at(b, x, y, c)));
            }
        }
    }
    return worst;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Stream buffer iterators take the bytes as they are; formatted input would skip whitespace.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    write_bytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::string> list_folder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so tests can compare the list only once it is
    // sorted.
    std::sort(names.begin(), names.end());
    return names;
}

// The exit code stays -1 when the pipe cannot be opened, and is -1 as well when the shell is ended
// by a signal. The added redirection binds to the last command of a list or pipeline, so earlier
// ones need their own.
CommandResult run_command(const std::string& command) {
    CommandResult result;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    // Comes after reading to the end of the output: a child blocked on a full pipe would otherwise
    // never exit.
    int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string run_tool(const std::string& command) {
    CommandResult r = run_command(command);
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.output;
    return r.output;
}

std::size_t count_occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Moving on by one character finds overlaps: "aa" occurs three times in "aaaa". An empty part
    // is found at each position and at the end, so "abc" gives 4.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and the quoting reopened: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string quoted(const std::filesystem::path& path) {
    return shell_quote(path.string());
}

void magick_convert(const std::string& arguments) {
    // One thread: test pictures are tiny and the machine is shared.
    CommandResult r = run_command("MAGICK_THREAD_LIMIT=1 convert " + arguments);
    EXPECT_EQ(r.exit_code, 0) << "convert " << arguments << "\n" << r.output;
}

std::string identify(const std::filesystem::path& path, const std::string& format) {
    // The [0] picks the first picture; otherwise a file with several would print the format once
    // for each.
    CommandResult r = run_command("identify -format " + shell_quote(format) + " " +
                                  shell_quote(path.string() + "[0]"));
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    EXPECT_EQ(r.exit_code, 0) << out;
    return out;
}

void magick_variants(const std::filesystem::path& source,
                     const std::vector<std::pair<std::string, std::string>>& variants) {
    std::string args = "-respect-parentheses " + shell_quote(source.string());
    for (const auto& [options, output] : variants) {
        // Each group clones the untouched source, writes its variant and deletes it, so variants
        // do not build on one another; -respect-parentheses keeps a group's settings from leaking
        // into the next. The options go in unquoted and must already be fit for the shell.
        args += " \\( +clone " + options + " -write " + shell_quote(output) + " +delete \\)";
    }
    magick_convert(args + " null:");
}

Image magick_reference(const std::filesystem::path& path, unsigned frame) {
    // The reference is written beside the file, so that folder must be writable, and a file
    // already bearing this name is replaced.
    const std::filesystem::path png = path.string() + ".reference.png";
    magick_convert(shell_quote(path.string() + "[" + std::to_string(frame) + "]") +
                   " -auto-orient -alpha set PNG64:" + shell_quote(png.string()));
    Image reference = convert_pixels(open_image(png), PixelType::Rgba16);
    std::filesystem::remove(png);
    return reference;
}

double difference_from_magick(const Image& image, const std::filesystem::path& path,
                              unsigned frame) {
    Image reference = magick_reference(path, frame);
    // A 16-bit step is 1/257 of an 8-bit one (65535 / 255), so a difference of 514 comes back as
    // 2.
    return max_channel_difference(convert_pixels(image, PixelType::Rgba16), reference) / 257.0;
}

// Results come in the order of `paths`, with one image expected per path. Paths must be distinct:
// each reference is named after its path and removed once compared, so a repeated path would find
// its file gone.
std::vector<double> differences_from_magick(const std::vector<const Image*>& images,
                                            const std::vector<std::filesystem::path>& paths) {
    // ImageMagick keeps a TGA's rows in file order and only notes the corner they start at:
    // -auto-orient puts them where the file says. Without -alpha set, a picture without alpha
    // read after another one may be written with stray alpha values.
    std::string args;
    for (const auto& path : paths) {
        args += " " + shell_quote(path.string() + "[0]") +
                " -auto-orient -alpha set -write PNG64:" +
                shell_quote(path.string() + ".reference.png") + " +delete";
    }
    // A last image keeps `convert` from complaining that nothing is left to write.
    magick_convert(args + " -size 1x1 xc:none null:");
    std::vector<double> differences;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::filesystem::path png = paths[i].string() + ".reference.png";
        Image reference = convert_pixels(open_image(png), PixelType::Rgba16);
        std::filesystem::remove(png);
        differences.push_back(
            max_channel_difference(convert_pixels(*images.at(i), PixelType::Rgba16), reference) /
            257.0);
    }
    return differences;
}

ByteBuilder& ByteBuilder::u8(unsigned v) {
    data_.push_back(static_cast<std::uint8_t>(v));
    return *this;
}

// Low byte first: 0x1234 is stored as 34 12. Bits above the sixteenth are dropped.
ByteBuilder& ByteBuilder::u16le(unsigned v) {
    return u8(v & 0xff).u8(v >> 8 & 0xff);
}

ByteBuilder& ByteBuilder::u32le(std::uint32_t v) {
    return u16le(v & 0xffff).u16le(v >> 16);
}

ByteBuilder& ByteBuilder::u16be(unsigned v) {
    return u8(v >> 8 & 0xff).u8(v & 0xff);
}

ByteBuilder& ByteBuilder::text(const std::string& s) {
    data_.insert(data_.end(), s.begin(), s.end());
    return *this;
}

ByteBuilder& ByteBuilder::append(const std::vector<std::uint8_t>& bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}

ByteBuilder& ByteBuilder::fill(std::size_t count, std::uint8_t value) {
    data_.insert(data_.end(), count, value);
    return *this;
}

// Overwrites four bytes already in the buffer, for fields such as sizes or offsets known only once
// later data has been added. It does not grow the buffer: an offset too near the end throws.
void ByteBuilder::put32le(std::size_t offset, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) data_.at(offset + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// After a recorded failure a placeholder text is returned, so the caller's own comparison still
// runs. Exceptions of other kinds, not derived from std::exception, pass through to the caller.
std::string error_message(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "threw a non-pixmarl exception: " << e.what();
        return "<std::exception>";
    }
    ADD_FAILURE() << "expected an error, nothing was thrown";
    return "<no error>";
}

SharedMapping::SharedMapping(const std::filesystem::path& path)
    : size_(std::filesystem::file_size(path)) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path.string());
    void* data = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    // An empty file ends up here, as mmap refuses a length of zero. The destructor does not run
    // for a constructor that throws, so the descriptor is closed by hand.
    if (data == MAP_FAILED) {
        ::close(fd_);
        throw std::runtime_error("cannot map " + path.string());
    }
    data_ = static_cast<char*>(data);
    // Storing each byte back over itself dirties the page without changing the contents; volatile
    // keeps the compiler from dropping the store. Steps of 4096 reach every page, as Linux pages
    // are at least that large.
    volatile char* pages = data_;
    for (std::size_t at = 0; at < size_; at += 4096) pages[at] = pages[at];
}

SharedMapping::~SharedMapping() {
    ::munmap(data_, size_);
    ::close(fd_);
}

void SharedMapping::write(std::string_view bytes) {
    // Longer input is cut to the mapped size, and shorter input leaves the rest of the file as it
    // was.
    std::memcpy(data_, bytes.data(), std::min(bytes.size(), size_));
}

void SharedMapping::fill(char c) {
    std::memset(data_, c, size_);
}

void rewrite_keeping_times(const std::filesystem::path& path,
                           const std::vector<std::uint8_t>& bytes) {
    struct stat st {};
    // Opened without create or truncate: the file must exist, and bytes beyond the new contents
    // remain. The times are read before the first write, which would change them.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0) throw std::runtime_error("cannot open " + path.string());
    // pwrite may take less than it is offered, so the loop goes on from the bytes really written.
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        if (n <= 0) throw std::runtime_error("cannot write " + path.string());
        at += static_cast<std::size_t>(n);
    }
    // Set after the last write, since a later one would stamp the modification time again. The
    // timespec values keep the nanoseconds.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    const bool ok = ::futimens(fd, times) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot set the times of " + path.string());
}

}  // namespace pixmarl::test
