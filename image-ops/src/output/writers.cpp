// Writing an operation's files into a folder at once, or holding them for later.
#include <unistd.h>

#include <stdexcept>
#include <utility>
#include <variant>

#include "format/encode.hpp"
#include "output/unique_files.hpp"
#include "pixmarl/output_writer.hpp"
#include "util/file_reads.hpp"
#include "util/lookahead.hpp"

namespace pixmarl {

void FolderWriter::write_image(const Image& image, const OutputStem& stem, OutFormat format,
                               std::optional<std::uint8_t> quality,
                               std::optional<std::string> note) {
    // Streamed into the file as it is encoded: a huge picture is never held twice.
    io::NewFile file =
        output::create_unique_file(folder_, stem, out_format_extension(format), taken_);
    encode_image_into(image, format, quality, file);
    file.finish();
    files_.push_back(make_output_file(file.path(), std::move(note)));
}

void FolderWriter::write_bytes(const OutputStem& stem, std::string_view extension,
                               std::vector<std::uint8_t> bytes, std::optional<std::string> note) {
    files_.push_back(make_output_file(
        output::write_unique_file(folder_, stem, extension, bytes.data(), bytes.size(), taken_),
        std::move(note)));
}

FolderWriter::Mark FolderWriter::mark() const {
    return Mark{files_.size(), taken_ != nullptr ? *taken_ : TakenNames()};
}

void FolderWriter::roll_back(const Mark& mark) {
    while (files_.size() > mark.files) {
        ::unlink(files_.back().path.c_str());
        files_.pop_back();
    }
    if (taken_ != nullptr) *taken_ = mark.taken;
}

void FolderWriter::write_copy(const OutputStem& stem, std::string_view extension,
                              std::span<const std::uint8_t> bytes,
                              std::optional<std::string> note) {
    files_.push_back(make_output_file(
        output::write_unique_file(folder_, stem, extension, bytes.data(), bytes.size(), taken_),
        std::move(note)));
}

void FolderWriter::copy_file(const std::filesystem::path& source, const OutputStem& stem,
                             std::string_view extension, std::optional<std::string> note) {
    files_.push_back(make_output_file(
        output::copy_to_unique_file(source, folder_, stem, extension, taken_), std::move(note)));
}

// One held file: its name, and its bytes, a file's bytes as read, or the encoder's refusal.
struct HeldOutputs::Held {
    OutputStem stem;
    std::string extension;
    std::optional<std::string> note;
    std::variant<std::vector<std::uint8_t>, std::shared_ptr<const io::FileBytes>,
                 std::exception_ptr>
        content;
};

HeldOutputs::HeldOutputs() = default;
HeldOutputs::HeldOutputs(HeldOutputs&&) noexcept = default;
HeldOutputs& HeldOutputs::operator=(HeldOutputs&&) noexcept = default;
HeldOutputs::~HeldOutputs() = default;

void HeldOutputs::write_image(const Image& image, const OutputStem& stem, OutFormat format,
                              std::optional<std::uint8_t> quality,
                              std::optional<std::string> note) {
    // Held files are made ahead: encoding is the last stage at which work that is to stop
    // (its result would be dropped) ends early.
    util::stop_point();
    const std::string_view extension = out_format_extension(format);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = encode_image(image, format, quality);
    } catch (...) {
        files_.push_back({stem, std::string(extension), std::move(note), std::current_exception()});
        throw;
    }
    write_bytes(stem, extension, std::move(bytes), std::move(note));
}

void HeldOutputs::write_bytes(const OutputStem& stem, std::string_view extension,
                              std::vector<std::uint8_t> bytes, std::optional<std::string> note) {
    held_bytes_ += bytes.capacity();
    files_.push_back({stem, std::string(extension), std::move(note), std::move(bytes)});
}

void HeldOutputs::copy_file(const std::filesystem::path& source, const OutputStem& stem,
                            std::string_view extension, std::optional<std::string> note) {
    // The bytes the work read are kept: work made ahead reads its files whole (io::ReadRecord),
    // and what it judged is what is written, whatever the file holds by then.
    std::shared_ptr<const io::FileBytes> bytes = io::InputFile::open(source).held_bytes();
    // Not read under a record: read whole now, as a record reads it.
    if (!bytes) io::read_once([&] { bytes = io::InputFile::open(source).held_bytes(); });
    // Too large to hold: such work is never proven at its turn, and is left to it.
    if (!bytes) throw std::length_error("too large to hold: " + source.string());
    held_bytes_ += bytes->size();
    files_.push_back({stem, std::string(extension), std::move(note), std::move(bytes)});
}

void HeldOutputs::write_to(FolderWriter& out) && {
    for (Held& held : files_) {
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&held.content)) {
            out.write_bytes(held.stem, held.extension, std::move(*bytes), std::move(held.note));
        } else if (auto* read = std::get_if<std::shared_ptr<const io::FileBytes>>(&held.content)) {
            out.write_copy(held.stem, held.extension, (*read)->span(), std::move(held.note));
            read->reset();
        } else {
            // The file the failed encoding would have been written to is made and removed.
            output::create_unique_file(out.folder(), held.stem, held.extension, out.taken_names());
            std::rethrow_exception(std::get<std::exception_ptr>(held.content));
        }
    }
    if (failure_) std::rethrow_exception(failure_);
}

OutputFile write_one_file(const std::filesystem::path& folder,
                          const std::function<void(OutputWriter&)>& operation) {
    FolderWriter out(folder);
    // Each file the operation opens is read once and proven, as in a job.
    const FolderWriter::Mark mark = out.mark();
    io::read_proven([&] { operation(out); }, [&] { out.roll_back(mark); });
    return std::move(out.take_files().at(0));
}

}  // namespace pixmarl
