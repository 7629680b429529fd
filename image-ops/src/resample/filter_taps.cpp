/*
 * Works in two passes, because the common window length is known only after every output's window
 * has been measured. The first pass stores trimmed bounds in lo and hi and tracks the longest; the
 * second places the windows, evaluates the kernel in double, normalises, and narrows to float and,
 * on request, to 16-bit weights. Both sizes must be at least 1: out_size is a divisor, and in_size
 * − taps must not wrap.
 */
#include "resample/filter_taps.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace pixmarl::resample {
namespace {

constexpr double kWindow = 3.0;

double sinc(double x) {
    // The quotient below would be 0/0, a NaN, so the limit is returned instead.
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

}  // namespace

double lanczos3(double x) {
    x = std::abs(x);
    if (x >= kWindow) return 0.0;
    return sinc(x) * sinc(x / kWindow);
}

FilterTaps lanczos3_taps(std::uint32_t in_size, std::uint32_t out_size, bool fixed_point) {
    const double scale = double(in_size) / double(out_size);
    // Enlarging leaves the kernel at its natural width: 100 to 200 gives support 3 and 6 taps.
    // Reducing 200 to 100 gives support 6 and 12 taps.
    const double widen = std::max(scale, 1.0);
    const double support = kWindow * widen;

    // First pass: each output's window [lo, hi) after trimming zero weights, and the longest.
    std::vector<std::uint32_t> lo(out_size);
    std::vector<std::uint32_t> hi(out_size);
    std::uint32_t taps = 1;
    for (std::uint32_t i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        // Source sample j sits at j + 0.5; it counts when |j + 0.5 − centre| < support.
        const double first = std::max(0.0, std::floor(centre - support - 0.5));
        const double last = std::min(double(in_size), std::ceil(centre + support + 0.5));
        // These bounds are slightly generous. For 100 to 200, output 100 has centre 50.25, so [46,
        // 54) is trimmed to [47, 53). The trimming keeps at least one sample.
        std::uint32_t a = static_cast<std::uint32_t>(first);
        std::uint32_t b = static_cast<std::uint32_t>(last);
        while (a + 1 < b && lanczos3((a + 0.5 - centre) / widen) == 0.0) ++a;
        while (b - 1 > a && lanczos3((b - 0.5 - centre) / widen) == 0.0) --b;
        lo[i] = a;
        hi[i] = b;
        taps = std::max(taps, b - a);
    }

    FilterTaps table;
    table.taps = taps;
    table.start.reset(new std::uint32_t[out_size]);
    table.weights.reset(new float[std::size_t{out_size} * taps]());
    if (fixed_point) table.fixed.reset(new std::int16_t[std::size_t{out_size} * taps]());

    std::vector<double> w(taps);
    for (std::uint32_t i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        // With 100 samples and 6 taps, a window [97, 100) starts at 94 and its first three weights
        // are zero. No window exceeds in_size, so the subtraction cannot wrap.
        const std::uint32_t start = std::min(lo[i], in_size - taps);
        table.start[i] = start;
        double sum = 0.0;
        for (std::uint32_t k = 0; k < taps; ++k) {
            const std::uint32_t j = start + k;
            w[k] = (j >= lo[i] && j < hi[i]) ? lanczos3((j + 0.5 - centre) / widen) : 0.0;
            sum += w[k];
        }
        // Near the edges part of the kernel falls outside the image; the rest is renormalised.
        // The main lobe always lies inside, so the sum is positive.
        float* wf = &table.weights[std::size_t{i} * taps];
        for (std::uint32_t k = 0; k < taps; ++k) {
            w[k] /= sum;
            wf[k] = static_cast<float>(w[k]);
        }
        if (fixed_point) {
            std::int16_t* wi = &table.fixed[std::size_t{i} * taps];
            const double one = double(1 << kWeightBits);
            int total = 0;
            std::uint32_t largest = 0;
            for (std::uint32_t k = 0; k < taps; ++k) {
                wi[k] = static_cast<std::int16_t>(std::lround(w[k] * one));
                total += wi[k];
                if (w[k] > w[largest]) largest = k;
            }
            // Rounding each weight separately can miss the exact total, so the largest weight,
            // where the change matters least, absorbs the difference.
            wi[largest] = static_cast<std::int16_t>(wi[largest] + (1 << kWeightBits) - total);
        }
    }
    return table;
}

}  // namespace pixmarl::resample
