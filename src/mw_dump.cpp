// Opening any dump and choosing its reader.
#include "mw_dump.h"

#include "mw_inspect.h"
#include "mw_sql_reader.h"
#include "mw_xml_inspect.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Process-wide and read without a lock. mw_dump_read looks at this pointer once, after opening the
// input, to decide whether to wrap it, so a function set in the middle of a read first takes
// effect with the next one.
MwReadProgressFn g_read_progress = nullptr;
// Consulted only from inside ReportingInput, which exists only when a progress function is set:
// without one, counts are not reported either.
MwReadCountsFn g_read_counts = nullptr;

// Tells the progress function how far the reading is, after each read.
class ReportingInput final : public InputSource {
  public:
    // Takes ownership of the inner source but only borrows the store, which must outlive the
    // reading.
    ReportingInput(std::unique_ptr<InputSource> in, uint64_t total, MwReadProgressFn fn,
                   const ImportStore *store, bool xml)
        : in_(std::move(in)), total_(total), fn_(fn), store_(store), xml_(xml) {}
    // Reports after the inner read, whatever it returned, so the end of the data and a failure are
    // reported too. The bytes just fetched have not reached the parser yet, so the row counts lag
    // behind the byte position by this buffer.
    int64_t read(unsigned char *buf, uint64_t n) override {
        const int64_t got = in_->read(buf, n);
        if (g_read_counts != nullptr && store_ != nullptr) {
            g_read_counts(store_->revision_rows, store_->page_rows, store_->text_rows, xml_);
        }
        // raw_bytes() counts stored bytes, the same unit as total_; adding up `got` would count
        // decompressed bytes and could run past the total.
        fn_(in_->raw_bytes(), total_);
        return got;
    }
    uint64_t raw_bytes() const override { return in_->raw_bytes(); }
    const char *error() const override { return in_->error(); }

  private:
    std::unique_ptr<InputSource> in_;
    uint64_t total_;
    MwReadProgressFn fn_;
    const ImportStore *store_;
    bool xml_;
};

std::unique_ptr<InputSource> open_dump(const char *path, InputInfo *input, char *errbuf,
                                       uint64_t errsize) {
    std::unique_ptr<InputSource> in =
        mw_input_open(path, MW_INPUT_ALL_FORMATS, input, errbuf, errsize);
    // Refused here because the callers treat whatever is not CONTENT_XML_EXPORT as SQL.
    if (in != nullptr && input->content == CONTENT_XML_OTHER) {
        pz_errorf(errbuf, errsize, "%s is an XML file but not a MediaWiki export", path);
        return nullptr;
    }
    return in;
}

// With accept_cut, a decoder that fails ends the data instead: what came
// before the failure was decoded whole. An interrupt stays a failure.
class CutTolerantSource final : public InputSource {
  public:
    // Holds a reference, so the wrapped source must outlive this object and must not be replaced
    // while it is in use.
    CutTolerantSource(InputSource &in, bool accept) : in_(in), accept_(accept) {}
    int64_t read(unsigned char *buf, uint64_t n) override {
        // Once cut, the source stays at its end: the decoder that failed is not read again.
        if (!cut_.empty()) {
            return 0;
        }
        const int64_t got = in_.read(buf, n);
        if (got < 0 && accept_ && !mw_input_interrupted()) {
            // The text doubles as the flag tested at the top of read() and in settle_end, so a cut
            // counts only if it is not empty.
            cut_ = in_.error();
            return 0;
        }
        return got;
    }
    uint64_t raw_bytes() const override { return in_.raw_bytes(); }
    const char *error() const override { return in_.error(); }
    const std::string &cut() const { return cut_; }

  private:
    InputSource &in_;
    bool accept_;
    std::string cut_;
};

// The reader's word on the dump's end, a broken compressed stream first:
// it is the cause of whatever the reader then saw.
void settle_end(DumpEnd &end, const CutTolerantSource &in) {
    // Call this after the reader has filled `end`, since it overrides the reader's verdict: even a
    // dump whose end mark was seen is unmarked if its stream broke.
    if (!in.cut().empty()) {
        end.cut = in.cut();
        end.marked = false;
    }
}

}  // namespace

