// Palette reduction: the exact palette of an image with few colours, else Wu's quantiser
// (X. Wu, "Efficient Statistical Computations for Optimal Color Quantization", Graphics Gems
// II, 1991) over a 32×32×32 colour histogram, then Floyd–Steinberg dithering.
#include "format/palette.hpp"

#include <algorithm>
#include <cstring>

namespace pixmarl::codec {
namespace {

constexpr std::size_t kMaxColours = 256;

// --- Exact palette ---------------------------------------------------------------------------

// Fills `out` and returns true when the image has at most 256 colours; stops at the 257th.
bool exact_palette(const Image& image, IndexedImage& out) {
    // Open addressing over 24-bit colours; all ones never occurs as a key.
    constexpr std::size_t kSlots = 1024;
    constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    std::array<std::uint32_t, kSlots> keys;
    std::array<std::uint8_t, kSlots> values{};
    keys.fill(kEmpty);
    std::uint32_t last_key = kEmpty;
    std::uint8_t last_index = 0;
    std::uint8_t* index = out.indices.data();
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* px = image.row(y);
        for (std::uint32_t x = 0; x < image.width(); ++x, px += 3) {
            const std::uint32_t key = std::uint32_t{px[0]} << 16 | px[1] << 8 | px[2];
            if (key != last_key) {
                std::size_t slot = (key * 2654435761u) >> 22;
                while (keys[slot] != key && keys[slot] != kEmpty) slot = (slot + 1) % kSlots;
                if (keys[slot] == kEmpty) {
                    if (out.palette.size() == kMaxColours) return false;
                    keys[slot] = key;
                    values[slot] = static_cast<std::uint8_t>(out.palette.size());
                    out.palette.push_back({px[0], px[1], px[2]});
                }
                last_key = key;
                last_index = values[slot];
            }
            *index++ = last_index;
        }
    }
    return true;
}

// --- Wu's quantiser --------------------------------------------------------------------------

// 5 bits per channel: cells 1..32 on each axis; plane 0 stays zero for the cumulative sums.
constexpr int kSide = 33;

struct Cell {
    std::int64_t w = 0;                // pixel count
    std::int64_t r = 0, g = 0, b = 0;  // channel sums
    double sq = 0;                     // sum of r² + g² + b²
};

constexpr std::size_t at(int r, int g, int b) {
    return (static_cast<std::size_t>(r) * kSide + g) * kSide + b;
}

// The cells r0 < r ≤ r1, g0 < g ≤ g1, b0 < b ≤ b1.
struct Box {
    int lo[3] = {0, 0, 0};
    int hi[3] = {kSide - 1, kSide - 1, kSide - 1};
    int cells() const { return (hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2]); }
};

struct Sums {
    std::int64_t w = 0, r = 0, g = 0, b = 0;
    Sums operator+(const Sums& o) const { return {w + o.w, r + o.r, g + o.g, b + o.b}; }
    Sums operator-(const Sums& o) const { return {w - o.w, r - o.r, g - o.g, b - o.b}; }
    double spread() const { return (double(r) * r + double(g) * g + double(b) * b) / double(w); }
};

class Wu {
  public:
    explicit Wu(const Image& image) : m_(std::size_t{kSide} * kSide * kSide) {
        for (std::uint32_t y = 0; y < image.height(); ++y) {
            const std::uint8_t* px = image.row(y);
            for (std::uint32_t x = 0; x < image.width(); ++x, px += 3) {
                Cell& c = m_[at((px[0] >> 3) + 1, (px[1] >> 3) + 1, (px[2] >> 3) + 1)];
                c.w += 1;
                c.r += px[0];
                c.g += px[1];
                c.b += px[2];
                c.sq += px[0] * px[0] + px[1] * px[1] + px[2] * px[2];
            }
        }
        accumulate();
    }

    std::vector<std::array<std::uint8_t, 3>> palette() {
        std::vector<Box> boxes(1);
        std::vector<double> score(1, 0.0);
        std::size_t next = 0;
        while (boxes.size() < kMaxColours) {
            Box second;
            if (split(boxes[next], second)) {
                score[next] = variance(boxes[next]);
                boxes.push_back(second);
                score.push_back(variance(second));
            } else {
                score[next] = 0;
            }
            next = static_cast<std::size_t>(std::max_element(score.begin(), score.end()) -
                                            score.begin());
            if (score[next] <= 0) break;
        }
        std::vector<std::array<std::uint8_t, 3>> colours;
        for (const Box& box : boxes) {
            const Sums s = sums(box);
            if (s.w == 0) continue;
            colours.push_back({static_cast<std::uint8_t>((s.r + s.w / 2) / s.w),
                               static_cast<std::uint8_t>((s.g + s.w / 2) / s.w),
                               static_cast<std::uint8_t>((s.b + s.w / 2) / s.w)});
        }
        return colours;
    }

  private:
    // Turns the histogram into cumulative moments: m_[r][g][b] sums every cell ≤ (r, g, b).
    void accumulate() {
        auto add = [](Cell& into, const Cell& from) {
            into.w += from.w;
            into.r += from.r;
            into.g += from.g;
            into.b += from.b;
            into.sq += from.sq;
        };
        for (int r = 1; r < kSide; ++r)
            for (int g = 1; g < kSide; ++g)
                for (int b = 1; b < kSide; ++b) add(m_[at(r, g, b)], m_[at(r, g, b - 1)]);
        for (int r = 1; r < kSide; ++r)
            for (int g = 1; g < kSide; ++g)
                for (int b = 1; b < kSide; ++b) add(m_[at(r, g, b)], m_[at(r, g - 1, b)]);
        for (int r = 1; r < kSide; ++r)
            for (int g = 1; g < kSide; ++g)
                for (int b = 1; b < kSide; ++b) add(m_[at(r, g, b)], m_[at(r - 1, g, b)]);
    }

