// The input layer against files made by the real compression programs:
// every format gives back the same bytes, pipes and standard input read the
// same way, and damaged files fail loudly instead of reading short.
#include "mw_input.h"
#include "support/helpers.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using qtest::TempDir;

namespace {

// The outcome of one open. On failure src is null and error holds the message; on success this
// object owns the source, and destroying or resetting it closes the input.
struct Opened {
    std::unique_ptr<InputSource> src;
    InputInfo info{};
    std::string error;
};

Opened open_input(const std::string &path, unsigned allowed = MW_INPUT_ALL_FORMATS) {
    Opened o;
    char err[1024] = "";
    o.src = mw_input_open(path.c_str(), allowed, &o.info, err, sizeof err);
    o.error = err;
    return o;
}

// Reads to the end in odd-sized pieces; "" plus *failed on a read error.
std::string read_rest(InputSource &src, std::string *error) {
    std::string out;
    // 7919 is no multiple of a usual buffer size, so the reads keep crossing the block borders of
    // the decoders.
    unsigned char buf[7919];
    int64_t n;
    while ((n = src.read(buf, sizeof buf)) > 0) {
        out.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
    }
    // The error is written only when a read returns a negative count. A caller that passes an
    // empty string can therefore tell a normal end, where read returns 0, from a failure.
    if (n < 0) {
        *error = src.error();
    }
    return out;
}

// Opening or reading fails, with a message; never a quiet short read.
std::string expect_failure(const std::string &path) {
    // Damage may show at once or only further into the data, so a failure at either stage counts.
    // What matters is that one of them brings a message.
    Opened o = open_input(path);
    if (o.src == nullptr) {
        EXPECT_NE(o.error, "");
        return o.error;
    }
    std::string error;
    read_rest(*o.src, &error);
    EXPECT_NE(error, "") << path << " read without an error";
    return error;
}

// A dump's worth of varied text: compressible, but not one repeated line.
std::string sample_dump() {
    std::string s = "-- MySQL dump 10.19\nINSERT INTO `text` VALUES ";
    // The multiplication scatters the numbers: row 1 gets 7919, and row 13 gets 102947 % 100003 =
    // 2944. 100003 is prime and larger than the row count, so no number repeats, and the largest
    // product, about 158 million, fits an int.
    for (int i = 0; i < 20000; i++) {
        s += "(" + std::to_string(i) + ",'r" + std::to_string(i * 7919 % 100003) + " \\n',''),";
    }
    return s + "(0,'',''));\n";
}

struct Compression {
    const char *name;
    InputFormat format;
    const char *command;  // sh command turning $IN into $OUT
};

// Some tests pick entries by position: 1 is gzip, 2 is bzip2 and 3 is xz. New formats belong at
// the end unless those indexes are changed too.
const Compression kCompressions[] = {
    {"plain", INPUT_PLAIN, "cp \"$IN\" \"$OUT\""},
    {"gzip", INPUT_GZIP, "gzip -c \"$IN\" > \"$OUT\""},
    {"bzip2", INPUT_BZIP2, "bzip2 -c \"$IN\" > \"$OUT\""},
    {"xz", INPUT_XZ, "xz -c \"$IN\" > \"$OUT\""},
    {"zstd", INPUT_ZSTD, "zstd -q -c \"$IN\" > \"$OUT\""},
    {"7z", INPUT_7Z, "7z a -bd -bso0 \"$OUT\" \"$IN\""},
    {"zip", INPUT_ZIP, "zip -q -j \"$OUT\" \"$IN\""},
};

// The paths are passed as $1 and $2 rather than pasted into the script, so they need no quoting;
// the "sh" before them fills $0. The result is named after the entry, for example dump.bzip2, and
// later tests rely on those names.
std::string compress(const TempDir &dir, const std::string &in, const Compression &c) {
    const std::string out = dir / (std::string("dump.") + c.name);
    int status = -1;
    qtest::run({"sh", "-c", std::string("IN=\"$1\" OUT=\"$2\"; ") + c.command, "sh", in, out},
               &status);
    EXPECT_EQ(status, 0) << c.name;
    return out;
}

class InputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dump_ = sample_dump();
        plain_ = dir_ / "dump.sql";
        qtest::write_file(plain_, dump_);
    }
    // The switch is global and outlives a test. Several tests end with it off, so it is turned on
    // again here for whichever test runs next.
    void TearDown() override { mw_input_use_children(true); }
    TempDir dir_;
    std::string dump_, plain_;
};

