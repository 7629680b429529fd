// Lanczos3 resampling in two separable passes over weight tables computed once per axis.
//
// The vertical pass is a weighted sum of whole source rows, a loop over contiguous samples.
// The horizontal pass first interleaves a strip of rows column by column, so that the weighted
// sum of a window is again a loop over one contiguous vector (strip rows × channels). Both loops
// have fixed trip counts and no branches, so the compiler vectorises them. Work is split by rows
// over the process's thread pool.
//
// 8-bit images use 1.14 fixed-point weights and a 16-bit intermediate with 6 fractional bits,
// which stays within one level of the float result; other types, and strong reductions of 8-bit
// images (where 14-bit weights get coarse), work in float. On x86-64 CPUs with AVX2 the two
// fixed-point loops run in hand-written forms with the same integer results (fixed_avx2.hpp).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "format/image_limits.hpp"
#include "pixmarl/error.hpp"
#include "pixmarl/resize.hpp"
#include "resample/filter_taps.hpp"
#include "resample/fixed_avx2.hpp"
#include "util/scratch.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl {
namespace {

using resample::FilterTaps;
using resample::kWeightBits;

// The filter loops are also compiled for AVX2 and picked at run time where the CPU has it. Not
// under ThreadSanitizer: the picking runs at load time, before its runtime is ready.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define PIXMARL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PIXMARL_VECTOR_CLONES
#endif

// Rows the horizontal pass filters together; strip rows × channels is a multiple of 16.
template <unsigned C>
constexpr unsigned kStripRows = C % 2 == 1 ? 16 : 8;

// Longest window for which 8-bit images keep fixed-point weights (a reduction of about 5×).
constexpr std::uint32_t kFixedMaxTaps = 32;

// Fractional bits of the fixed-point intermediate; 255 · 1.3 (the largest Lanczos overshoot)
// · 2^6 stays well inside 16 bits.
constexpr int kMidBits = 6;

// Samples of a row the vertical pass sums in one block of accumulators.
constexpr std::size_t kRowBlock = 128;

template <typename T>
struct ClampTo {
    T operator()(float v) const {
        if constexpr (std::is_same_v<T, float>) {
            return std::min(1.0f, std::max(0.0f, v));
        } else {
            constexpr float max = float(std::numeric_limits<T>::max());
            return static_cast<T>(std::min(max, std::max(0.0f, v)) + 0.5f);
        }
    }
};

struct KeepFloat {
    float operator()(float v) const { return v; }
};

// A fixed-point sum shifted down by Shift bits with rounding, clamped to T's range.
template <typename T, int Shift>
struct ShiftTo {
    static constexpr int kShift = Shift;
    T operator()(std::int32_t acc) const {
        const std::int32_t v = (acc + (1 << (Shift - 1))) >> Shift;
        constexpr std::int32_t lo = std::numeric_limits<T>::min();
        constexpr std::int32_t hi = std::numeric_limits<T>::max();
        return static_cast<T>(std::min(hi, std::max(lo, v)));
    }
};

struct FloatMath {
    using Weight = float;
    using Acc = float;
    using Mid = float;
    static const Weight* weights(const FilterTaps& t) { return t.weights.get(); }
    static KeepFloat to_mid() { return {}; }
    template <typename T>
    static ClampTo<T> from_mid() {
        return {};
    }
    template <typename T>
    static ClampTo<T> direct() {
        return {};
    }
};

struct FixedMath {
    using Weight = std::int16_t;
    using Acc = std::int32_t;
    using Mid = std::int16_t;
    static const Weight* weights(const FilterTaps& t) { return t.fixed.get(); }
    static ShiftTo<std::int16_t, kWeightBits - kMidBits> to_mid() { return {}; }
    template <typename T>
    static ShiftTo<T, kWeightBits + kMidBits> from_mid() {
        return {};
    }
    template <typename T>
    static ShiftTo<T, kWeightBits> direct() {
        return {};
    }
};

// out[i] = store(Σ_k w[k] · rows[k][i]) for the `n` samples from i0. `n` is either a
// compile-time constant (vectorised block) or a run-time count (a short row).
template <class Math, typename In, typename Out, class Store, typename Count>
[[gnu::always_inline]] inline void sum_rows_block(const In* const* rows,
                                                  const typename Math::Weight* w,
                                                  std::uint32_t taps, std::size_t i0, Count n,
                                                  Out* __restrict out, Store store) {
    using Acc = typename Math::Acc;
    Acc acc[kRowBlock];
    for (std::size_t j = 0; j < n; ++j) acc[j] = 0;
    std::uint32_t k = 0;
    for (; k + 1 < taps; k += 2) {
        const Acc w0 = w[k];
        const Acc w1 = w[k + 1];
        const In* __restrict r0 = rows[k] + i0;
        const In* __restrict r1 = rows[k + 1] + i0;
        for (std::size_t j = 0; j < n; ++j) acc[j] += w0 * Acc(r0[j]) + w1 * Acc(r1[j]);
    }
    if (k < taps) {
        const Acc w0 = w[k];
        const In* __restrict r0 = rows[k] + i0;
        for (std::size_t j = 0; j < n; ++j) acc[j] += w0 * Acc(r0[j]);
    }
    for (std::size_t j = 0; j < n; ++j) out[i0 + j] = store(acc[j]);
}

// One output row of the vertical pass: `len` samples from the `taps` source rows.
template <class Math, typename In, typename Out, class Store>
PIXMARL_VECTOR_CLONES void sum_rows(const In* const* rows, const typename Math::Weight* w,
                                    std::uint32_t taps, std::size_t len, Out* out, Store store) {
#if PIXMARL_FIXED_AVX2
    if constexpr (std::is_same_v<Math, FixedMath>) {
        if (len >= 16 && resample::fixed_avx2_enabled()) {
            return resample::sum_rows_avx2(rows, w, taps, len, out, Store::kShift);
        }
    }
#endif
    if (len < kRowBlock) {
        sum_rows_block<Math>(rows, w, taps, 0, len, out, store);
        return;
    }
    constexpr std::integral_constant<std::size_t, kRowBlock> block;
    std::size_t i = 0;
    for (; i + kRowBlock <= len; i += kRowBlock) {
        sum_rows_block<Math>(rows, w, taps, i, block, out, store);
    }
    // The tail block ends at the row's end and repeats a few samples already written.
    if (i < len) sum_rows_block<Math>(rows, w, taps, len - kRowBlock, block, out, store);
}

// Horizontal pass over a strip of kStripRows<C> rows (of which `count` are real; the others
// point at real rows and are computed but not stored). `lanes` is scratch for in_width ×
// strip rows × C samples.
template <unsigned C, class Math, typename In, typename Out, class Store>
PIXMARL_VECTOR_CLONES void sum_columns(const In* const* rows, Out* const* outs, unsigned count,
                                       std::uint32_t in_width, const FilterTaps& tx,
                                       std::uint32_t out_width, In* __restrict lanes, Store store) {
    using Acc = typename Math::Acc;
    constexpr unsigned R = kStripRows<C>;
    constexpr unsigned L = R * C;
    for (unsigned r = 0; r < R; ++r) {
        const In* __restrict src = rows[r];
        In* __restrict dst = lanes + r * C;
        for (std::uint32_t x = 0; x < in_width; ++x) {
            for (unsigned c = 0; c < C; ++c)
                dst[std::size_t{x} * L + c] = src[std::size_t{x} * C + c];
        }
    }
#if PIXMARL_FIXED_AVX2
    if constexpr (std::is_same_v<Math, FixedMath>) {
        if (resample::fixed_avx2_enabled()) {
            return resample::sum_columns_avx2<C, L>(lanes, outs, count, tx, out_width,
                                                    Store::kShift);
        }
    }
#endif
    const typename Math::Weight* weights = Math::weights(tx);
    const std::uint32_t taps = tx.taps;
    for (std::uint32_t x = 0; x < out_width; ++x) {
        const typename Math::Weight* w = weights + std::size_t{x} * taps;
        const In* __restrict t = lanes + std::size_t{tx.start[x]} * L;
        Acc acc[L] = {};
        for (std::uint32_t k = 0; k < taps; ++k, t += L) {
            const Acc wk = w[k];
            for (unsigned l = 0; l < L; ++l) acc[l] += wk * Acc(t[l]);
        }
        Out result[L];
        for (unsigned l = 0; l < L; ++l) result[l] = store(acc[l]);
        for (unsigned r = 0; r < count; ++r) {
            Out* dst = outs[r] + std::size_t{x} * C;
            for (unsigned c = 0; c < C; ++c) dst[c] = result[r * C + c];
        }
    }
}

// Rows per parallel chunk so that each chunk does a worthwhile amount of work.
std::size_t grain_for(std::uint64_t work_per_row) {
    constexpr std::uint64_t kChunkWork = 1 << 18;
    return static_cast<std::size_t>(
        std::max<std::uint64_t>(1, kChunkWork / std::max<std::uint64_t>(1, work_per_row)));
}

template <unsigned C, typename T, class Math>
class Resampler {
  public:
    using Mid = typename Math::Mid;
    static constexpr unsigned R = kStripRows<C>;

