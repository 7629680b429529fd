// Any bytes as an image file dropped on the program: probed, then opened by the decoder its
// extension chooses. The first byte picks the extension, the rest is the file. Every outcome
// is an image or a pixmarl::Error; anything else (another exception, a crash, a hang, an
// allocation that libFuzzer's -malloc_limit_mb refuses, a probed size that opening
// contradicts) stops the run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "pixmarl/error.hpp"
#include "pixmarl/format.hpp"

namespace {

// Every decoder open_image has; the netpbm family shares one. Beside each, the name probing
// gives the format when its signature is found, or nothing for TGA, which has no signature.
struct Extension {
    const char* ext;
    const char* probed;
};
constexpr Extension kExtensions[] = {
    {"png", "png"}, {"jpg", "jpg"}, {"gif", "gif"},   {"webp", "webp"}, {"tif", "tiff"},
    {"bmp", "bmp"}, {"ico", "img"}, {"tga", nullptr}, {"pnm", "img"},   {"pam", "img"},
};
constexpr std::size_t kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];

std::filesystem::path folder;

void remove_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

[[noreturn]] void harness_failure(const char* what) {
    std::perror(what);
    std::abort();
}

// The input as a new file of its own: the decoders read files, by name.
std::filesystem::path write_input(const std::uint8_t* data, std::size_t size, const char* ext) {
    std::filesystem::path path = folder / (std::string("input.") + ext);
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) harness_failure("fuzz input file");
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) harness_failure("fuzz input write");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pixmarl-image-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) harness_failure("fuzz folder");
    folder = pattern;
    std::atexit(remove_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Extension& ext = kExtensions[data[0] % kExtensionCount];
    const std::filesystem::path path = write_input(data + 1, size - 1, ext.ext);
    std::optional<pixmarl::ProbeInfo> probed;
    try {
        probed = pixmarl::probe_image(path);
    } catch (const pixmarl::Error&) {
    }
    std::optional<pixmarl::Image> image;
    try {
        image = pixmarl::open_image(path);
    } catch (const pixmarl::Error&) {
    }
    // The quick look must tell the size that opening gives, whenever both read the file as
    // the same format (no file is both an icon and a netpbm file: their first bytes differ).
    if (probed && image && ext.probed != nullptr && probed->format == ext.probed &&
        (probed->width != image->width() || probed->height != image->height())) {
        std::fprintf(stderr, "probed as %ux%u, opened as %ux%u\n", probed->width, probed->height,
                     image->width(), image->height());
        std::abort();
    }
    return 0;
}
