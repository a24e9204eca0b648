// A plain SHA-1 (FIPS 180-4) and MediaWiki's base-36 form of a digest.
#include "mw_sha1.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) && !defined(QUARN_PORTABLE)
#include <cpuid.h>
#include <immintrin.h>
#define MW_SHA1_X86 1
#endif

namespace {

inline uint32_t rol(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

std::atomic<bool> s_portable_only{false};

#ifdef MW_SHA1_X86
// The x86 SHA extensions do four rounds per instruction: several times the
// plain code's rate, which matters because every text of an export is hashed.
bool cpu_has_sha() {
    unsigned a, b, c, d;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || (b & (1u << 29)) == 0) {
        return false;
    }
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1u << 19)) != 0;  // SSE4.1
}

// Four rounds of group g: E takes the next schedule word `a`, the other E
// keeps ABCD, and the schedule moves on (values computed past the last
// group are never used).
#define MW_SHA1_GROUP(g, e, other, a, b, c, d)                                                     \
    e = _mm_sha1nexte_epu32(e, a);                                                                 \
    other = abcd;                                                                                  \
    b = _mm_sha1msg2_epu32(b, a);                                                                  \
    abcd = _mm_sha1rnds4_epu32(abcd, e, (g) / 5);                                                  \
    d = _mm_sha1msg1_epu32(d, a);                                                                  \
    c = _mm_xor_si128(c, a);

__attribute__((target("sha,sse4.1"))) void blocks_x86(uint32_t h[5], const unsigned char *p,
                                                      uint64_t count) {
    const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; count > 0; count--, p += 64) {
        const __m128i abcd_save = abcd, e0_save = e0;
// A lambda would not inherit the function's target, so a macro loads.
#define MW_SHA1_LOAD(i)                                                                            \
    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * (i))), mask)
        __m128i m0 = MW_SHA1_LOAD(0), m1, m2, m3, e1;
        e0 = _mm_add_epi32(e0, m0);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m1 = MW_SHA1_LOAD(1);
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        m0 = _mm_sha1msg1_epu32(m0, m1);
        m2 = MW_SHA1_LOAD(2);
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);
        m3 = MW_SHA1_LOAD(3);
        MW_SHA1_GROUP(3, e1, e0, m3, m0, m1, m2)
        MW_SHA1_GROUP(4, e0, e1, m0, m1, m2, m3)
        MW_SHA1_GROUP(5, e1, e0, m1, m2, m3, m0)
        MW_SHA1_GROUP(6, e0, e1, m2, m3, m0, m1)
        MW_SHA1_GROUP(7, e1, e0, m3, m0, m1, m2)
        MW_SHA1_GROUP(8, e0, e1, m0, m1, m2, m3)
        MW_SHA1_GROUP(9, e1, e0, m1, m2, m3, m0)
        MW_SHA1_GROUP(10, e0, e1, m2, m3, m0, m1)
        MW_SHA1_GROUP(11, e1, e0, m3, m0, m1, m2)
        MW_SHA1_GROUP(12, e0, e1, m0, m1, m2, m3)
        MW_SHA1_GROUP(13, e1, e0, m1, m2, m3, m0)
        MW_SHA1_GROUP(14, e0, e1, m2, m3, m0, m1)
        MW_SHA1_GROUP(15, e1, e0, m3, m0, m1, m2)
        MW_SHA1_GROUP(16, e0, e1, m0, m1, m2, m3)
        MW_SHA1_GROUP(17, e1, e0, m1, m2, m3, m0)
        MW_SHA1_GROUP(18, e0, e1, m2, m3, m0, m1)
        MW_SHA1_GROUP(19, e1, e0, m3, m0, m1, m2)
        e0 = _mm_sha1nexte_epu32(e0, e0_save);
        abcd = _mm_add_epi32(abcd, abcd_save);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
#undef MW_SHA1_GROUP
#undef MW_SHA1_LOAD

const bool s_has_sha = cpu_has_sha();
#endif

}  // namespace

void mw_sha1_portable_only(bool on) {
    s_portable_only.store(on);
}

Sha1::Sha1() : h_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0} {}

void Sha1::block_one(const unsigned char *p) {
#ifdef MW_SHA1_X86
    if (s_has_sha && !s_portable_only.load(std::memory_order_relaxed)) {
        blocks_x86(h_, p, 1);
        return;
    }
#endif
    block(p);
}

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
        block_one(buf_);
        buffered_ = 0;
    }
#ifdef MW_SHA1_X86
    if (s_has_sha && !s_portable_only.load(std::memory_order_relaxed) && n >= 64) {
        blocks_x86(h_, p, n / 64);
        p += n / 64 * 64;
        n %= 64;
    }
#endif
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
    // The 160-bit number in three limbs, most significant first, divided by
    // 36^12 (the largest power of 36 in 64 bits) until it is zero.
    uint64_t limb[3] = {0, 0, 0};
    for (int i = 0; i < 20; i++) {
        const int bit = (19 - i) * 8;
        limb[2 - bit / 64] |= uint64_t{digest[i]} << (bit % 64);
    }
    constexpr uint64_t kChunk = 4738381338321616896ULL;  // 36^12
    char out[40];
    int len = 0;
    while (limb[0] != 0 || limb[1] != 0 || limb[2] != 0) {
        unsigned __int128 rem = 0;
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
    while (len > 0 && out[len - 1] == '0') {
        len--;
    }
    std::string s(out, static_cast<size_t>(len));
    s.append(len < 31 ? 31 - len : 0, '0');
    return std::string(s.rbegin(), s.rend());
}
