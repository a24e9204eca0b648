// Reads objects back from a pack quarn is still writing: the temporary pack
// a checkpoint kept (mw_pack_file), so that a resumed import takes the bytes
// of the trees it had written from there instead of deriving them again.
//
// An object is found by the offset of its header (PackFile::kept_object
// gives it); whole objects are inflated, OFS_DELTA chains are followed to
// their base and applied (`git help gitformat-pack`). A pack quarn writes
// holds no REF_DELTA, so one is refused. Objects read are kept up to a
// budget, since the versions of one directory share their bases.
//
// Errors: -1 with a message in *error; the reader stays usable. Reads go
// through pread() on a descriptor of its own, so the pack's writer may
// append meanwhile.
#pragma once

#include "mw_object_id.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

class PackReader {
  public:
    PackReader() = default;
    ~PackReader();
    PackReader(const PackReader &) = delete;
    PackReader &operator=(const PackReader &) = delete;

    // Opens the pack at `path` for reading. 0, or -1 with a message.
    int open(const std::string &path, std::string *error);
    // The object whose header starts at `offset`: its type (a delta's is
    // its base's) and its bytes. 0, or -1 with a message.
    int read(uint64_t offset, GitObjectType *type, std::string *bytes, std::string *error);
    // Closes the file and lets the kept objects go.
    void close();

  private:
    struct Kept {
        GitObjectType type;
        std::string bytes;
        std::list<uint64_t>::iterator age;
    };
    int read_entry(uint64_t offset, int *kind, uint64_t *size, uint64_t *base_offset,
                   std::string *data, std::string *error);
    void keep(uint64_t offset, GitObjectType type, const std::string &bytes);

    int fd_ = -1;
    std::string path_;
    std::unordered_map<uint64_t, Kept> kept_;
    std::list<uint64_t> by_age_;  // newest first
    uint64_t kept_bytes_ = 0;
};