// Runs each format once with child processes allowed and once without. The decoder may differ
// between the two, but the bytes, the detected format and the content kind may not.
TEST_F(InputTest, EveryCompressionGivesTheSameBytesInAndOutOfProcess) {
    for (const Compression &c : kCompressions) {
        const std::string file = compress(dir_, plain_, c);
        for (bool children : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (children ? " with children" : " in process"));
            mw_input_use_children(children);
            Opened o = open_input(file);
            ASSERT_NE(o.src, nullptr) << o.error;
            EXPECT_EQ(o.info.format, c.format);
            EXPECT_EQ(o.info.content, CONTENT_SQL);
            // This is the size on disk, so for a compressed file it is compared with the
            // compressed bytes, not with the dump.
            EXPECT_EQ(o.info.file_size, static_cast<uint64_t>(qtest::read_file(file).size()));
            std::string error;
            EXPECT_EQ(read_rest(*o.src, &error), dump_);
            EXPECT_EQ(error, "");
            EXPECT_GT(o.src->raw_bytes(), 0u);
        }
    }
}

TEST_F(InputTest, MissingDecompressorProgramsFallBackToTheLibrary) {
    // Both files must be made before PATH changes, because compress() itself finds bzip2 and xz
    // through PATH.
    const std::string bz = compress(dir_, plain_, kCompressions[2]);
    const std::string xz = compress(dir_, plain_, kCompressions[3]);
    const std::string saved = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", dir_.path().c_str(), 1);  // holds neither lbzip2 nor xz
    // The names are collected here and compared after PATH is restored, so a mismatch is reported
    // with the environment back in order.
    std::string decoders;
    for (const std::string &file : {bz, xz}) {
        Opened o = open_input(file);
        ASSERT_NE(o.src, nullptr) << o.error;
        decoders += std::string(o.info.decoder) + " ";
        std::string error;
        EXPECT_EQ(read_rest(*o.src, &error), dump_);
    }
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(decoders, "libarchive libarchive ");
    // With PATH restored the same file goes to the external program again, which shows that the
    // earlier fallback came from the missing program. The machine running the tests needs lbzip2
    // installed.
    EXPECT_EQ(open_input(bz).info.decoder, std::string("lbzip2"));
}

TEST_F(InputTest, ConcatenatedStreamsAreOneDump) {
    // Wiki farms publish multi-stream bzip2; gzip members back to back are
    // what `cat a.gz b.gz` makes.
    for (const char *tool : {"bzip2", "gzip"}) {
        const std::string file = dir_ / (std::string("multi.") + tool);
        int status = -1;
        // Splits the dump into two separately compressed streams. tail counts from 1, so +1001
        // goes on exactly after the first 1000 bytes. A reader that stopped at the end of the
        // first stream would return only those 1000.
        qtest::run({"sh", "-c",
                    std::string("(head -c 1000 \"$1\" | ") + tool + " -c; tail -c +1001 \"$1\" | " +
                        tool + " -c) > \"$2\"",
                    "sh", plain_, file},
                   &status);
        ASSERT_EQ(status, 0);
        for (bool children : {true, false}) {
            SCOPED_TRACE(std::string(tool) + (children ? " with children" : " in process"));
            mw_input_use_children(children);
            Opened o = open_input(file);
            ASSERT_NE(o.src, nullptr) << o.error;
            std::string error;
            EXPECT_EQ(read_rest(*o.src, &error), dump_);
            EXPECT_EQ(error, "");
        }
    }
}

