// A plain SHA-1 (FIPS 180-4) and MediaWiki's base-36 form of a digest.
#include "mw_sha1.h"

#include <cstring>

namespace {
inline uint32_t rol(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}
}  // namespace

Sha1::Sha1() : h_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0} {}

void Sha1::block(const unsigned char *p) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++) {
        w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) |
               (uint32_t(p[4 * i + 2]) << 8) | p[4 * i + 3];
    }
    for (int i = 16; i < 80; i++) {
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
        const uint32_t t = rol(a, 5) + f + e + k + wi;
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    };
    for (int i = 0; i < 20; i++) {
        step((b & c) | (~b & d), 0x5A827999, w[i]);
    }
    for (int i = 20; i < 40; i++) {
        step(b ^ c ^ d, 0x6ED9EBA1, w[i]);
    }
    for (int i = 40; i < 60; i++) {
        step((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[i]);
    }
    for (int i = 60; i < 80; i++) {
        step(b ^ c ^ d, 0xCA62C1D6, w[i]);
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
}

void Sha1::update(const void *data, uint64_t n) {
    const auto *p = static_cast<const unsigned char *>(data);
    total_ += n;
    if (buffered_ > 0) {
        const uint64_t k = n < 64 - buffered_ ? n : 64 - buffered_;
        memcpy(buf_ + buffered_, p, k);
        buffered_ += k;
        p += k;
        n -= k;
        if (buffered_ < 64) {
            return;
        }
        block(buf_);
        buffered_ = 0;
    }
    for (; n >= 64; n -= 64, p += 64) {
        block(p);
    }
    memcpy(buf_, p, n);
    buffered_ = n;
}

void Sha1::final(unsigned char out[20]) {
    const uint64_t bits = total_ * 8;
    const unsigned char pad = 0x80;
    update(&pad, 1);
    const unsigned char zero[64] = {};
    update(zero, (buffered_ <= 56 ? 56 - buffered_ : 120 - buffered_));
    unsigned char len[8];
    for (int i = 0; i < 8; i++) {
        len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    }
    update(len, 8);
    for (int i = 0; i < 5; i++) {
        out[4 * i] = static_cast<unsigned char>(h_[i] >> 24);
        out[4 * i + 1] = static_cast<unsigned char>(h_[i] >> 16);
        out[4 * i + 2] = static_cast<unsigned char>(h_[i] >> 8);
        out[4 * i + 3] = static_cast<unsigned char>(h_[i]);
    }
}

std::string mw_sha1_base36(const unsigned char digest[20]) {
    unsigned char n[20];
    memcpy(n, digest, 20);
    std::string out;
    // Long division of the 160-bit number by 36, most significant byte first.
    for (;;) {
        bool zero = true;
        uint32_t rem = 0;
        for (unsigned char &byte : n) {
            const uint32_t cur = (rem << 8) | byte;
            byte = static_cast<unsigned char>(cur / 36);
            rem = cur % 36;
            zero = zero && byte == 0;
        }
        out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[rem]);
        if (zero) {
            break;
        }
    }
    if (out.size() < 31) {
        out.insert(0, 31 - out.size(), '0');
    }
    return out;
}
