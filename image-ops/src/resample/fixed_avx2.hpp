// AVX2 forms of the two fixed-point filter loops of the 8-bit resample. They compute exactly
// what the portable loops compute (the same 32-bit integer sums, the same rounding shift and
// clamp), but multiply pairs of 16-bit samples by pairs of weights in one instruction, which
// compilers do not find on their own. Only x86-64 builds have them; elsewhere, and on CPUs
// without AVX2, fixed_avx2_enabled() is false and the portable loops run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample/filter_taps.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PIXMARL_FIXED_AVX2 1
#else
#define PIXMARL_FIXED_AVX2 0
#endif

namespace pixmarl::resample {

// Whether the AVX2 loops are used: the CPU has AVX2, unless turned off (tests compare both).
bool fixed_avx2_enabled();
void set_fixed_avx2_enabled(bool enabled);

#if PIXMARL_FIXED_AVX2

// out[i] = clamp((Σ_k w[k] · rows[k][i] + 2^(shift−1)) >> shift) for i < len, with len ≥ 16.
// In is std::uint8_t or std::int16_t, Out std::int16_t or std::uint8_t (clamped to its range).
template <typename In, typename Out>
void sum_rows_avx2(const In* const* rows, const std::int16_t* w, std::uint32_t taps,
                   std::size_t len, Out* out, int shift);

// The horizontal pass over interleaved lanes: `lanes` holds L samples per source column
// (L = strip rows × C channels: 16 for C = 1 and 2, 48 for 3, 32 for 4). For output column x,
// result[l] = the clamped, rounded Σ_k w[x][k] · lanes[(start[x] + k) · L + l]; its first
// count × C values are written to outs[r] + x · C + c (r < count, c < C, l = r · C + c).
template <unsigned C, unsigned L, typename In, typename Out>
void sum_columns_avx2(const In* lanes, Out* const* outs, unsigned count, const FilterTaps& tx,
                      std::uint32_t out_width, int shift);

#endif

}  // namespace pixmarl::resample
