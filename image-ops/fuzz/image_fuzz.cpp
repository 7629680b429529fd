// Any bytes as an image file dropped on the program: probed, then opened by the decoder its
// extension chooses. The first byte picks the extension, the rest is the file. Every outcome
// is an image or a pixmarl::Error; anything else (another exception, a crash, a hang, an
// allocation that libFuzzer's -malloc_limit_mb refuses) stops the run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pixmarl/error.hpp"
#include "pixmarl/format.hpp"

namespace {

// Every decoder open_image has; the netpbm family shares one.
constexpr const char* kExtensions[] = {"png", "jpg", "gif", "webp", "tif",
                                       "bmp", "ico", "tga", "pnm",  "pam"};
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
    const char* ext = kExtensions[data[0] % kExtensionCount];
    const std::filesystem::path path = write_input(data + 1, size - 1, ext);
    try {
        pixmarl::probe_image(path);
    } catch (const pixmarl::Error&) {
    }
    try {
        pixmarl::open_image(path);
    } catch (const pixmarl::Error&) {
    }
    return 0;
}
