// MediaWiki's spelling of a SHA-1 digest, as dumps carry it in rev_sha1
// and the XML export's sha1 elements, for checking texts against them. The
// digest itself comes from GitSha1 (mw_object_id.h).
#pragma once

#include <string>

// The 20-byte digest as MediaWiki stores it: base 36, lower case, padded
// with '0' to 31 digits.
std::string mw_sha1_base36(const unsigned char digest[20]);