    Resampler(const Image& src, Image& dst) : src_(src), dst_(dst) {}

    void run() {
        const std::uint32_t w = dst_.width(), h = dst_.height();
        const std::uint32_t W = src_.width(), H = src_.height();
        const bool fixed = std::is_same_v<Math, FixedMath>;
        if (W != w) tx_ = resample::lanczos3_taps(W, w, fixed);
        if (H != h) ty_ = resample::lanczos3_taps(H, h, fixed);
        if (W == w) return vertical_only();
        if (H == h) return horizontal_only();
        // The horizontal pass costs more per sample (it interleaves its strips first); run it
        // on the smaller of the two candidate intermediates.
        const double v_first = double(W) * h * ty_.taps + 1.5 * double(w) * h * tx_.taps;
        const double h_first = 1.5 * double(w) * H * tx_.taps + double(w) * h * ty_.taps;
        if (v_first <= h_first) return vertical_first();
        horizontal_first();
    }

  private:
    const T* src_row(std::uint32_t y) const { return src_.row_as<T>(y); }
    T* dst_row(std::uint32_t y) { return dst_.row_as<T>(y); }

    // Pointers to the source rows of output row y's vertical window.
    template <typename Row>
    void window_rows(const Row* base, std::size_t stride, std::uint32_t y, const Row** rows) const {
        const Row* first = base + ty_.start[y] * stride;
        for (std::uint32_t k = 0; k < ty_.taps; ++k) rows[k] = first + k * stride;
    }

