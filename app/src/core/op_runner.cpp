// The operation runner: dispatch by name, the whole-set procedures and the per-file loop.
#include "core/op_runner.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/batch_job.hpp"
#include "core/op_params.hpp"
#include "pixmarl/error.hpp"
#include "pixmarl/files_ahead.hpp"
#include "pixmarl/pdf.hpp"
#include "pixmarl/qrcode.hpp"
#include "pixmarl/split.hpp"
#include "pixmarl/text.hpp"
#include "pixmarl/transforms.hpp"
#include "pixmarl/watermark.hpp"
#include "pixmarl/work_bytes.hpp"

namespace pixmarl::app {
namespace {

using Path = std::filesystem::path;

// One per-file operation with its parameters already read: a source in, its files written into
// `out`; and the memory it takes at its peak for a source, which depends on the operation and
// its parameters as much as on the source. Both run on several threads at once, for different
// sources.
struct FileOperation {
    std::function<void(const Path& source, OutputWriter& out)> run;
    std::function<std::uint64_t(const SourceShape& source)> work_bytes;
};

// The operation `op` names, with its parameters read. Fails with "未知操作: {}" for a name
// that has no per-file operation, else with the first parameter message.
FileOperation bind_file_operation(const std::string& op, const Json& params) {
    if (op == "convert") {
        auto p = read_convert_params(params);
        return {[=](const Path& s, OutputWriter& out) { convert_into(s, p, out); },
                [=](const SourceShape& s) { return convert_work_bytes(s, p); }};
    }
    if (op == "compress") {
        auto p = read_compress_params(params);
        return {[=](const Path& s, OutputWriter& out) { compress_into(s, p, out); },
                [=](const SourceShape& s) { return compress_work_bytes(s, p); }};
    }
    if (op == "resize") {
        auto p = read_resize_params(params);
        return {[=](const Path& s, OutputWriter& out) { resize_into(s, p.spec, p.quality, out); },
                [=](const SourceShape& s) { return resize_work_bytes(s, p.spec); }};
    }
    if (op == "crop") {
        auto p = read_crop_params(params);
        return {
            [=](const Path& s, OutputWriter& out) {
                crop_into(s, p.x, p.y, p.width, p.height, p.quality, out);
            },
            [=](const SourceShape& s) { return crop_work_bytes(s, p.x, p.y, p.width, p.height); }};
    }
    if (op == "rotate") {
        auto p = read_rotate_params(params);
        return {
            [=](const Path& s, OutputWriter& out) { rotate_into(s, p.degrees, p.quality, out); },
            [](const SourceShape& s) { return rotate_work_bytes(s); }};
    }
    if (op == "flip") {
        auto p = read_flip_params(params);
        return {
            [=](const Path& s, OutputWriter& out) { flip_into(s, p.horizontal, p.quality, out); },
            [](const SourceShape& s) { return flip_work_bytes(s); }};
    }
    if (op == "exifStrip") {
        auto quality = param_quality(params);
        return {[=](const Path& s, OutputWriter& out) { strip_exif_into(s, quality, out); },
                [](const SourceShape& s) { return exif_strip_work_bytes(s); }};
    }
    if (op == "watermarkText") {
        auto p = read_text_watermark_params(params);
        return {[=](const Path& s, OutputWriter& out) {
                    watermark_into(s, p.style, std::nullopt, p.quality, out);
                },
                [=](const SourceShape& s) {
                    return watermark_work_bytes(s, p.style, std::nullopt, std::nullopt);
                }};
    }
    if (op == "watermarkLogo") {
        auto p = read_logo_watermark_params(params);
        // The logo is the same for every source: its shape is looked at once, when first
        // needed (on a pool worker, never before the first source begins).
        auto logo = std::make_shared<std::once_flag>();
        auto logo_shape = std::make_shared<std::optional<SourceShape>>();
        return {[=](const Path& s, OutputWriter& out) {
                    watermark_into(s, std::nullopt, p.style, p.quality, out);
                },
                [=](const SourceShape& s) {
                    std::call_once(*logo, [&] {
                        try {
                            *logo_shape = source_shape(p.style.logo_path);
                        } catch (const std::exception&) {
                            // Unknown: every source then goes alone.
                        }
                    });
                    return watermark_work_bytes(s, std::nullopt, p.style, *logo_shape);
                }};
    }
    if (op == "split") {
        auto p = read_split_params(params);
        return {[=](const Path& s, OutputWriter& out) {
                    split_image_into(s, p.by_count, p.value, p.quality, out);
                },
                [=](const SourceShape& s) { return split_work_bytes(s, p.by_count, p.value); }};
    }
    if (op == "gridcut") {
        auto quality = param_quality(params);
        return {[=](const Path& s, OutputWriter& out) { grid_cut_into(s, quality, out); },
                [](const SourceShape& s) { return grid_cut_work_bytes(s); }};
    }
    throw Error("未知操作: " + shown_text(op));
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
    TakenNames taken;
    OpOutcome outcome;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::string number = std::to_string(i + 1);
        emit_progress(*job.shell, job.job_id, i, n,
                      "第 " + number + "/" + std::to_string(n) + " 个");
        try {
            outcome.files.push_back(
                output_file_json(make_qr_code(p.texts[i], job.out_dir, p.qr, &taken)));
        } catch (const Error& e) {
            outcome.errors.push_back({"第 " + number + " 行", error_text(e)});
        }
    }
    emit_progress(*job.shell, job.job_id, n, n, "");
    return outcome;
}

// Later files are made ahead on the worker pool while earlier ones are written; each file's
// event is sent when its turn comes, and its outputs are written then, in input order, so that
// names, files, events and errors are those of one file after the other.
OpOutcome run_per_file(const JobTask& job) {
    const std::uint64_t n = job.paths.size();
    // Split and grid cut write several files per input; one failure fails the whole job.
    const bool whole_job_fails = job.op == "split" || job.op == "gridcut";
    const std::vector<Path> sources = as_paths(job.paths);
    FileOperation operation;
    std::optional<FilesAhead> ahead;
    TakenNames taken;
    OpOutcome outcome;
    for (std::uint64_t j = 0; j < n; ++j) {
        const std::string current = file_name_text(sources[j]);
        emit_progress(*job.shell, job.job_id, j, n, current);
        // The parameters are the same for every input: read once, after the first event.
        if (!operation.run) {
            operation = bind_file_operation(job.op, job.params);
            ahead.emplace(
                sources, [&](std::size_t i, OutputWriter& out) { operation.run(sources[i], out); },
                [&](const SourceShape& source) { return operation.work_bytes(source); });
        }

        FolderWriter out(job.out_dir, &taken);
        if (whole_job_fails) {
            ahead->write(j, out);
        } else {
            try {
                ahead->write(j, out);
            } catch (const Error& e) {
                outcome.errors.push_back({job.paths[j], error_text(e)});
                continue;
            }
        }
        for (const OutputFile& file : out.files()) outcome.files.push_back(output_file_json(file));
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
