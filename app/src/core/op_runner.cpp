// The operation runner: dispatch by name, the whole-set procedures and the per-file loop.
#include "core/op_runner.hpp"

#include <functional>

#include "core/batch_job.hpp"
#include "core/op_params.hpp"
#include "pixmarl/error.hpp"
#include "pixmarl/exif.hpp"
#include "pixmarl/pdf.hpp"
#include "pixmarl/qrcode.hpp"
#include "pixmarl/split.hpp"
#include "pixmarl/transforms.hpp"
#include "pixmarl/watermark.hpp"

namespace pixmarl::app {
namespace {

using Path = std::filesystem::path;

// One per-file operation with its parameters already read: a source in, its outputs out.
using FileOperation = std::function<std::vector<OutputFile>(const Path& source)>;

template <typename Op>
FileOperation one_output(Op op) {
    return [op](const Path& source) { return std::vector<OutputFile>{op(source)}; };
}

// The operation `op` names, with its parameters read. Fails with "未知操作: {}" for a name
// that has no per-file operation, else with the first parameter message.
FileOperation bind_file_operation(const std::string& op, const Json& params, const Path& out) {
    if (op == "convert") {
        auto p = read_convert_params(params);
        return one_output([=](const Path& s) { return convert_op(s, out, p); });
    }
    if (op == "compress") {
        auto p = read_compress_params(params);
        return one_output([=](const Path& s) { return compress_op(s, out, p); });
    }
    if (op == "resize") {
        auto p = read_resize_params(params);
        return one_output([=](const Path& s) { return resize_op(s, out, p.spec, p.quality); });
    }
    if (op == "crop") {
        auto p = read_crop_params(params);
        return one_output(
            [=](const Path& s) { return crop_op(s, out, p.x, p.y, p.width, p.height, p.quality); });
    }
    if (op == "rotate") {
        auto p = read_rotate_params(params);
        return one_output([=](const Path& s) { return rotate_op(s, out, p.degrees, p.quality); });
    }
    if (op == "flip") {
        auto p = read_flip_params(params);
        return one_output([=](const Path& s) { return flip_op(s, out, p.horizontal, p.quality); });
    }
    if (op == "exifStrip") {
        auto quality = param_quality(params);
        return one_output([=](const Path& s) { return strip_exif(s, out, quality); });
    }
    if (op == "watermarkText") {
        auto p = read_text_watermark_params(params);
        return one_output(
            [=](const Path& s) { return watermark_op(s, out, p.style, std::nullopt, p.quality); });
    }
    if (op == "watermarkLogo") {
        auto p = read_logo_watermark_params(params);
        return one_output(
            [=](const Path& s) { return watermark_op(s, out, std::nullopt, p.style, p.quality); });
    }
    if (op == "split") {
        auto p = read_split_params(params);
        return [=](const Path& s) { return split_image(s, out, p.by_count, p.value, p.quality); };
    }
    if (op == "gridcut") {
        auto quality = param_quality(params);
        return [=](const Path& s) { return grid_cut(s, out, quality); };
    }
    throw Error("未知操作: " + op);
}

std::vector<Path> as_paths(const std::vector<std::string>& texts) {
    return {texts.begin(), texts.end()};
}

OpOutcome run_pdf(const JobTask& job) {
    emit_progress(*job.shell, job.job_id, 0, 1, "合成中");
    bool native = read_pdf_native(job.params);
    OutputFile pdf = write_images_pdf(as_paths(job.paths), job.out_dir, native);
    emit_progress(*job.shell, job.job_id, 1, 1, "");
    return OpOutcome{{output_file_json(pdf)}, {}};
}

OpOutcome run_stitch(const JobTask& job) {
    emit_progress(*job.shell, job.job_id, 0, 1, "拼接中");
    StitchParams p = read_stitch_params(job.params);
    OutputFile image = stitch_images(as_paths(job.paths), job.out_dir, p.horizontal, p.quality);
    emit_progress(*job.shell, job.job_id, 1, 1, "");
    return OpOutcome{{output_file_json(image)}, {}};
}

OpOutcome run_qrcode(const JobTask& job) {
    QrJobParams p = read_qr_params(job.params);
    const std::uint64_t n = p.texts.size();
    OpOutcome outcome;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::string number = std::to_string(i + 1);
        emit_progress(*job.shell, job.job_id, i, n,
                      "第 " + number + "/" + std::to_string(n) + " 个");
        try {
            outcome.files.push_back(output_file_json(make_qr_code(p.texts[i], job.out_dir, p.qr)));
        } catch (const Error& e) {
            outcome.errors.push_back({"第 " + number + " 行", error_text(e)});
        }
    }
    emit_progress(*job.shell, job.job_id, n, n, "");
    return outcome;
}

OpOutcome run_per_file(const JobTask& job) {
    const std::uint64_t n = job.paths.size();
    // Split and grid cut write several files per input; one failure fails the whole job.
    const bool whole_job_fails = job.op == "split" || job.op == "gridcut";
    FileOperation operation;
    OpOutcome outcome;
    for (std::uint64_t j = 0; j < n; ++j) {
        const std::string& text = job.paths[j];
        const Path source(text);
        const std::string current = file_name_text(source);
        emit_progress(*job.shell, job.job_id, j, n, current);
        // The parameters are the same for every input: read once, after the first event.
        if (!operation) operation = bind_file_operation(job.op, job.params, job.out_dir);

        std::vector<OutputFile> written;
        if (whole_job_fails) {
            written = operation(source);
        } else {
            try {
                written = operation(source);
            } catch (const Error& e) {
                outcome.errors.push_back({text, error_text(e)});
            }
        }
        for (const OutputFile& file : written) outcome.files.push_back(output_file_json(file));
        if (whole_job_fails) emit_progress(*job.shell, job.job_id, j + 1, n, current);
    }
    emit_progress(*job.shell, job.job_id, n, n, "");
    return outcome;
}

}  // namespace

OpOutcome run_op(const JobTask& job) {
    if (job.op == "batch") return run_batch_job(job);
    if (job.op == "pdf") return run_pdf(job);
    if (job.op == "stitch") return run_stitch(job);
    if (job.op == "qrcode") return run_qrcode(job);
    return run_per_file(job);
}

}  // namespace pixmarl::app