TEST_F(InputTest, FifoAndStandardInputReadLikeFiles) {
    for (const Compression &c : kCompressions) {
        // Both archive formats keep the listing of their files at the end, and a pipe cannot be
        // sought.
        if (c.format == INPUT_7Z || c.format == INPUT_ZIP) {
            continue;
        }
        const std::string file = compress(dir_, plain_, c);
        const std::string bytes = qtest::read_file(file);
        for (bool use_stdin : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (use_stdin ? " on stdin" : " through a FIFO"));
            const std::string fifo = dir_ / (std::string("fifo.") + c.name);
            unlink(fifo.c_str());
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            // Opening a FIFO blocks until the other end is opened too, and a pipe holds only a
            // little data, so writing needs a thread of its own.
            std::thread writer([&] {
                const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
                // A pipe may take fewer bytes than offered, so the loop goes on from the offset
                // reached so far. It also ends when the open failed or the reader has gone.
                for (size_t off = 0; fd >= 0 && off < bytes.size();) {
                    const ssize_t w = write(fd, bytes.data() + off, bytes.size() - off);
                    if (w <= 0) {
                        break;
                    }
                    off += static_cast<size_t>(w);
                }
                close(fd);
            });
            int saved = -1;
            if (use_stdin) {
                // The real standard input is kept under another number so that it can be put back
                // for the next round.
                saved = dup(STDIN_FILENO);
                const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
                dup2(fd, STDIN_FILENO);
                // dup2 made the FIFO descriptor 0. The spare descriptor is closed so that it does
                // not hold the read end open after standard input is restored.
                close(fd);
            }
            {
                // The surrounding block destroys the source before standard input is put back and
                // the writer is joined.
                Opened o = open_input(use_stdin ? "-" : fifo);
                ASSERT_NE(o.src, nullptr) << o.error;
                EXPECT_TRUE(o.info.is_pipe);
                // A pipe has no size to ask for, so 0 stands for an unknown size here.
                EXPECT_EQ(o.info.file_size, 0u);
                std::string error;
                EXPECT_EQ(read_rest(*o.src, &error), dump_);
                EXPECT_EQ(error, "");
            }
            if (use_stdin) {
                dup2(saved, STDIN_FILENO);
                close(saved);
            }
            // Joined only after the read ends opened here are closed: a writer with data left then
            // gets an error instead of blocking for good.
            writer.join();
        }
    }
}

TEST_F(InputTest, TruncatedAndCorruptFilesAreReadErrors) {
    for (const Compression &c : kCompressions) {
        // Plain text has no checksum or end marker, so a cut cannot be told from a shorter dump.
        if (c.format == INPUT_PLAIN) {
            continue;
        }
        const std::string bytes = qtest::read_file(compress(dir_, plain_, c));
        for (bool children : {true, false}) {
            mw_input_use_children(children);
            SCOPED_TRACE(std::string(c.name) + (children ? " with children" : " in process"));
            const std::string cut = dir_ / "cut";
            // Half the file is the coarse case; the cut of three bytes below leaves nearly all the
            // data decodable, so only a check of the ending can notice it.
            qtest::write_file(cut, bytes.substr(0, bytes.size() / 2));
            expect_failure(cut);
            // The very end is where gzip and zip keep their checksums.
            qtest::write_file(cut, bytes.substr(0, bytes.size() - 3));
            expect_failure(cut);
            std::string damaged = bytes;
            // Flips bits in 16 bytes starting a third of the way in. XOR with a value other than
            // zero changes every byte it touches, so the damage is certain whatever the file held
            // there.
            for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 16; i++) {
                damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
            }
            qtest::write_file(cut, damaged);
            expect_failure(cut);
        }
    }
}

TEST_F(InputTest, SourcesLeftPartWayEndTheirChildrenAndThreads) {
    // Large enough that a decoder is still writing when the reader goes away.
    std::string big;
    // Appends whole copies of the dump until at least 6291456 bytes are reached, so the text still
    // starts like dump_.
    while (big.size() < (6u << 20)) {
        big += dump_;
    }
    const std::string path = dir_ / "big.sql";
    qtest::write_file(path, big);
    for (const Compression &c : kCompressions) {
        if (c.format == INPUT_7Z || c.format == INPUT_ZIP) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const std::string file = compress(dir_, path, c);
        Opened o = open_input(file);
        ASSERT_NE(o.src, nullptr) << o.error;
        unsigned char buf[100];
        // A small read that asks for 100 bytes is expected to be filled completely, although
        // almost the whole stream is still to come.
        ASSERT_EQ(o.src->read(buf, sizeof buf), 100);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 100), big.substr(0, 100));
        o.src.reset();  // must return: the child is ended, the thread joined
        unlink(file.c_str());
    }
}

