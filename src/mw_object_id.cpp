/*
 * Hashes git objects and plain byte streams with SHA-1, and converts the resulting ids to and from
 * hex. An object id takes one path: the thread's context is restarted, the type and size header
 * goes in, then the content, and end_digest reads out the 20 bytes. GitSha1 runs on a context of
 * its own, so object ids computed between its updates leave its running digest alone. Failure to
 * set up a digest ends the process, so callers get no error to check.
 */
#include "mw_object_id.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Fetching the method walks OpenSSL's provider tables and takes locks;
// done once, every digest after it starts straight from the method.
const EVP_MD *sha1_method() {
    static const EVP_MD *md = [] {
        EVP_MD *m = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        if (m == nullptr) {
            // Without SHA-1 no object can be named; nothing sensible
            // can go on from here.
            fprintf(stderr, "quarn: libcrypto has no SHA-1\n");
            abort();
        }
        return m;
    }();
    return md;
}

EVP_MD_CTX *new_context() {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex2(ctx, sha1_method(), nullptr) != 1) {
        fprintf(stderr, "quarn: cannot start a SHA-1 digest\n");
        abort();
    }
    return ctx;
}

// One context per thread, reused by every object id that thread computes.
struct ThreadContext {
    EVP_MD_CTX *ctx = new_context();
    ~ThreadContext() { EVP_MD_CTX_free(ctx); }
};

EVP_MD_CTX *thread_context() {
    thread_local ThreadContext tc;
    // A null type keeps the SHA-1 method set by new_context and only restarts the state. Without
    // this the second object on a thread would go into a context already finalised by end_digest.
    EVP_DigestInit_ex2(tc.ctx, nullptr, nullptr);
    return tc.ctx;
}

// The size is hashed before the content, so it must be known up front. A 5-byte blob gives "blob
// 5", n = 6, and 7 bytes are hashed. The longest header, "commit " with a 20-digit size and the
// NUL, takes 28 of the 32 bytes.
void start_object(EVP_MD_CTX *ctx, GitObjectType type, uint64_t size) {
    char header[32];
    const int n = snprintf(header, sizeof header, "%s %llu", mw_object_type_name(type),
                           static_cast<unsigned long long>(size));
    // The NUL that ends the header is hashed too.
    EVP_DigestUpdate(ctx, header, static_cast<size_t>(n) + 1);
}

// Leaves the context finalised: it must be initialised again before more bytes are added.
GitObjectId end_digest(EVP_MD_CTX *ctx) {
    GitObjectId id;
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, id.bytes, &len);
    return id;
}

}  // namespace

bool GitObjectId::operator==(const GitObjectId &o) const {
    return memcmp(bytes, o.bytes, sizeof bytes) == 0;
}

bool GitObjectId::operator<(const GitObjectId &o) const {
    return memcmp(bytes, o.bytes, sizeof bytes) < 0;
}

std::string GitObjectId::hex() const {
    static const char digits[] = "0123456789abcdef";
    std::string out(40, '0');
    for (int i = 0; i < 20; i++) {
        // The high half comes first: byte 0xAF gives 'a' (10), then 'f' (15).
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

bool GitObjectId::from_hex(std::string_view hex, GitObjectId *out) {
    if (hex.size() != 40) {
        return false;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // Filled locally and copied out only after all 40 digits parsed, so a bad digit near the end
    // leaves *out as it was.
    GitObjectId id;
    for (int i = 0; i < 20; i++) {
        const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        id.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    *out = id;
    return true;
}

const char *mw_object_type_name(GitObjectType type) {
    switch (type) {
    case GIT_OBJ_COMMIT:
        return "commit";
    case GIT_OBJ_TREE:
        return "tree";
    case GIT_OBJ_BLOB:
        return "blob";
    }
    return "";
}

GitObjectId mw_object_id(GitObjectType type, std::string_view data) {
    EVP_MD_CTX *ctx = thread_context();
    start_object(ctx, type, data.size());
    EVP_DigestUpdate(ctx, data.data(), data.size());
    return end_digest(ctx);
}

GitObjectId mw_object_id_parts(GitObjectType type, uint64_t size, const std::string_view *parts,
                               size_t count) {
    EVP_MD_CTX *ctx = thread_context();
    start_object(ctx, type, size);
    for (size_t i = 0; i < count; i++) {
        EVP_DigestUpdate(ctx, parts[i].data(), parts[i].size());
    }
    return end_digest(ctx);
}

GitSha1::GitSha1() : ctx_(new_context()) {}

GitSha1::~GitSha1() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx_));
}

void GitSha1::update(const void *data, size_t n) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx_), data, n);
}

GitObjectId GitSha1::final() {
    auto *ctx = static_cast<EVP_MD_CTX *>(ctx_);
    GitObjectId id = end_digest(ctx);
    // Restarted here so that update() can follow directly, without a reset().
    EVP_DigestInit_ex2(ctx, nullptr, nullptr);
    return id;
}

void GitSha1::reset() {
    EVP_DigestInit_ex2(static_cast<EVP_MD_CTX *>(ctx_), nullptr, nullptr);
}
