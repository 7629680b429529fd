/*
 * Filters 16 samples at a time: samples from two rows or columns are interleaved, multiplied by a
 * weight pair and added into 32-bit sums, which are then rounded, shifted and packed with
 * saturation. Row sums and column sums share these steps and differ in how they walk memory. A
 * process-wide flag, seeded from the CPU check, tells callers whether they may enter the AVX2
 * functions; the functions do not check it themselves.
 */
#include "resample/fixed_avx2.hpp"

#include <atomic>

#if PIXMARL_FIXED_AVX2
#include <immintrin.h>
#endif

namespace pixmarl::resample {
namespace {

bool cpu_has_avx2() {
#if PIXMARL_FIXED_AVX2
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// The function-local static runs the CPU check once, on first use, and its initialisation is
// thread-safe. Reader and setter share this one flag.
std::atomic<bool>& enabled_flag() {
    static std::atomic<bool> enabled{cpu_has_avx2()};
    return enabled;
}

}  // namespace

bool fixed_avx2_enabled() {
    // Relaxed order is enough because the flag publishes no other data.
    return enabled_flag().load(std::memory_order_relaxed);
}

void set_fixed_avx2_enabled(bool enabled) {
    // Asking for AVX2 on a CPU without it leaves the flag false, so a caller cannot switch on
    // instructions that would fault.
    enabled_flag().store(enabled && cpu_has_avx2(), std::memory_order_relaxed);
}

#if PIXMARL_FIXED_AVX2

// Everything from here on is compiled for AVX2; it only runs when the CPU has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

// 16 samples widened to 16-bit lanes.
inline __m256i load16(const std::uint8_t* p) {
    // Zero extension keeps 0 to 255 non-negative in the signed 16-bit lanes that madd expects.
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline __m256i load16(const std::int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Both weights of a pair in every 32-bit lane, the first in the low half, for madd.
inline __m256i weight_pair(std::int16_t first, std::int16_t second) {
    // Going through uint16_t stops a negative first weight from sign-extending over the second:
    // first = −1 and second = 2 give 0x0002FFFF.
    return _mm256_set1_epi32(
        static_cast<std::int32_t>(static_cast<std::uint16_t>(first) |
                                  std::uint32_t{static_cast<std::uint16_t>(second)} << 16));
}

// acc_lo and acc_hi gain w0 · a + w1 · b for the samples of the low and high halves of each
// 128-bit lane (the order of unpacklo and unpackhi).
inline void madd_pair(__m256i a, __m256i b, __m256i wp, __m256i& lo, __m256i& hi) {
    // Interleaving puts a[j] beside b[j], so each 32-bit madd result is one sample's two-tap sum.
    // Over the whole register, lo holds samples 0–3 and 8–11, and hi holds 4–7 and 12–15.
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wp));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wp));
}

// Adds half a unit, then shifts arithmetically so that negative sums keep their sign. With shift
// 14, 24576 (1.5) becomes 2 and −24576 becomes −1.
struct Finish {
    __m256i round;
    __m128i shift;
    __m256i operator()(__m256i acc) const {
        return _mm256_sra_epi32(_mm256_add_epi32(acc, round), shift);
    }
};

inline Finish make_finish(int shift) {
    // The shift must be at least 1, or the rounding constant would shift by a negative count.
    return {_mm256_set1_epi32(1 << (shift - 1)), _mm_cvtsi32_si128(shift)};
}

// Packing lo and hi (unpacklo/unpackhi order) puts the 16 samples back in order; the
// saturating packs are the clamps to the output type's range.
inline void store16(std::int16_t* p, __m256i lo, __m256i hi) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_packs_epi32(lo, hi));
}
inline void store16(std::uint8_t* p, __m256i lo, __m256i hi) {
    const __m256i words = _mm256_packs_epi32(lo, hi);
    // Packing works within each 128-bit lane, leaving samples 0–7 in quadword 0 and 8–15 in
    // quadword 2; 0x08 brings those two together in the low half. Clamping to 16 bits first does
    // not alter the result: 40000 becomes 32767, then 255.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
}

// Samples [i, i + 16 · N) of one output row.
template <unsigned N, typename In, typename Out>
inline void rows_block(const In* const* rows, const std::int16_t* w, std::uint32_t taps,
                       std::size_t i, Out* out, Finish finish) {
    // Each block reads and writes 16 · N samples from i, so the caller must ensure that i + 16 · N
    // does not pass the row's end.
    __m256i lo[N], hi[N];
    for (unsigned n = 0; n < N; ++n) lo[n] = hi[n] = _mm256_setzero_si256();
    std::uint32_t k = 0;
    for (; k + 1 < taps; k += 2) {
        const __m256i wp = weight_pair(w[k], w[k + 1]);
        for (unsigned n = 0; n < N; ++n) {
            madd_pair(load16(rows[k] + i + 16 * n), load16(rows[k + 1] + i + 16 * n), wp, lo[n],
                      hi[n]);
        }
    }
    // An odd tap count leaves one row over; it is paired with zeros so the same madd step serves.
    if (k < taps) {
        const __m256i wp = weight_pair(w[k], 0);
        for (unsigned n = 0; n < N; ++n) {
            madd_pair(load16(rows[k] + i + 16 * n), _mm256_setzero_si256(), wp, lo[n], hi[n]);
        }
    }
    for (unsigned n = 0; n < N; ++n) store16(out + i + 16 * n, finish(lo[n]), finish(hi[n]));
}

}  // namespace

