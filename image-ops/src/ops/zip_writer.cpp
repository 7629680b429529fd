#include "ops/zip_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "pixmarl/error.hpp"

namespace pixmarl {
namespace {

constexpr std::uint64_t kMaxEntryBytes = 0xFFFFFFFFull;  // without ZIP64
constexpr std::uint32_t kRegularFileRwRR = 0100644u << 16;
constexpr std::uint32_t kDeflateLevel = 6;
const char kLargeFileText[] = "Large file option has not been set";

// The writer's text for an error: its own file failures read "i/o error: " and the system's
// text; everything else is libzip's message.
std::string zip_error_text(zip_error_t* error) {
    if (zip_error_system_type(error) == ZIP_ET_SYS) {
        return "i/o error: " + os_error_text(zip_error_code_system(error));
    }
    return zip_error_strerror(error);
}

Error archive_error(zip_t* archive) {
    return Error(zip_error_text(zip_get_error(archive)));
}

}  // namespace

// One entry's data: a staged file opened only while libzip reads it, so that a batch of any
// length holds one descriptor at a time.
struct ZipWriter::Source {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::uint64_t read = 0;
    int fd = -1;
    zip_error_t error{};
    std::optional<std::string> failure;  // the text to report instead of libzip's

    Source() { zip_error_init(&error); }
    ~Source() {
        if (fd >= 0) ::close(fd);
        zip_error_fini(&error);
    }

    zip_int64_t fail(int zip_code, int system_code, std::string text) {
        zip_error_set(&error, zip_code, system_code);
        if (!failure) failure = std::move(text);
        return -1;
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_OPEN:
                fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return fail(ZIP_ER_OPEN, errno, os_error_text(errno));
                read = 0;
                return 0;
            case ZIP_SOURCE_READ: {
                ssize_t n;
                do n = ::read(fd, data, length);
                while (n < 0 && errno == EINTR);
                if (n < 0) return fail(ZIP_ER_READ, errno, os_error_text(errno));
                read += static_cast<std::uint64_t>(n);
                if (read > kMaxEntryBytes) return fail(ZIP_ER_INVAL, 0, kLargeFileText);
                return n;
            }
            case ZIP_SOURCE_CLOSE:
                if (fd >= 0) ::close(fd);
                fd = -1;
                return 0;
            case ZIP_SOURCE_STAT: {
                // The size known up front keeps libzip from reserving ZIP64 fields.
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
                if (st == nullptr) return -1;
                zip_stat_init(st);
                st->size = size;
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error, data, length);
            case ZIP_SOURCE_FREE:
                return 0;  // owned by the writer
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                    ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
            default:
                zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) noexcept {
        try {
            return static_cast<Source*>(self)->handle(data, length, command);
        } catch (...) {  // an allocation failure while building a text
            zip_error_set(&static_cast<Source*>(self)->error, ZIP_ER_MEMORY, 0);
            return -1;
        }
    }
};

DosTime dos_time_utc(std::int64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (::gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107) {
        return DosTime{0, (1 << 5) | 1};
    }
    return DosTime{static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2),
                   static_cast<std::uint16_t>((tm.tm_year + 1900 - 1980) << 9 |
                                              (tm.tm_mon + 1) << 5 | tm.tm_mday)};
}

ZipWriter::ZipWriter(const std::filesystem::path& path) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (archive_ == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        throw Error(text);
    }
}

ZipWriter::~ZipWriter() {
    if (archive_ != nullptr) zip_discard(archive_);
}

void ZipWriter::add_file(const std::string& name, const std::filesystem::path& source,
                         DosTime time) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) throw os_error(errno);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxEntryBytes) throw Error(kLargeFileText);

    auto data = std::make_unique<Source>();
    data->path = source;
    data->size = static_cast<std::uint64_t>(st.st_size);
    zip_source_t* zs = zip_source_function(archive_, &Source::callback, data.get());
    if (zs == nullptr) throw archive_error(archive_);
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), zs, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(zs);
        throw archive_error(archive_);
    }
    sources_.push_back(std::move(data));
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(archive_, i, time.time, time.date, 0) != 0 ||
        zip_file_set_external_attributes(archive_, i, 0, ZIP_OPSYS_DOS, kRegularFileRwRR) != 0) {
        throw archive_error(archive_);
    }
}

void ZipWriter::finish() {
    if (zip_close(archive_) == 0) {
        archive_ = nullptr;
        return;
    }
    for (const auto& source : sources_) {
        if (source->failure) throw Error(*source->failure);
    }
    throw archive_error(archive_);
}

}  // namespace pixmarl