    void vertical_only() {
        const std::size_t len = std::size_t{src_.width()} * C;
        const typename Math::Weight* weights = Math::weights(ty_);
        util::parallel_for(
            dst_.height(), grain_for(len * ty_.taps), [&](std::size_t y0, std::size_t y1) {
                util::Scratch<const T*> rows(ty_.taps);
                for (std::size_t y = y0; y < y1; ++y) {
                    window_rows(src_row(0), len, std::uint32_t(y), rows.get());
                    sum_rows<Math>(rows.get(), weights + y * ty_.taps, ty_.taps, len,
                                   dst_row(std::uint32_t(y)), Math::template direct<T>());
                }
            });
    }

    // Horizontal pass over rows [y0, y0 + count) of `base` (stride in samples) into `out`.
    template <typename In, typename Out, class Store>
    void strip(const In* base, std::size_t in_stride, Out* out, std::size_t out_stride,
               std::size_t y0, std::size_t count, In* lanes, Store store) const {
        const In* rows[R];
        Out* outs[R];
        for (unsigned r = 0; r < R; ++r) {
            const std::size_t y = y0 + std::min<std::size_t>(r, count - 1);
            rows[r] = base + y * in_stride;
            outs[r] = out + y * out_stride;
        }
        sum_columns<C, Math>(rows, outs, unsigned(count), src_.width(), tx_, dst_.width(), lanes,
                             store);
    }

    template <typename Out, class Store>
    void horizontal_strips(std::uint32_t height, Out* out, Store store) {
        const std::size_t strips = (std::size_t{height} + R - 1) / R;
        const std::size_t in_len = std::size_t{src_.width()} * C;
        const std::size_t out_len = std::size_t{dst_.width()} * C;
        util::parallel_for(strips, grain_for(out_len * R * tx_.taps),
                           [&](std::size_t s0, std::size_t s1) {
                               util::Scratch<T> lanes(in_len * R);
                               for (std::size_t s = s0; s < s1; ++s) {
                                   const std::size_t y0 = s * R;
                                   strip(src_row(0), in_len, out, out_len, y0,
                                         std::min<std::size_t>(R, height - y0), lanes.get(), store);
                               }
                           });
    }

    void horizontal_only() {
        horizontal_strips(src_.height(), dst_row(0), Math::template direct<T>());
    }

