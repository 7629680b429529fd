// Lanczos3 weight tables for one axis of a resample, computed once per axis and shared by
// every row or column. Every output index gets a window of the same length, shifted to stay
// inside the source and padded with zero weights, so the filter loops need no bounds checks.
#pragma once

#include <cstdint>
#include <memory>

namespace pixmarl::resample {

// Fixed-point weights carry this many fractional bits; each window sums to exactly 1 << 14,
// so a flat area stays exactly flat.
inline constexpr int kWeightBits = 14;

struct FilterTaps {
    std::uint32_t taps = 0;                  // window length
    std::unique_ptr<std::uint32_t[]> start;  // first source index of each output's window
    std::unique_ptr<float[]> weights;        // out_size × taps, each window summing to 1
    std::unique_ptr<std::int16_t[]> fixed;   // the same in 1.14 fixed point (when asked for)
};

// The Lanczos3 kernel sinc(x)·sinc(x/3) for |x| < 3, else 0.
double lanczos3(double x);

// Weights for resampling in_size samples to out_size samples (both ≥ 1): output i is centred
// on source position (i + 0.5) · in/out; when shrinking, the kernel is widened by in/out so that
// every source sample contributes.
FilterTaps lanczos3_taps(std::uint32_t in_size, std::uint32_t out_size, bool fixed_point);

}  // namespace pixmarl::resample