    const Cell& corner(const int (&p)[3]) const { return m_[at(p[0], p[1], p[2])]; }

    // Inclusion–exclusion over the eight corners of `box`, with `axis` optionally pinned to
    // `pos`: the sums of the box cut at pos (the part below and including pos) minus the part
    // below the box, which Wu calls "top" and "bottom".
    template <typename Get>
    auto corners(const Box& box, Get get) const {
        decltype(get(m_[0])) total{};
        for (int i = 0; i < 8; ++i) {
            int p[3];
            int sign = 1;
            for (int a = 0; a < 3; ++a) {
                const bool high = (i >> a) & 1;
                p[a] = high ? box.hi[a] : box.lo[a];
                if (!high) sign = -sign;
            }
            const auto v = get(corner(p));
            total = sign > 0 ? total + v : total - v;
        }
        return total;
    }

    static Sums sums_of(const Cell& c) { return {c.w, c.r, c.g, c.b}; }

    Sums sums(const Box& box) const { return corners(box, sums_of); }

    double variance(const Box& box) const {
        if (box.cells() <= 1) return 0;
        const Sums s = sums(box);
        if (s.w == 0) return 0;
        const double sq = corners(box, [](const Cell& c) { return c.sq; });
        return sq - s.spread();
    }

    // The best place to cut `box` across `axis`: the cut maximising the summed spread of the
    // two halves (equivalently, minimising their variance). Returns the score and the cut.
    std::pair<double, int> best_cut(const Box& box, int axis, const Sums& whole) const {
        double best = 0;
        int cut = -1;
        Box lower = box;
        for (int i = box.lo[axis] + 1; i < box.hi[axis]; ++i) {
            lower.hi[axis] = i;
            const Sums half = sums(lower);
            if (half.w == 0) continue;
            const Sums rest = whole - half;
            if (rest.w == 0) continue;
            const double score = half.spread() + rest.spread();
            if (score > best) {
                best = score;
                cut = i;
            }
        }
        return {best, cut};
    }

    // Splits `box` in two along its best axis; false when it cannot be split.
    bool split(Box& box, Box& second) const {
        const Sums whole = sums(box);
        int axis = -1;
        double best = 0;
        int cut = -1;
        for (int a = 0; a < 3; ++a) {
            const auto [score, at_cut] = best_cut(box, a, whole);
            if (at_cut >= 0 && score > best) {
                best = score;
                cut = at_cut;
                axis = a;
            }
        }
        if (axis < 0) return false;
        second = box;
        second.lo[axis] = cut;
        box.hi[axis] = cut;
        return true;
    }

    std::vector<Cell> m_;
};

// --- Mapping with dithering ------------------------------------------------------------------

// Nearest palette entry for a colour, remembered per cell of 6 bits a channel.
class NearestColour {
  public:
    explicit NearestColour(const std::vector<std::array<std::uint8_t, 3>>& palette)
        : palette_(palette), cache_(std::size_t{1} << 18, -1) {}

    std::uint8_t operator()(int r, int g, int b) {
        std::int16_t& slot =
            cache_[std::size_t(r >> 2) << 12 | std::size_t(g >> 2) << 6 | std::size_t(b >> 2)];
        if (slot < 0) slot = static_cast<std::int16_t>(search(r, g, b));
        return static_cast<std::uint8_t>(slot);
    }

  private:
    std::size_t search(int r, int g, int b) const {
        std::size_t best = 0;
        int best_distance = 1 << 30;
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            const int dr = r - palette_[i][0];
            const int dg = g - palette_[i][1];
            const int db = b - palette_[i][2];
            const int d = dr * dr + dg * dg + db * db;
            if (d < best_distance) {
                best_distance = d;
                best = i;
            }
        }
        return best;
    }

    const std::vector<std::array<std::uint8_t, 3>>& palette_;
    std::vector<std::int16_t> cache_;
};

void dither(const Image& image, IndexedImage& out) {
    NearestColour nearest(out.palette);
    const std::size_t width = image.width();
    // Errors in sixteenths, one pixel of padding on each side.
    std::vector<int> this_row((width + 2) * 3, 0);
    std::vector<int> next_row((width + 2) * 3, 0);
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.row(y);
        std::uint8_t* indices = out.indices.data() + y * width;
        const bool backwards = y % 2 == 1;
        const std::ptrdiff_t step = backwards ? -3 : 3;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t x = backwards ? width - 1 - i : i;
            int* here = &this_row[(x + 1) * 3];
            int* below = &next_row[(x + 1) * 3];
            int v[3];
            for (int c = 0; c < 3; ++c) {
                v[c] = std::clamp(row[x * 3 + c] + ((here[c] + 8) >> 4), 0, 255);
            }
            const std::uint8_t index = nearest(v[0], v[1], v[2]);
            indices[x] = index;
            for (int c = 0; c < 3; ++c) {
                const int e = v[c] - out.palette[index][c];
                here[c + step] += e * 7;
                below[c - step] += e * 3;
                below[c] += e * 5;
                below[c + step] += e;
            }
        }
        std::swap(this_row, next_row);
        std::fill(next_row.begin(), next_row.end(), 0);
    }
}

}  // namespace

IndexedImage to_palette(const Image& rgb8) {
    IndexedImage out;
    out.indices.resize(std::size_t{rgb8.width()} * rgb8.height());
    if (exact_palette(rgb8, out)) return out;
    out.palette = Wu(rgb8).palette();
    dither(rgb8, out);
    return out;
}

}  // namespace pixmarl::codec