TEST_F(InputTest, ArchivesMustHoldExactlyOneFile) {
    const std::string second = dir_ / "other.sql";
    qtest::write_file(second, "SELECT 1;\n");
    // Both commands pack the same two files, so the two formats can be held to the same message.
    for (const char *cmd :
         {"7z a -bd -bso0 \"$1/two.7z\" \"$2\" \"$3\"", "zip -q -j \"$1/two.zip\" \"$2\" \"$3\""}) {
        int status = -1;
        qtest::run({"sh", "-c", cmd, "sh", dir_.path(), plain_, second}, &status);
        ASSERT_EQ(status, 0);
    }
    for (const char *name : {"two.7z", "two.zip"}) {
        // The refusal comes from opening, before any data is handed out, so a caller never imports
        // the first file of such an archive by chance.
        Opened o = open_input(dir_ / name);
        EXPECT_EQ(o.src, nullptr);
        EXPECT_NE(o.error.find("holds 2 files"), std::string::npos) << o.error;
    }
}

TEST_F(InputTest, OpenErrorsNameThePathAndTheReason) {
    struct Case {
        std::string path;
        const char *reason;
    } cases[] = {
        {dir_ / "missing.sql", "No such file or directory"},
        {dir_.path(), "Is a directory"},
    };
    for (const Case &c : cases) {
        Opened o = open_input(c.path);
        EXPECT_EQ(o.src, nullptr);
        EXPECT_NE(o.error.find(c.path), std::string::npos) << o.error;
        EXPECT_NE(o.error.find(c.reason), std::string::npos) << o.error;
    }
    const std::string bz = compress(dir_, plain_, kCompressions[2]);
    // The file itself is intact and opens with the default mask. Only the missing bzip2 bit makes
    // this call fail, and the message must name the format that was refused.
    Opened refused = open_input(bz, INPUT_PLAIN | INPUT_GZIP);
    EXPECT_EQ(refused.src, nullptr);
    EXPECT_NE(refused.error.find("bzip2"), std::string::npos) << refused.error;
}

// The cases cover what may stand before the root element: a byte order mark, a declaration, a
// comment or plain spaces. "<mediawikix/>" shares the prefix of an export, so the element name
// must be compared up to its end.
TEST_F(InputTest, ContentKindComesFromTheDecompressedStart) {
    struct Case {
        std::string bytes;
        InputContent kind;
    } cases[] = {
        {"", CONTENT_EMPTY},
        {"-- MySQL dump 10.13\n", CONTENT_SQL},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<mediawiki xmlns=\"x\">",
         CONTENT_XML_EXPORT},
        {"  <mediawiki>", CONTENT_XML_EXPORT},
        {"<?xml version=\"1.0\"?><html><body/></html>", CONTENT_XML_OTHER},
        {"<mediawikix/>", CONTENT_XML_OTHER},
    };
    for (const Case &c : cases) {
        const std::string path = dir_ / "kind";
        // Compressing each sample means that the kind can come only from the decompressed bytes;
        // the file itself starts like any gzip file.
        qtest::write_file(path, qtest::gzip_bytes(c.bytes));
        Opened o = open_input(path);
        ASSERT_NE(o.src, nullptr) << o.error;
        EXPECT_EQ(o.info.content, c.kind) << c.bytes;
        std::string error;
        // Looking at the start must not use it up: the reader still gets everything from the first
        // byte, the byte order mark included.
        EXPECT_EQ(read_rest(*o.src, &error), c.bytes);
    }
}

}  // namespace