int mw_dump_read(const char *path, ImportStore *store, int import_mode, DumpReadInfo *info,
                 char *errbuf, uint64_t errsize) {
    DumpReadInfo local;
    // With a null info, the local stands in, so accept_cut is false and a broken stream fails the
    // read.
    DumpReadInfo &out = info != nullptr ? *info : local;
    std::unique_ptr<InputSource> in = open_dump(path, &out.input, errbuf, errsize);
    if (in == nullptr) {
        return -1;
    }
    // The wrapping must come before `tolerant` is made, because that keeps a reference to *in and
    // replacing `in` later would leave it dangling.
    if (g_read_progress != nullptr) {
        in = std::make_unique<ReportingInput>(
            std::move(in), out.input.is_pipe ? 0 : out.input.file_size, g_read_progress, store,
            out.input.content == CONTENT_XML_EXPORT);
    }
    CutTolerantSource tolerant(*in, out.accept_cut);
    if (out.input.content == CONTENT_XML_EXPORT) {
        out.xml = true;
        if (mw_xml_read(tolerant, store, import_mode, &out.xml_info, errbuf, errsize) != 0) {
            // Copied first because the message is rewritten into the same buffer it is read from.
            const std::string reason = errbuf != nullptr ? errbuf : "";
            pz_errorf(errbuf, errsize, "%s: %s", path, reason.c_str());
            return -1;
        }
        // A size of 0 falls back to the stored bytes consumed, a figure that is complete only
        // after the reading.
        mw_store_set_file_size(store,
                               out.input.file_size > 0 ? out.input.file_size : in->raw_bytes());
        // The XML reader reports only a cut, so the end mark is derived: no cut means marked.
        // settle_end then corrects both for a broken stream.
        out.end.cut = out.xml_info.cut;
        out.end.marked = out.end.cut.empty();
        settle_end(out.end, tolerant);
        return 0;
    }
    if (mw_sql_read(tolerant, path, out.input.file_size, store, import_mode, errbuf, errsize,
                    &out.end) != 0) {
        return -1;
    }
    settle_end(out.end, tolerant);
    return 0;
}

void mw_dump_set_read_progress(MwReadProgressFn fn) {
    g_read_progress = fn;
}

void mw_dump_set_read_counts(MwReadCountsFn fn) {
    g_read_counts = fn;
}

int mw_dump_inspect(const char *path, std::string *json, DumpEnd *end, char *errbuf,
                    uint64_t errsize) {
    DumpEnd local;
    DumpEnd &out = end != nullptr ? *end : local;
    InputInfo input{};
    std::unique_ptr<InputSource> in = open_dump(path, &input, errbuf, errsize);
    if (in == nullptr) {
        return -1;
    }
    // What a cut dump holds is what one inspects it for.
    CutTolerantSource tolerant(*in, true);
    if (input.content == CONTENT_XML_EXPORT) {
        XmlDumpInfo xml;
        // A null store and mode 0: the export is parsed for its XmlDumpInfo alone.
        if (mw_xml_read(tolerant, nullptr, 0, &xml, errbuf, errsize) != 0) {
            const std::string reason = errbuf != nullptr ? errbuf : "";
            pz_errorf(errbuf, errsize, "%s: %s", path, reason.c_str());
            return -1;
        }
        out.cut = xml.cut;
        out.marked = out.cut.empty();
        settle_end(out, tolerant);
        // Copied back so that the JSON names the same cut as *end, including one found by the
        // decoder.
        xml.cut = out.cut;
        *json = mw_xml_report_json(path, input, xml);
        return 0;
    }
    // Emptied so that a buffer still empty after a failure shows that the inspection gave no
    // message, and the one below is used.
    if (errbuf != nullptr && errsize > 0) {
        errbuf[0] = '\0';
    }
    const char *report = nullptr;
    if (mw_inspect_source(&tolerant, path, input.file_size, &report, errbuf, errsize, &out) != 0) {
        if (errbuf != nullptr && errbuf[0] == '\0') {
            pz_errorf(errbuf, errsize,
                      "the report of %s cannot be written as JSON: its file name or a comment "
                      "line of the dump is not UTF-8",
                      path);
        }
        return -1;
    }
    *json = report;
    return 0;
}

