// git's names for objects: the SHA-1 of "<type> <size>\0" followed by the
// object's bytes. Only SHA-1 repositories are written; the pack writer
// refuses SHA-256 ones before anything here is called.
//
// The digests come from OpenSSL's libcrypto (EVP): the SHA-1 method is
// fetched once per process and each thread keeps one digest context that
// every call reuses, so a call costs the hashing and nothing else. All
// functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A SHA-1 object id, 20 raw bytes. Ordered as git orders ids in an index
// (bytewise), so a sorted vector of ids is an index's id table.
struct GitObjectId {
    uint8_t bytes[20] = {};

    bool operator==(const GitObjectId &o) const;
    bool operator!=(const GitObjectId &o) const { return !(*this == o); }
    bool operator<(const GitObjectId &o) const;
    // The 40 lower-case hex digits git prints.
    std::string hex() const;
    // Parses 40 hex digits (either case). False, leaving *out unchanged,
    // for anything else.
    static bool from_hex(std::string_view hex, GitObjectId *out);
};

// The object types a pack holds whole. Their values are the pack's own type
// numbers (OBJ_COMMIT, OBJ_TREE, OBJ_BLOB), so they go into an object's
// header as they are.
enum GitObjectType : uint8_t { GIT_OBJ_COMMIT = 1, GIT_OBJ_TREE = 2, GIT_OBJ_BLOB = 3 };

// git's type name ("commit", "tree", "blob"), or "" for anything else.
const char *mw_object_type_name(GitObjectType type);

// The id git gives an object of `type` with these bytes.
GitObjectId mw_object_id(GitObjectType type, std::string_view data);

// The same over the object's bytes given as `count` pieces, which together
// hold `size` bytes (a tree assembled from spans, hashed without copying
// them into one buffer). The pieces' lengths must add up to `size`: the
// size goes into the hashed header before the pieces are read.
GitObjectId mw_object_id_parts(GitObjectType type, uint64_t size, const std::string_view *parts,
                               size_t count);

// A plain running SHA-1 over any bytes (a pack's trailer, a checksum of a
// journal). Owns one digest context; not copyable; one thread at a time.
class GitSha1 {
  public:
    GitSha1();
    ~GitSha1();
    GitSha1(const GitSha1 &) = delete;
    GitSha1 &operator=(const GitSha1 &) = delete;

    // Adds n bytes.
    void update(const void *data, size_t n);
    // Ends the digest and starts a new one; returns the 20 bytes.
    GitObjectId final();
    // Drops what was added and starts a new digest.
    void reset();

  private:
    void *ctx_;  // EVP_MD_CTX
};
