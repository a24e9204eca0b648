/*
 * Computes SHA-1 as a reference for the library's digests: a padded copy of the message is cut
 * into 64-byte blocks, each mixed into five running words that are printed as 40 hex digits.
 */
#include "support/helpers.h"

#include <cstdint>
#include <cstdio>

namespace qtest {

namespace {
uint32_t rol(uint32_t v, int n) {
    // n must be 1 to 31, as a shift by 32 is undefined; the callers use 1, 5 and 30.
    return (v << n) | (v >> (32 - n));
}
}  // namespace

std::string sha1_hex(const std::string &bytes) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string msg = bytes;
    const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
    msg.push_back(static_cast<char>(0x80));
    // Leaves 8 bytes of the block for the length: a 55-byte message needs no zeros and ends at 64,
    // one of 56 needs 63 and ends at 128.
    while (msg.size() % 64 != 56) {
        msg.push_back('\0');
    }
    for (int i = 7; i >= 0; i--) {
        msg.push_back(static_cast<char>(bits >> (i * 8)));
    }
    for (size_t off = 0; off < msg.size(); off += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; i++) {
            // unsigned char keeps bytes of 0x80 and above from sign-extending in the big-endian
            // word.
            const auto *p = reinterpret_cast<const unsigned char *>(msg.data() + off + i * 4);
            w[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        }
        for (int i = 16; i < 80; i++) {
            w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; i++) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t t = rol(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rol(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    char out[41];
    for (int i = 0; i < 5; i++) {
        // Each NUL is overwritten by the next group; the last one lands in out[40].
        snprintf(out + i * 8, 9, "%08x", h[i]);
    }
    return out;
}

}  // namespace qtest