namespace {

// The text of <tag> inside `block`, "" when it has none.
std::string element_text(const std::string &block, const char *tag) {
    // Only a tag without attributes matches. For "<base>x</base>", start is 0, end is 7 and the
    // opening tag has 6 characters, so substr(6, 1) gives "x".
    const std::string open = std::string("<") + tag + ">";
    const size_t start = block.find(open);
    if (start == std::string::npos) {
        return "";
    }
    const size_t end = block.find(std::string("</") + tag + ">", start);
    return end == std::string::npos ? ""
                                    : block.substr(start + open.size(), end - start - open.size());
}

// The wiki a part names: its <siteinfo>'s sitename, dbname and base, read
// from the decompressed start of the file (an exporter writes siteinfo
// before the first page).
int read_siteinfo(const std::string &path, std::string *site, char *errbuf, uint64_t errsize) {
    InputInfo input{};
    std::unique_ptr<InputSource> in =
        mw_input_open(path.c_str(), MW_INPUT_ALL_FORMATS, &input, errbuf, errsize);
    if (in == nullptr) {
        return -1;
    }
    if (input.content != CONTENT_XML_EXPORT) {
        pz_errorf(errbuf, errsize,
                  "%s is not a MediaWiki XML export; only the parts of an XML export are read "
                  "together",
                  path.c_str());
        return -1;
    }
    std::string head;
    unsigned char buf[65536];
    // The whole head is searched again after each read, so a tag split across two buffers is still
    // found. The 1 MiB limit is tested before reading, so head can pass it by almost one buffer.
    while (head.size() < (1u << 20) && head.find("</siteinfo>") == std::string::npos &&
           head.find("<page>") == std::string::npos) {
        const int64_t n = in->read(buf, sizeof buf);
        // No CutTolerantSource here: a part whose data fails to decode before its siteinfo ends is
        // an error.
        if (n < 0) {
            pz_errorf(errbuf, errsize, "%s", in->error());
            return -1;
        }
        if (n == 0) {
            break;
        }
        head.append(reinterpret_cast<const char *>(buf), static_cast<size_t>(n));
    }
    // An incomplete or absent siteinfo leaves the three values empty and still succeeds, so two
    // parts that both lack it compare as equal.
    const size_t start = head.find("<siteinfo>");
    const size_t end = head.find("</siteinfo>");
    const std::string block = start == std::string::npos || end == std::string::npos
                                  ? ""
                                  : head.substr(start, end - start);
    *site = "sitename \"" + element_text(block, "sitename") + "\", dbname \"" +
            element_text(block, "dbname") + "\", base " + element_text(block, "base");
    return 0;
}

}  // namespace

int mw_dump_check_parts(const std::vector<std::string> &paths, char *errbuf, uint64_t errsize) {
    // Grows by one entry per part, so seen[j] belongs to paths[j], which the duplicate message
    // relies on.
    std::vector<std::pair<dev_t, ino_t>> seen;
    std::string first_site;
    for (size_t i = 0; i < paths.size(); i++) {
        const std::string &path = paths[i];
        struct stat st {};
        if (path == "-") {
            pz_errorf(errbuf, errsize,
                      "standard input cannot be one of several parts; name every part's file");
            return -1;
        }
        // stat follows symbolic links, so a file given again through a link, symbolic or hard, is
        // recognized as the same one.
        if (stat(path.c_str(), &st) != 0) {
            pz_errorf(errbuf, errsize, "Cannot open %s: %s", path.c_str(), strerror(errno));
            return -1;
        }
        for (size_t j = 0; j < seen.size(); j++) {
            if (seen[j] == std::make_pair(st.st_dev, st.st_ino)) {
                pz_errorf(errbuf, errsize, "%s is %s given a second time", path.c_str(),
                          paths[j].c_str());
                return -1;
            }
        }
        seen.emplace_back(st.st_dev, st.st_ino);
        std::string site;
        if (read_siteinfo(path, &site, errbuf, errsize) != 0) {
            return -1;
        }
        // The first part sets the reference for all later ones; an empty list passes.
        if (i == 0) {
            first_site = site;
        } else if (site != first_site) {
            pz_errorf(errbuf, errsize,
                      "%s is a part of another wiki's export than %s (its siteinfo: %s; %s has "
                      "%s)",
                      path.c_str(), paths[0].c_str(), site.c_str(), paths[0].c_str(),
                      first_site.c_str());
            return -1;
        }
    }
    return 0;
}
