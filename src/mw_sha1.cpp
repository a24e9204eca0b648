/*
 * Converts a digest to base 36 by long division on 64-bit limbs, collecting digits lowest first,
 * then trims, pads and reverses them.
 */
#include "mw_sha1.h"

#include <cstdint>

std::string mw_sha1_base36(const unsigned char digest[20]) {
    // The 160-bit number in three limbs, most significant first, divided by
    // 36^12 (the largest power of 36 in 64 bits) until it is zero.
    uint64_t limb[3] = {0, 0, 0};
    for (int i = 0; i < 20; i++) {
        // Byte 0 has bit 152, so it lands in limb[0] shifted by 24; byte 19 lands in limb[2]
        // unshifted.
        const int bit = (19 - i) * 8;
        limb[2 - bit / 64] |= uint64_t{digest[i]} << (bit % 64);
    }
    constexpr uint64_t kChunk = 4738381338321616896ULL;  // 36^12
    // 160 bits need at most three rounds of 12 digits, 36 in all.
    char out[40];
    int len = 0;
    while (limb[0] != 0 || limb[1] != 0 || limb[2] != 0) {
        unsigned __int128 rem = 0;
        // The remainder carried down is below kChunk, so each quotient fits its limb.
        for (uint64_t &l : limb) {
            const unsigned __int128 cur = (rem << 64) | l;
            l = static_cast<uint64_t>(cur / kChunk);
            rem = cur % kChunk;
        }
        auto r = static_cast<uint64_t>(rem);
        for (int k = 0; k < 12; k++) {
            out[len++] = "0123456789abcdefghijklmnopqrstuvwxyz"[r % 36];
            r /= 36;
        }
    }
    // Rounds always write 12 digits, so surplus high zeros go before padding to 31.
    while (len > 0 && out[len - 1] == '0') {
        len--;
    }
    std::string s(out, static_cast<size_t>(len));
    s.append(len < 31 ? 31 - len : 0, '0');
    return std::string(s.rbegin(), s.rend());
}
