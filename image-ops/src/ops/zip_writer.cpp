#include "ops/zip_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <span>

#include "pixmarl/error.hpp"
#include "pixmarl/files_ahead.hpp"
#include "util/file_io.hpp"
#include "util/file_reads.hpp"
#include "util/lookahead.hpp"

namespace pixmarl {
namespace {

constexpr std::uint64_t kMaxEntryBytes = 0xFFFFFFFFull;  // without ZIP64
constexpr std::uint32_t kRegularFileRwRR = 0100644u << 16;
constexpr std::uint32_t kDeflateLevel = 6;
const char kLargeFileText[] = "Large file option has not been set";
// What deflateInit2 at the largest window and memory level allocates, rounded up.
constexpr std::uint64_t kDeflateStateBytes = 512u << 10;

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

// One entry's compressed data, made ahead on the worker pool, in pieces of at most kPiece
// bytes: it takes no more memory than its own size, whatever the data compresses to.
struct ZipWriter::Deflated {
    std::vector<io::UninitializedBytes> pieces;
    std::uint64_t size = 0;             // of the data before compression
    std::uint64_t compressed_size = 0;  // kept when the pieces are released
    std::uint32_t crc = 0;

    std::uint64_t held_bytes() const {
        std::uint64_t held = 0;
        for (const auto& piece : pieces) held += piece.capacity();
        return held;
    }
};

namespace {

constexpr std::size_t kPiece = 1 << 20;

// zlib's stream, ended with its owner.
struct Deflater {
    z_stream stream{};
    Deflater() {
        if (deflateInit2(&stream, static_cast<int>(kDeflateLevel), Z_DEFLATED, -MAX_WBITS,
                         MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~Deflater() { deflateEnd(&stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

// The entry's file, read whole (by the look-ahead's record of what the work read), deflated
// exactly as libzip deflates (level 6, raw deflate, the largest window and memory level, the
// default strategy), so that libzip, given the result as deflated data, writes the archive it
// would have written itself.
ZipWriter::Deflated deflate_file(const std::filesystem::path& path) {
    io::InputFile in = io::InputFile::open(path);
    if (in.size() > kMaxEntryBytes) throw Error(kLargeFileText);
    std::vector<std::uint8_t> read;
    std::span<const std::uint8_t> data;
    if (const auto memory = in.memory()) {
        data = *memory;
    } else {
        read = in.read_all(kMaxEntryBytes);
        data = read;
    }
    ZipWriter::Deflated out;
    out.size = data.size();
    out.crc = static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size()));
    Deflater deflater;
    z_stream& stream = deflater.stream;
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    for (int result = Z_OK; result != Z_STREAM_END;) {
        io::UninitializedBytes& piece = out.pieces.emplace_back();
        piece.resize(kPiece);
        stream.next_out = piece.data();
        stream.avail_out = static_cast<uInt>(piece.size());
        result = deflate(&stream, Z_FINISH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            throw Error("deflate failed");
        }
        piece.resize(piece.size() - stream.avail_out);
        // The last piece keeps only what it holds.
        if (result == Z_STREAM_END) piece.shrink_to_fit();
    }
    out.compressed_size = stream.total_out;
    return out;
}

}  // namespace

// One entry's data: a staged file, either deflated ahead (libzip copies it) or opened only
// while libzip reads and compresses it, so that a batch of any length holds one descriptor at
// a time. Which of the two is decided when libzip first asks about the entry.
//
// This relies on libzip's call order in zip_close: it writes the entries in index order, and
// asks each entry's source for its stat before opening it, after the previous entry's source was
// closed. So the first ZIP_SOURCE_STAT of entry i is entry i's turn in the look-ahead (whose
// items must be taken in order), and its ZIP_SOURCE_CLOSE is where the entry is done.
struct ZipWriter::Source {
    ZipWriter* writer = nullptr;
    std::size_t index = 0;
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::uint64_t read = 0;
    int fd = -1;
    zip_error_t error{};
    std::optional<std::string> failure;  // the text to report instead of libzip's
    bool decided = false;
    bool taken = false;
    std::unique_ptr<Deflated> deflated;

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

    // The entry's turn (libzip's first stat of it, in entry order): its data deflated ahead, or
    // nothing (libzip reads the file itself). Either way it counts for its memory until libzip
    // has read it.
    void decide() {
        decided = true;
        taken = true;
        if (writer->ahead_->take(index)) deflated = std::move(writer->deflated_[index]);
    }

    void release() {
        if (taken) writer->ahead_->done(index);
        taken = false;
        // Only the sizes and the checksum are asked for again.
        if (deflated) deflated->pieces = std::vector<io::UninitializedBytes>();
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_OPEN:
                read = 0;
                if (deflated) return 0;
                fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return fail(ZIP_ER_OPEN, errno, os_error_text(errno));
                return 0;
            case ZIP_SOURCE_READ: {
                if (deflated) {
                    // `read` counts the bytes handed over; pieces before the last are full.
                    const std::size_t piece = static_cast<std::size_t>(read / kPiece);
                    if (piece >= deflated->pieces.size()) return 0;
                    const io::UninitializedBytes& bytes = deflated->pieces[piece];
                    const std::size_t at = static_cast<std::size_t>(read % kPiece);
                    const std::size_t n = static_cast<std::size_t>(
                        std::min<std::uint64_t>(length, bytes.size() - at));
                    std::memcpy(data, bytes.data() + at, n);
                    read += n;
                    return static_cast<zip_int64_t>(n);
                }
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
                release();
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
                if (st == nullptr) return -1;
                if (!decided) {
                    try {
                        decide();
                    } catch (const Error& e) {
                        release();
                        // Reading the file failed: reported as opening it would have been.
                        return fail(ZIP_ER_OPEN, 0, e.what());
                    }
                }
                zip_stat_init(st);
                // The size known up front keeps libzip from reserving ZIP64 fields.
                st->size = size;
                st->valid |= ZIP_STAT_SIZE;
                if (deflated) {
                    st->size = deflated->size;
                    st->comp_size = deflated->compressed_size;
                    st->comp_method = ZIP_CM_DEFLATE;
                    st->crc = deflated->crc;
                    st->valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
                }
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

std::string plain_entry_name(std::string_view name) {
    std::string plain(name);
    for (char& c : plain) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    return plain;
}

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
    ahead_.reset();
    if (archive_ != nullptr) zip_discard(archive_);
}

void ZipWriter::add_file(const std::string& name, const std::filesystem::path& source,
                         DosTime time) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) throw os_error(errno);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxEntryBytes) throw Error(kLargeFileText);

    auto data = std::make_unique<Source>();
    data->writer = this;
    data->index = sources_.size();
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
        zip_file_set_external_attributes(archive_, i, 0, ZIP_OPSYS_UNIX, kRegularFileRwRR) != 0) {
        throw archive_error(archive_);
    }
}

void ZipWriter::finish() {
    // Later entries are deflated ahead on the worker pool while libzip writes earlier ones:
    // each is read whole and deflated into pieces that hold at most a little more than its
    // size, beside zlib's own state; the pieces are what it keeps.
    deflated_.resize(sources_.size());
    ahead_ = std::make_unique<util::LookAhead>(
        sources_.size(), files_ahead_budget(),
        [this](std::size_t i) {
            const std::uint64_t size = sources_[i]->size;
            if (size > io::ReadRecord::kWholeReadLimit) throw Error(kLargeFileText);
            return 2 * size + size / 500 + kPiece + kDeflateStateBytes;
        },
        [this](std::size_t i) {
            deflated_[i] = std::make_unique<Deflated>(deflate_file(sources_[i]->path));
            return deflated_[i]->held_bytes();
        });
    const int closed = zip_close(archive_);
    ahead_.reset();
    if (closed == 0) {
        archive_ = nullptr;
        return;
    }
    for (const auto& source : sources_) {
        if (source->failure) throw Error(*source->failure);
    }
    throw archive_error(archive_);
}

}  // namespace pixmarl