namespace {

// One compression is undone, and the one file of an archive may bring its
// own: anything deeper, and text no dump is written in, is named and refused.
TEST_F(InputTest, OneCompressionAnArchivesCompressedFileAndNothingDeeper) {
    compress(dir_, plain_, kCompressions[1]);  // dump.gzip
    compress(dir_, plain_, kCompressions[2]);  // dump.bzip2
    // The dividing line is depth: a zip holding one bzip2 file is read, but gzip within gzip, or a
    // zip whose gzip file holds gzip again, is refused.
    struct Case {
        const char *name;
        std::string command;  // makes $1/out from the files in $1
        const char *refusal;  // "" when read
    } cases[] = {
        {"a zip holding a .sql.bz2", "cd \"$1\" && zip -q out dump.bzip2", ""},
        {"a 7z holding a .sql.gz", "cd \"$1\" && 7z a -bd -bso0 out.7z dump.gzip && mv out.7z out",
         ""},
        {"gzip twice", "gzip -c \"$1/dump.gzip\" > \"$1/out\"", "gzip data inside gzip"},
        {"bzip2 inside xz", "xz -c \"$1/dump.bzip2\" > \"$1/out\"", "bzip2 data inside xz"},
        {"a zip in a zip", "cd \"$1\" && zip -q inner.zip dump.sql && zip -q out inner.zip",
         "zip data inside zip"},
        {"a zip holding a twice gzipped file",
         "cd \"$1\" && gzip -c dump.gzip > twice.gz && zip -q out twice.gz",
         "compressed data inside the gzip file of the zip archive"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir_ / "out";
        // The cases share one output name, and zip adds to an archive that already exists. Without
        // the removal, a later case would still hold an earlier case's file.
        unlink(out.c_str());
        unlink((dir_ / "out.zip").c_str());
        int status = -1;
        // zip appends .zip to a name without an extension, so "zip -q out" makes out.zip. The
        // added step renames it when it exists, and each case ends with the file at the same path.
        qtest::run({"sh", "-c",
                    c.command + " && { [ ! -e \"$1/out.zip\" ] || mv \"$1/out.zip\" \"$1/out\"; }",
                    "sh", dir_.path()},
                   &status);
        ASSERT_EQ(status, 0);
        Opened o = open_input(out);
        if (c.refusal[0] == '\0') {
            ASSERT_NE(o.src, nullptr) << o.error;
            EXPECT_EQ(o.info.content, CONTENT_SQL);
            std::string error;
            EXPECT_EQ(read_rest(*o.src, &error), dump_);
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(o.src, nullptr);
            // rfind with position 0 can match only at the start, so the message has to begin with
            // the path.
            EXPECT_EQ(o.error.rfind(out + ": ", 0), 0u) << o.error;
            EXPECT_NE(o.error.find(c.refusal), std::string::npos) << o.error;
        }
    }
}

TEST_F(InputTest, TextNoDumpIsWrittenInIsRefusedFromItsFirstBytes) {
    std::string utf16;
    // A zero byte after each ASCII character gives little-endian UTF-16, so even without a byte
    // order mark every second byte of the text is zero.
    for (const char c : std::string("-- MySQL dump 10.19\nINSERT INTO `page` VALUES (1);\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    const std::string utf16_reason = "UTF-16 text";
    const std::string binary = "binary data, not a dump";
    // The reason is a reference to one of the two strings above, which must outlive the array.
    // Samples with zero bytes are built with an explicit length or from a std::string, since a
    // bare literal would end at the first zero.
    struct Case {
        const char *name;
        std::string bytes;
        const std::string &reason;
    } cases[] = {
        {"UTF-16 with its byte order mark", "\xFF\xFE" + utf16, utf16_reason},
        {"UTF-16 without one", utf16, utf16_reason},
        {"UTF-16 gzip-compressed", qtest::gzip_bytes("\xFF\xFE" + utf16), utf16_reason},
        {"an executable",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0\0\0",
                     12) +
             "rest",
         binary},
        {"zeros behind gzip", qtest::gzip_bytes(std::string(1 << 20, '\0')), binary},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ / "text";
        qtest::write_file(path, c.bytes);
        Opened o = open_input(path);
        EXPECT_EQ(o.src, nullptr);
        EXPECT_EQ(o.error.rfind(path + ": " + c.reason, 0), 0u) << o.error;
    }
}

// The refusal comes from the first kilobytes: a stream of zeros that never
// ends is refused while its writer is still writing.
TEST_F(InputTest, AnEndlessStreamOfZerosIsRefusedWithoutReadingIt) {
    const std::string fifo = dir_ / "zeros";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct sigaction ignore {
    }, old{};
    // By default SIGPIPE would end the whole test process once the reader closes. When it is
    // ignored, write() returns -1 instead and the writer's loop stops.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        // One mebibyte of zeros shrinks to a small block, so each write stands for far more
        // decompressed data than it sends.
        const std::string block = qtest::gzip_bytes(std::string(1 << 20, '\0'));
        // gzip members back to back are one stream: it goes on until the
        // reader closes its end (EPIPE).
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    });
    // The writer stops only when the read end closes, so an open that tried to reach the end of
    // the stream would hang here.
    Opened o = open_input(fifo);
    EXPECT_EQ(o.src, nullptr);
    EXPECT_NE(o.error.find("binary data, not a dump"), std::string::npos) << o.error;
    // If the open succeeded against expectation, the source still holds the read end, and the join
    // below would wait forever unless it is closed first.
    o.src.reset();
    writer.join();
    // The old handler returns only after the writer has ended; restored earlier, it could let a
    // late write kill the process.
    sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
