// The decoders behind mw_input_open: the raw file reader they share, zlib's
// gzip, libarchive's filters and archives, and child decompressor processes.
// Only mw_input.cpp uses this header.
#pragma once

#include "mw_input.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The stored bytes of an opened dump: the bytes read to find the format are
// given out again first, then the descriptor's own.
struct RawInput {
    std::string path;  // for messages
    // The bytes come from this decoded source instead of the descriptor:
    // the compressed file inside an archive.
    std::unique_ptr<InputSource> upstream;
    int fd = -1;
    bool owns_fd = false;
    bool seekable = false;  // a regular file: can go back to offset 0
    std::vector<unsigned char> head;
    uint64_t head_pos = 0;
    uint64_t consumed = 0;  // stored bytes handed out so far

    ~RawInput();
    // Reads up to n stored bytes; 0 at the end, -1 with errno set.
    int64_t read(unsigned char *buf, uint64_t n);
    // Why the last read failed: errno's text, or the upstream source's.
    std::string reason() const;
};

// Every decoder takes the raw input over. On failure they return null with
// a message in errbuf.
std::unique_ptr<InputSource> mw_input_plain(std::unique_ptr<RawInput> raw);
std::unique_ptr<InputSource> mw_input_zlib(std::unique_ptr<RawInput> raw, char *errbuf,
                                           uint64_t errsize);
// libarchive for a filter (gzip, bzip2, xz, zstd) or, for INPUT_7Z and
// INPUT_ZIP, an archive whose one file is the dump.
std::unique_ptr<InputSource> mw_input_libarchive(std::unique_ptr<RawInput> raw, InputFormat format,
                                                 char *errbuf, uint64_t errsize);
// Runs argv (argv[0] looked up on the search path) with the stored bytes on
// its standard input unless `feed` is false (the program then reads the
// path named in argv itself). Returns null with *missing set when the
// program is not installed, so the caller can fall back.
std::unique_ptr<InputSource> mw_input_child(std::unique_ptr<RawInput> &raw,
                                            const std::vector<std::string> &argv, bool feed,
                                            bool *missing, char *errbuf, uint64_t errsize);
// Counts the files of a 7-Zip or zip archive at `path` without reading their
// data. Returns the count or -1 with a message.
int64_t mw_input_count_archive_files(const char *path, InputFormat format, char *errbuf,
                                     uint64_t errsize);