    // Vertical pass first, fused with the horizontal one: each strip of output rows is summed
    // vertically into a small buffer and filtered horizontally right away.
    void vertical_first() {
        const std::size_t in_len = std::size_t{src_.width()} * C;
        const std::size_t out_len = std::size_t{dst_.width()} * C;
        const std::uint32_t h = dst_.height();
        const std::size_t strips = (std::size_t{h} + R - 1) / R;
        const typename Math::Weight* weights = Math::weights(ty_);
        const std::uint64_t work = in_len * R * ty_.taps + out_len * R * tx_.taps;
        util::parallel_for(strips, grain_for(work), [&](std::size_t s0, std::size_t s1) {
            util::Scratch<const T*> rows(ty_.taps);
            util::Scratch<Mid> mid(in_len * R);
            util::Scratch<Mid> lanes(in_len * R);
            for (std::size_t s = s0; s < s1; ++s) {
                const std::size_t y0 = s * R;
                const std::size_t count = std::min<std::size_t>(R, h - y0);
                for (std::size_t r = 0; r < count; ++r) {
                    const std::size_t y = y0 + r;
                    window_rows(src_row(0), in_len, std::uint32_t(y), rows.get());
                    sum_rows<Math>(rows.get(), weights + y * ty_.taps, ty_.taps, in_len,
                                   mid.get() + r * in_len, Math::to_mid());
                }
                // The strip's rows sit at mid[r]; output row y0 + r is written.
                const Mid* mrows[R];
                T* outs[R];
                for (unsigned r = 0; r < R; ++r) {
                    const std::size_t rr = std::min<std::size_t>(r, count - 1);
                    mrows[r] = mid.get() + rr * in_len;
                    outs[r] = dst_row(std::uint32_t(y0 + rr));
                }
                sum_columns<C, Math>(mrows, outs, unsigned(count), src_.width(), tx_, dst_.width(),
                                     lanes.get(), Math::template from_mid<T>());
            }
        });
    }

    // Horizontal pass first into a full intermediate of out width × source height, then the
    // vertical pass.
    void horizontal_first() {
        const std::size_t mid_len = std::size_t{dst_.width()} * C;
        const std::uint64_t mid_bytes = std::uint64_t{mid_len} * src_.height() * sizeof(Mid);
        check_created_bytes(mid_bytes, dst_.width(), dst_.height());
        util::Scratch<Mid> mid(mid_len * src_.height());
        horizontal_strips(src_.height(), mid.get(), Math::to_mid());
        const typename Math::Weight* weights = Math::weights(ty_);
        util::parallel_for(
            dst_.height(), grain_for(mid_len * ty_.taps), [&](std::size_t y0, std::size_t y1) {
                util::Scratch<const Mid*> rows(ty_.taps);
                for (std::size_t y = y0; y < y1; ++y) {
                    window_rows<Mid>(mid.get(), mid_len, std::uint32_t(y), rows.get());
                    sum_rows<Math>(rows.get(), weights + y * ty_.taps, ty_.taps, mid_len,
                                   dst_row(std::uint32_t(y)), Math::template from_mid<T>());
                }
            });
    }

    const Image& src_;
    Image& dst_;
    FilterTaps tx_;
    FilterTaps ty_;
};

template <unsigned C, typename T>
void resample_channels(const Image& src, Image& dst) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        // Taps grow with the reduction factor; beyond kFixedMaxTaps the 14-bit weights get too
        // coarse to stay within one level of the exact result.
        const auto taps = [](std::uint32_t in, std::uint32_t out) {
            return in > out ? std::uint64_t{6} * in / out + 2 : 7;
        };
        if (taps(src.width(), dst.width()) <= kFixedMaxTaps &&
            taps(src.height(), dst.height()) <= kFixedMaxTaps) {
            return Resampler<C, T, FixedMath>(src, dst).run();
        }
    }
    Resampler<C, T, FloatMath>(src, dst).run();
}

}  // namespace

Image resample_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
    if (width == image.width() && height == image.height()) return image.clone();
    Image out = new_created_image(width, height, image.type());
    if (out.empty()) return out;
    if (image.empty()) {
        std::memset(out.data(), 0, out.byte_size());
        return out;
    }
    try {
        switch (image.type()) {
            case PixelType::L8:
                resample_channels<1, std::uint8_t>(image, out);
                break;
            case PixelType::La8:
                resample_channels<2, std::uint8_t>(image, out);
                break;
            case PixelType::Rgb8:
                resample_channels<3, std::uint8_t>(image, out);
                break;
            case PixelType::Rgba8:
                resample_channels<4, std::uint8_t>(image, out);
                break;
            case PixelType::L16:
                resample_channels<1, std::uint16_t>(image, out);
                break;
            case PixelType::La16:
                resample_channels<2, std::uint16_t>(image, out);
                break;
            case PixelType::Rgb16:
                resample_channels<3, std::uint16_t>(image, out);
                break;
            case PixelType::Rgba16:
                resample_channels<4, std::uint16_t>(image, out);
                break;
            case PixelType::Rgb32F:
                resample_channels<3, float>(image, out);
                break;
            case PixelType::Rgba32F:
                resample_channels<4, float>(image, out);
                break;
        }
    } catch (const std::bad_alloc&) {
        throw image_too_large_error(width, height);
    }
    return out;
}

}  // namespace pixmarl
