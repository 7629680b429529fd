// SipHash-1-3 (one compression round per block, three finalisation rounds) with the key (0, 0):
// the 64-bit hash that names QR code files.
#include <bit>
#include <cstdint>
#include <span>

#include "pixmarl/qrcode.hpp"

namespace pixmarl {
namespace {

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ull;
    std::uint64_t v1 = 0x646f72616e646f6dull;
    std::uint64_t v2 = 0x6c7967656e657261ull;
    std::uint64_t v3 = 0x7465646279746573ull;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
    SipState s;
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        for (int k = 7; k >= 0; --k) m = (m << 8) | bytes[i + k];
        s.compress(m);
    }
    // The last block holds the remaining bytes and the length's low byte at the top.
    std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
    for (std::size_t k = 0; whole + k < bytes.size(); ++k) {
        last |= static_cast<std::uint64_t>(bytes[whole + k]) << (8 * k);
    }
    s.compress(last);
    s.v2 ^= 0xff;
    for (int r = 0; r < 3; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace pixmarl
