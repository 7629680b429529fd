// Where an operation's output files go. An operation hands each file it makes to an
// OutputWriter, in order, and the file gets the first free name for its stem in the output
// folder: at once (FolderWriter), or later (HeldOutputs keeps the encoded files in memory, so
// that a job can make files ahead on other threads and still write them in input order).
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pixmarl/format.hpp"
#include "pixmarl/image.hpp"
#include "pixmarl/names.hpp"

namespace pixmarl {

class OutputWriter {
  public:
    virtual ~OutputWriter() = default;

    // `image` encoded in `format` by the rules of save_image, named after `stem` with the
    // format's extension.
    virtual void write_image(const Image& image, const OutputStem& stem, OutFormat format,
                             std::optional<std::uint8_t> quality,
                             std::optional<std::string> note = std::nullopt) = 0;

    // Bytes already encoded.
    virtual void write_bytes(const OutputStem& stem, std::string_view extension,
                             std::vector<std::uint8_t> bytes,
                             std::optional<std::string> note = std::nullopt) = 0;

    // A byte-for-byte copy of the file `source`.
    virtual void copy_file(const std::filesystem::path& source, const OutputStem& stem,
                           std::string_view extension,
                           std::optional<std::string> note = std::nullopt) = 0;
};

// Writes into a folder at once and keeps the record of every file written. The writers of one
// job share the job's TakenNames, if any.
class FolderWriter final : public OutputWriter {
  public:
    explicit FolderWriter(std::filesystem::path folder, TakenNames* taken = nullptr)
        : folder_(std::move(folder)), taken_(taken) {}

    void write_image(const Image& image, const OutputStem& stem, OutFormat format,
                     std::optional<std::uint8_t> quality,
                     std::optional<std::string> note = std::nullopt) override;
    void write_bytes(const OutputStem& stem, std::string_view extension,
                     std::vector<std::uint8_t> bytes,
                     std::optional<std::string> note = std::nullopt) override;
    void copy_file(const std::filesystem::path& source, const OutputStem& stem,
                   std::string_view extension,
                   std::optional<std::string> note = std::nullopt) override;
    // Bytes that stay the caller's, written as write_bytes writes.
    void write_copy(const OutputStem& stem, std::string_view extension,
                    std::span<const std::uint8_t> bytes,
                    std::optional<std::string> note = std::nullopt);

    // What has been written so far; roll_back removes every file written since and gives back
    // the names they took, as if they had never been written.
    struct Mark {
        std::size_t files = 0;
        TakenNames taken;
    };
    Mark mark() const;
    void roll_back(const Mark& mark);

    const std::filesystem::path& folder() const { return folder_; }
    TakenNames* taken_names() const { return taken_; }
    // The records of the files written so far, in order.
    const std::vector<OutputFile>& files() const { return files_; }
    std::vector<OutputFile> take_files() { return std::move(files_); }

  private:
    std::filesystem::path folder_;
    TakenNames* taken_ = nullptr;
    std::vector<OutputFile> files_;
};

// Keeps what an operation writes, encoded, in memory, with the failure that ended it, until
// write_to writes it all into a folder exactly as the operation would have written it there.
class HeldOutputs final : public OutputWriter {
  public:
    HeldOutputs();
    HeldOutputs(HeldOutputs&&) noexcept;
    HeldOutputs& operator=(HeldOutputs&&) noexcept;
    ~HeldOutputs() override;

    // An encoder's refusal is held (and thrown on to the operation) like the file it spoils:
    // a direct write creates that file before the encoder fails, and removes it again.
    void write_image(const Image& image, const OutputStem& stem, OutFormat format,
                     std::optional<std::uint8_t> quality,
                     std::optional<std::string> note = std::nullopt) override;
    void write_bytes(const OutputStem& stem, std::string_view extension,
                     std::vector<std::uint8_t> bytes,
                     std::optional<std::string> note = std::nullopt) override;
    void copy_file(const std::filesystem::path& source, const OutputStem& stem,
                   std::string_view extension,
                   std::optional<std::string> note = std::nullopt) override;

    // The operation failed after the files held so far.
    void hold_failure(std::exception_ptr failure) { failure_ = std::move(failure); }

    // Bytes of memory the encoded files held take.
    std::uint64_t held_bytes() const { return held_bytes_; }

    // Writes the held files into `out` in order, handing their bytes over, then throws the held
    // failure, if any.
    void write_to(FolderWriter& out) &&;

  private:
    struct Held;
    std::vector<Held> files_;
    std::exception_ptr failure_;
    std::uint64_t held_bytes_ = 0;
};

// Runs `operation` writing straight into `folder`; the one file it wrote.
OutputFile write_one_file(const std::filesystem::path& folder,
                          const std::function<void(OutputWriter&)>& operation);

// `image` in the format of the source's content under the source's stem, as save_like_source
// saves it: JPEG and WebP with `quality` or 92, the other formats without a quality.
void write_like_source(const Image& image, const std::filesystem::path& source,
                       std::optional<std::uint8_t> quality, OutputWriter& out,
                       std::optional<std::string> note = std::nullopt);

}  // namespace pixmarl
