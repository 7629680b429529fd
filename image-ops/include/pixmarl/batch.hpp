// Batch processing into one zip archive: convert, shrink and watermark many images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pixmarl/format.hpp"
#include "pixmarl/names.hpp"

namespace pixmarl {

struct BatchParams {
    std::optional<OutFormat> format;  // absent: each image keeps the format its content shows
    std::uint8_t quality = 85;        // 1..100, JPEG and WebP only
    std::optional<std::uint32_t> max_side;
    std::optional<std::string> watermark_text;
};

// What the batch reports to, and asks whether to stop.
class ProgressReporter {
public:
    virtual ~ProgressReporter() = default;
    virtual void report(std::uint64_t done, std::uint64_t total, std::string_view current) = 0;
    virtual bool is_cancelled() = 0;
    // Whether a cancel has been asked, for the images made ahead: asked from any thread at any
    // time, and not the poll before an image (only is_cancelled stops the batch). Without it,
    // work ahead stops when the batch does.
    virtual bool cancel_asked() const { return false; }
};

// The archive's record, with the note "共处理 {} 张"; "已取消" after a cancel.
OutputFile batch_op(const std::vector<std::filesystem::path>& paths,
                    const std::filesystem::path& out_dir, const BatchParams& params,
                    ProgressReporter& reporter);

}  // namespace pixmarl