// For len = 50 the blocks cover [0, 32), [32, 48) and [34, 50). The last one needs len ≥ 16,
// otherwise len − 16 would wrap. It also reads source samples again after their outputs were
// written, so out must not overlap a source row.
template <typename In, typename Out>
void sum_rows_avx2(const In* const* rows, const std::int16_t* w, std::uint32_t taps,
                   std::size_t len, Out* out, int shift) {
    const Finish finish = make_finish(shift);
    std::size_t i = 0;
    for (; i + 32 <= len; i += 32) rows_block<2>(rows, w, taps, i, out, finish);
    if (i + 16 <= len) {
        rows_block<1>(rows, w, taps, i, out, finish);
        i += 16;
    }
    // The last block ends at the row's end and repeats a few samples already written.
    if (i < len) rows_block<1>(rows, w, taps, len - 16, out, finish);
}

// Handles one output column per iteration, with all L lanes filtered together in G registers'
// worth of samples. tx must have been built with fixed_point set, since its fixed weights are read
// here.
template <unsigned C, unsigned L, typename In, typename Out>
void sum_columns_avx2(const In* lanes, Out* const* outs, unsigned count, const FilterTaps& tx,
                      std::uint32_t out_width, int shift) {
    static_assert(L % 16 == 0);
    constexpr unsigned G = L / 16;
    const Finish finish = make_finish(shift);
    const std::int16_t* weights = tx.fixed.get();
    const std::uint32_t taps = tx.taps;
    Out result[L];
    for (std::uint32_t x = 0; x < out_width; ++x) {
        const std::int16_t* w = weights + std::size_t{x} * taps;
        // The table keeps start[x] + taps within the source width, so this walk needs no bounds
        // check.
        const In* t = lanes + std::size_t{tx.start[x]} * L;
        __m256i lo[G], hi[G];
        for (unsigned g = 0; g < G; ++g) lo[g] = hi[g] = _mm256_setzero_si256();
        std::uint32_t k = 0;
        // Neighbouring source columns lie L samples apart, so t and t + L are the pair, and t
        // moves on by two columns.
        for (; k + 1 < taps; k += 2, t += 2 * L) {
            const __m256i wp = weight_pair(w[k], w[k + 1]);
            for (unsigned g = 0; g < G; ++g) {
                madd_pair(load16(t + 16 * g), load16(t + L + 16 * g), wp, lo[g], hi[g]);
            }
        }
        if (k < taps) {
            const __m256i wp = weight_pair(w[k], 0);
            for (unsigned g = 0; g < G; ++g) {
                madd_pair(load16(t + 16 * g), _mm256_setzero_si256(), wp, lo[g], hi[g]);
            }
        }
        for (unsigned g = 0; g < G; ++g) store16(result + 16 * g, finish(lo[g]), finish(hi[g]));
        // The full strip has been computed, but a short last strip stores only its first count
        // rows. With C = 3, row 5 channel 1 is result[16], so a pixel may straddle two blocks.
        for (unsigned r = 0; r < count; ++r) {
            Out* dst = outs[r] + std::size_t{x} * C;
            for (unsigned c = 0; c < C; ++c) dst[c] = result[r * C + c];
        }
    }
}

// The template bodies are visible only in this source file, so each type combination a caller uses
// must be instantiated here or linking fails.
#define PIXMARL_ROWS(In, Out)                                                                  \
    template void sum_rows_avx2<In, Out>(const In* const*, const std::int16_t*, std::uint32_t, \
                                         std::size_t, Out*, int);
#define PIXMARL_COLUMNS(C, L, In, Out)                                              \
    template void sum_columns_avx2<C, L, In, Out>(const In*, Out* const*, unsigned, \
                                                  const FilterTaps&, std::uint32_t, int);
// Each L must equal the caller's strip rows times C: 16 rows for one or three channels, 8 for two
// or four. Changing the strip height there means changing these pairs too.
#define PIXMARL_COLUMNS_ALL(In, Out) \
    PIXMARL_COLUMNS(1, 16, In, Out)  \
    PIXMARL_COLUMNS(2, 16, In, Out)  \
    PIXMARL_COLUMNS(3, 48, In, Out)  \
    PIXMARL_COLUMNS(4, 32, In, Out)

PIXMARL_ROWS(std::uint8_t, std::int16_t)
PIXMARL_ROWS(std::uint8_t, std::uint8_t)
PIXMARL_ROWS(std::int16_t, std::int16_t)
PIXMARL_ROWS(std::int16_t, std::uint8_t)
PIXMARL_COLUMNS_ALL(std::uint8_t, std::int16_t)
PIXMARL_COLUMNS_ALL(std::uint8_t, std::uint8_t)
PIXMARL_COLUMNS_ALL(std::int16_t, std::int16_t)
PIXMARL_COLUMNS_ALL(std::int16_t, std::uint8_t)

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif

}  // namespace pixmarl::resample
