// SHA-1 for checking texts against the digests a dump carries (MediaWiki
// writes rev_sha1 as the digest in base 36). Not for anything secret.
#pragma once

#include <cstdint>
#include <string>

class Sha1 {
  public:
    Sha1();
    // Adds n bytes to the digest.
    void update(const void *data, uint64_t n);
    // Ends the digest and writes its 20 bytes; the object is then spent.
    void final(unsigned char out[20]);

  private:
    void block(const unsigned char *p);      // the plain code
    void block_one(const unsigned char *p);  // the fastest this CPU has
    uint32_t h_[5];
    unsigned char buf_[64];
    uint64_t buffered_ = 0;
    uint64_t total_ = 0;
};

// The 20-byte digest as MediaWiki stores it: base 36, lower case, padded
// with '0' to 31 digits.
std::string mw_sha1_base36(const unsigned char digest[20]);

// Keeps to the plain code even where the CPU has SHA instructions, so a
// test can check both against each other.
void mw_sha1_portable_only(bool on);
