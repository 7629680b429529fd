#include "util/file_reads.hpp"

#include <time.h>

namespace pixmarl::io {
namespace {

thread_local ReadRecord* t_record = nullptr;
thread_local ReadFromMemory* t_memory = nullptr;

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size),
                        st.st_mtim.tv_sec,
                        st.st_mtim.tv_nsec,
                        st.st_ctim.tv_sec,
                        st.st_ctim.tv_nsec};
}

// The clock the kernel stamps file changes with. A file whose change time is older than this,
// read before the look, cannot change again and keep its times: any later change is stamped
// with this time or a later one.
std::int64_t coarse_now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

ReadRecord::Recording::Recording(ReadRecord& record) : previous_(t_record) {
    t_record = &record;
}

ReadRecord::Recording::~Recording() {
    t_record = previous_;
}

void ReadRecord::note(const std::filesystem::path& path, const struct stat& st,
                      std::int64_t before_ns) {
    const std::int64_t changed_ns =
        std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
    if (changed_ns >= before_ns) unprovable_ = true;
    try {
        files_.push_back(Read{path, identity_of(st)});
    } catch (...) {
        unprovable_ = true;  // out of memory: what cannot be noted cannot be proven either
    }
}

void ReadRecord::note_path(const std::filesystem::path& path) {
    ReadRecord* record = t_record;
    if (record == nullptr) return;
    const std::int64_t before = coarse_now_ns();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        record->unprovable_ = true;
        return;
    }
    record->note(path, st, before);
}

void ReadRecord::note_opened(const std::filesystem::path& path, int fd) {
    ReadRecord* record = t_record;
    if (record == nullptr) return;
    const std::int64_t before = coarse_now_ns();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        record->unprovable_ = true;
        return;
    }
    record->note(path, st, before);
}

void ReadRecord::note_open_failed() {
    if (t_record != nullptr) t_record->unprovable_ = true;
}

bool ReadRecord::unchanged() const {
    if (unprovable_) return false;
    for (const Read& read : files_) {
        struct stat st {};
        if (::stat(read.path.c_str(), &st) != 0 || identity_of(st) != read.identity) return false;
    }
    return true;
}

ReadFromMemory::ReadFromMemory(const std::filesystem::path& path,
                               std::span<const std::uint8_t> bytes)
    : path_(path), bytes_(bytes), previous_(t_memory) {
    t_memory = this;
}

ReadFromMemory::~ReadFromMemory() {
    t_memory = previous_;
}

const std::span<const std::uint8_t>* ReadFromMemory::bytes_for(const std::filesystem::path& path) {
    for (const ReadFromMemory* m = t_memory; m != nullptr; m = m->previous_) {
        if (m->path_.native() == path.native()) return &m->bytes_;
    }
    return nullptr;
}

}  // namespace pixmarl::io
