// The XML export reader: expat's callbacks keep a stack of the elements
// open, collect the character data of the few elements a history needs, and
// hand each revision to the store when its element closes.
#include "mw_xml_reader.h"

#include "mw_object_id.h"
#include "mw_resolve.h"
#include "mw_sha1.h"
#include "platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <expat.h>
#include <string_view>

namespace {

enum Elem : uint8_t {
    E_OTHER,
    E_MEDIAWIKI,
    E_SITEINFO,
    E_SITENAME,
    E_DBNAME,
    E_GENERATOR,
    E_NAMESPACES,
    E_NAMESPACE,
    E_PAGE,
    E_TITLE,
    E_NS,
    E_ID,
    E_REVISION,
    E_TIMESTAMP,
    E_CONTRIBUTOR,
    E_USERNAME,
    E_IP,
    E_COMMENT,
    E_MINOR,
    E_TEXT,
    E_SHA1,
    E_CONTENT,
    E_ROLE,
};

Elem classify(std::string_view n) {
    static constexpr std::pair<std::string_view, Elem> kNames[] = {
        {"mediawiki", E_MEDIAWIKI},
        {"siteinfo", E_SITEINFO},
        {"sitename", E_SITENAME},
        {"dbname", E_DBNAME},
        {"generator", E_GENERATOR},
        {"namespaces", E_NAMESPACES},
        {"namespace", E_NAMESPACE},
        {"page", E_PAGE},
        {"title", E_TITLE},
        {"ns", E_NS},
        {"id", E_ID},
        {"revision", E_REVISION},
        {"timestamp", E_TIMESTAMP},
        {"contributor", E_CONTRIBUTOR},
        {"username", E_USERNAME},
        {"ip", E_IP},
        {"comment", E_COMMENT},
        {"minor", E_MINOR},
        {"text", E_TEXT},
        {"sha1", E_SHA1},
        {"content", E_CONTENT},
        {"role", E_ROLE},
    };
    for (const auto &[name, elem] : kNames) {
        if (n == name) {
            return elem;
        }
    }
    return E_OTHER;
}

const char *attr(const XML_Char **atts, const char *name) {
    for (int i = 0; atts[i] != nullptr; i += 2) {
        if (strcmp(atts[i], name) == 0) {
            return atts[i + 1];
        }
    }
    return nullptr;
}

bool is_deleted(const XML_Char **atts) {
    const char *d = attr(atts, "deleted");
    return d != nullptr && strcmp(d, "deleted") == 0;
}

// Longest value kept of a field other than a text: far above any title,
// name or summary MediaWiki allows, and a bound on a hostile file.
constexpr size_t kFieldCap = 1 << 20;
// A text buffer larger than this is given back after its revision.
constexpr size_t kKeepTextCapacity = 16u << 20;

// The text being read. It grows by realloc, which moves a large block's
// pages instead of copying them, so a long text is held once and not, for
// a moment, twice as a string's growth would hold it.
class TextBuffer {
  public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer &) = delete;
    TextBuffer &operator=(const TextBuffer &) = delete;
    ~TextBuffer() { free(data_); }
    const char *data() const { return data_; }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }
    // Room for `n` bytes in all; false when memory runs out.
    bool reserve(size_t n) {
        if (n <= capacity_) {
            return true;
        }
        char *grown = static_cast<char *>(realloc(data_, n));
        if (grown == nullptr) {
            return false;
        }
        data_ = grown;
        capacity_ = n;
        return true;
    }
    // Appends, growing geometrically up to `cap` (the caller keeps the
    // size within it).
    bool append(const char *s, size_t n, size_t cap) {
        if (size_ + n > capacity_ &&
            !reserve(std::min(cap, std::max(size_ + n, capacity_ + capacity_ / 2 + 4096)))) {
            return false;
        }
        memcpy(data_ + size_, s, n);
        size_ += n;
        return true;
    }
    void release_if_larger(size_t keep) {
        if (capacity_ > keep) {
            free(data_);
            data_ = nullptr;
            size_ = capacity_ = 0;
        }
    }

  private:
    char *data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

struct Reader {
    XML_Parser parser = nullptr;
    ImportStore *store = nullptr;
    bool import = false;
    XmlDumpInfo *info = nullptr;
    std::string failure;  // our own reason for stopping the parser
    std::vector<Elem> stack;
    bool saw_root = false;

    std::string *collect = nullptr;  // field receiving character data
    bool collect_text = false;       // character data is the main text
    std::string field, ns_name, role;
    int32_t ns_key = 0;

    // The page being read.
    std::string title;
    bool page_has_ns = false;
    int32_t page_ns = 0;
    uint32_t page_id = 0, page_latest = 0;

    // The revision being read.
    uint32_t rev_id = 0;
    std::string timestamp, user, comment, rev_sha1, text_sha1;
    uint8_t deleted = 0;
    bool rev_contributor = false;  // inside this revision's own <contributor>
    bool text_read = false, other_slots = false;
    // The text waits in its buffer for the end of its revision, so that the
    // revision is in the store when the text arrives there: a writer then
    // knows at once whether a commit uses it, and need not keep a copy.
    bool text_pending = false;
    TextBuffer text;
    GitSha1 sha;
    uint64_t text_len = 0;
    int64_t text_bytes_attr = -1;

    void stop(std::string why) {
        if (failure.empty()) {
            failure = std::move(why);
        }
        XML_StopParser(parser, XML_FALSE);
    }
    Elem parent() const { return stack.size() >= 2 ? stack[stack.size() - 2] : E_OTHER; }

    void start(const char *name, const XML_Char **atts);
    void end();
    void start_text(const XML_Char **atts);
    void end_text();
    void end_revision();
    void end_page();
    void finish_cut();
};

void Reader::start(const char *name, const XML_Char **atts) {
    const Elem e = classify(name);
    if (stack.empty()) {
        if (e != E_MEDIAWIKI) {
            stop(std::string("Not a MediaWiki XML export: the document's root element is <") +
                 name + ">, not <mediawiki>");
            return;
        }
        saw_root = true;
        if (const char *v = attr(atts, "version")) {
            info->schema_version = v;
        } else if (const char *ns = attr(atts, "xmlns")) {
            const char *at = strstr(ns, "export-");
            info->schema_version = at != nullptr ? std::string(at + 7, strcspn(at + 7, "/")) : "";
        }
    }
    stack.push_back(e);
    const Elem p = parent();
    collect = nullptr;
    switch (e) {
    case E_SITENAME:
    case E_DBNAME:
    case E_GENERATOR:
        if (p == E_SITEINFO) {
            collect = e == E_SITENAME ? &info->sitename
                      : e == E_DBNAME ? &info->dbname
                                      : &info->generator;
            collect->clear();
        }
        break;
    case E_NAMESPACE:
        if (p == E_NAMESPACES) {
            const char *key = attr(atts, "key");
            ns_key = key != nullptr ? atoi(key) : 0;
            ns_name.clear();
            collect = &ns_name;
        }
        break;
    case E_PAGE:
        title.clear();
        page_has_ns = false;
        page_ns = 0;
        page_id = page_latest = 0;
        break;
    case E_TITLE:
    case E_NS:
    case E_ID:
    case E_TIMESTAMP:
    case E_SHA1:
    case E_ROLE:
        if ((p == E_PAGE && (e == E_TITLE || e == E_NS || e == E_ID)) ||
            (p == E_REVISION && (e == E_ID || e == E_TIMESTAMP || e == E_SHA1)) ||
            (p == E_CONTENT && e == E_ROLE)) {
            collect = e == E_TITLE ? &title : e == E_ROLE ? &role : &field;
            collect->clear();
        }
        break;
    case E_REVISION:
        if (p == E_PAGE) {
            rev_id = 0;
            timestamp.clear();
            user.clear();
            comment.clear();
            rev_sha1.clear();
            text_sha1.clear();
            deleted = 0;
            text_read = other_slots = text_pending = false;
        }
        break;
    case E_CONTRIBUTOR:
        rev_contributor = p == E_REVISION;
        if (rev_contributor && is_deleted(atts)) {
            deleted |= MW_DELETED_USER;
        }
        break;
    case E_USERNAME:
    case E_IP:
        if (p == E_CONTRIBUTOR && rev_contributor) {
            collect = &user;
            user.clear();
        }
        break;
    case E_COMMENT:
        if (p == E_REVISION) {
            if (is_deleted(atts)) {
                deleted |= MW_DELETED_COMMENT;
            }
            collect = &comment;
            comment.clear();
        }
        break;
    case E_CONTENT:
        if (p == E_REVISION) {
            role.clear();
        }
        break;
    case E_TEXT:
        if (p == E_REVISION || (p == E_CONTENT && role == "main")) {
            start_text(atts);
        } else if (p == E_CONTENT) {
            other_slots = true;
        }
        break;
    default:
        break;
    }
}

void Reader::start_text(const XML_Char **atts) {
    if (is_deleted(atts)) {
        deleted |= MW_DELETED_TEXT;
    }
    const char *bytes = attr(atts, "bytes");
    text_bytes_attr = bytes != nullptr ? strtoll(bytes, nullptr, 10) : -1;
    const char *sha1 = attr(atts, "sha1");
    text_sha1 = sha1 != nullptr ? sha1 : "";
    sha.reset();
    text_len = 0;
    text.clear();
    // The exporter's byte count saves the growth of a long text; a count
    // above the limit is not believed before the bytes come.
    if (import && (deleted & MW_DELETED_TEXT) == 0 && text_bytes_attr > 0 &&
        static_cast<uint64_t>(text_bytes_attr) <= store->max_text_length &&
        !text.reserve(static_cast<size_t>(text_bytes_attr))) {
        stop("Out of memory reading the text of revision " + std::to_string(rev_id));
        return;
    }
    collect_text = true;
}

void Reader::end_text() {
    collect_text = false;
    // MediaWiki writes a hidden text as an empty element that keeps the
    // size and digest; one that still holds bytes is read like any other.
    if (text_len == 0 && (deleted & MW_DELETED_TEXT) != 0) {
        info->withheld_texts++;
        if (import && mw_store_add_withheld_text(store, rev_id) != 0) {
            stop(store->failure[0] != '\0' ? store->failure : "The text store failed");
        }
        return;
    }
    if (text_len == 0 && text_bytes_attr > 0) {
        info->absent_texts++;  // a stub: the size without the text
        return;
    }
    text_read = true;
    text_pending = import;
    info->text_bytes += text_len;
}

void Reader::end_revision() {
    const std::string ts = mw_xml_timestamp(timestamp.c_str());
    info->revisions++;
    if (info->first_timestamp.empty() || ts < info->first_timestamp) {
        info->first_timestamp = ts;
    }
    if (ts > info->last_timestamp) {
        info->last_timestamp = ts;
    }
    info->hidden_texts += (deleted & MW_DELETED_TEXT) != 0;
    info->hidden_comments += (deleted & MW_DELETED_COMMENT) != 0;
    info->hidden_contributors += (deleted & MW_DELETED_USER) != 0;
    info->withheld_comments += (deleted & MW_DELETED_COMMENT) != 0 && comment.empty();
    info->withheld_contributors += (deleted & MW_DELETED_USER) != 0 && user.empty();
    // A slot's own digest is exact; the revision's is over all its slots.
    const std::string &expected = !text_sha1.empty() || other_slots ? text_sha1 : rev_sha1;
    if (text_read && !expected.empty()) {
        const GitObjectId digest = sha.final();
        info->sha1_checked++;
        if (mw_sha1_base36(digest.bytes) != expected && info->sha1_mismatches++ == 0) {
            info->first_mismatch_rev = rev_id;
        }
    }
    if (rev_id > page_latest) {
        page_latest = rev_id;
    }
    if (!import) {
        return;
    }
    if (mw_store_add_revision(store, rev_id, page_id, rev_id, ts.c_str(), user.c_str(),
                              comment.c_str(), user.empty() ? SOURCE_NONE : SOURCE_NAMED,
                              comment.empty() ? SOURCE_NONE : SOURCE_NAMED) != 0 ||
        store->failure[0] != '\0') {
        stop(store->failure[0] != '\0' ? store->failure : "The revision store failed");
        return;
    }
    RevisionDetails details;
    details.deleted = deleted;
    details.sha1 = rev_sha1.c_str();
    mw_store_set_revision_details(store, details);
    mw_store_count_rows(store, ROWS_REVISION, 1);
    mw_store_count_rows(store, ROWS_TEXT, text_read);
    if (text_pending) {
        text_pending = false;
        if (mw_store_add_text(store, rev_id, text.data(), text.size()) != 0) {
            stop(store->failure[0] != '\0' ? store->failure : "The text store failed");
        }
        text.release_if_larger(kKeepTextCapacity);
    }
}

// The export ended inside its root: the page being read keeps the
// revisions read whole, the revision being read is dropped.
void Reader::finish_cut() {
    info->cut = "the XML export ends before its </mediawiki>";
    const bool in_page = std::find(stack.begin(), stack.end(), E_PAGE) != stack.end();
    if (in_page && page_id != 0 && !title.empty()) {
        end_page();
    }
}

void Reader::end_page() {
    info->pages++;
    // Exports before schema 0.6 carry no <ns>: the title's prefix names it.
    const size_t colon = title.find(':');
    if (!page_has_ns && colon != std::string::npos) {
        for (const XmlNamespace &ns : info->namespaces) {
            if (ns.key != 0 && ns.name == std::string_view(title).substr(0, colon)) {
                page_ns = ns.key;
                break;
            }
        }
    }
    std::string_view bare = title;
    if (page_ns != 0) {
        bool stripped = false;
        for (const XmlNamespace &ns : info->namespaces) {
            if (ns.key == page_ns && !ns.name.empty() && bare.size() > ns.name.size() &&
                bare.starts_with(ns.name) && bare[ns.name.size()] == ':') {
                bare.remove_prefix(ns.name.size() + 1);
                stripped = true;
                break;
            }
        }
        // A prefix the site information does not list (a missing or partial
        // siteinfo): every title outside the main namespace has one.
        if (!stripped && colon != std::string::npos) {
            bare.remove_prefix(colon + 1);
        }
    }
    std::string stored(bare);
    for (char &c : stored) {
        c = c == ' ' ? '_' : c;
    }
    if (import) {
        if (mw_store_add_page(store, page_id, page_ns, stored.c_str(), page_latest) != 0) {
            stop(store->failure[0] != '\0' ? store->failure : "The page store failed");
            return;
        }
        mw_store_count_rows(store, ROWS_PAGE, 1);
    }
}

void Reader::end() {
    const Elem e = stack.back();
    const Elem p = parent();
    switch (e) {
    case E_NAMESPACE:
        if (p == E_NAMESPACES) {
            info->namespaces.push_back({ns_key, ns_name});
        }
        break;
    case E_NS:
        if (p == E_PAGE) {
            page_ns = atoi(field.c_str());
            page_has_ns = true;
        }
        break;
    case E_ID:
        if (p == E_PAGE) {
            page_id = static_cast<uint32_t>(strtoul(field.c_str(), nullptr, 10));
        } else if (p == E_REVISION) {
            rev_id = static_cast<uint32_t>(strtoul(field.c_str(), nullptr, 10));
        }
        break;
    case E_TIMESTAMP:
        if (p == E_REVISION) {
            timestamp = field;
        }
        break;
    case E_SHA1:
        if (p == E_REVISION) {
            rev_sha1 = field;
        }
        break;
    case E_CONTRIBUTOR:
        rev_contributor = false;
        break;
    case E_TEXT:
        if (collect_text) {
            end_text();
        }
        break;
    case E_REVISION:
        if (p == E_PAGE) {
            end_revision();
        }
        break;
    case E_PAGE:
        if (p == E_MEDIAWIKI) {
            end_page();
        }
        break;
    default:
        break;
    }
    collect = nullptr;
    stack.pop_back();
}

void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **atts) {
    static_cast<Reader *>(data)->start(name, atts);
}

void XMLCALL on_end(void *data, const XML_Char *) {
    static_cast<Reader *>(data)->end();
}

void XMLCALL on_chars(void *data, const XML_Char *s, int len) {
    auto *r = static_cast<Reader *>(data);
    const auto n = static_cast<size_t>(len);
    if (r->collect_text) {
        r->sha.update(s, n);
        r->text_len += n;
        if (!r->import) {
            return;
        }
        // Refused as soon as it passes the limit, before it is held whole.
        const uint64_t limit = r->store->max_text_length;
        if (r->text_len > limit) {
            mw_store_note_oversized_text(r->store, r->rev_id, r->text_len);
            r->collect_text = false;
            r->stop(r->store->failure);
        } else if (!r->text.append(s, n, static_cast<size_t>(limit))) {
            r->collect_text = false;
            r->stop("Out of memory reading the text of revision " + std::to_string(r->rev_id));
        }
    } else if (r->collect != nullptr && r->collect->size() + n <= kFieldCap) {
        r->collect->append(s, n);
    }
}

// A declaration is all that is looked at: without a handler for external
// references expat reads nothing of them, which keeps a document from
// reaching into the reader's file system or network.
void XMLCALL on_entity_decl(void *data, const XML_Char *name, int, const XML_Char *, int,
                            const XML_Char *, const XML_Char *system_id, const XML_Char *,
                            const XML_Char *) {
    auto *r = static_cast<Reader *>(data);
    if (system_id == nullptr) {
        return;
    }
    if (r->info->external_entities++ == 0) {
        r->info->first_external_entity = name;
        r->info->first_external_system = std::string(system_id).substr(0, 256);
    }
}

}  // namespace

std::string mw_xml_timestamp(const char *iso) {
    std::string out;
    for (int i = 0; iso[i] != '\0' && i < 20 && out.size() < 14; i++) {
        if (iso[i] >= '0' && iso[i] <= '9') {
            out.push_back(iso[i]);
        }
    }
    return out;
}

namespace {

// The errors expat gives at the end of the input when the document is
// well-formed so far and only its end is missing.
bool ends_unfinished(XML_Error code) {
    return code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
           code == XML_ERROR_PARTIAL_CHAR || code == XML_ERROR_UNCLOSED_CDATA_SECTION;
}

}  // namespace

int mw_xml_read(InputSource &in, ImportStore *store, int import_mode, XmlDumpInfo *info,
                char *errbuf, uint64_t errsize) {
    if (info == nullptr || (import_mode != 0 && store == nullptr)) {
        pz_errorf(errbuf, errsize, "Invalid arguments");
        return -1;
    }
    *info = XmlDumpInfo{};
    Reader r;
    r.store = store;
    r.import = import_mode != 0;
    r.info = info;
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"),
                                                                   XML_ParserFree);
    if (parser == nullptr) {
        pz_errorf(errbuf, errsize, "Out of memory creating the XML parser");
        return -1;
    }
    r.parser = parser.get();
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, on_start, on_end);
    XML_SetCharacterDataHandler(r.parser, on_chars);
    XML_SetEntityDeclHandler(r.parser, on_entity_decl);
    constexpr int kChunk = 1 << 20;
    for (;;) {
        void *buf = XML_GetBuffer(r.parser, kChunk);
        if (buf == nullptr) {
            pz_errorf(errbuf, errsize, "Out of memory reading the XML export");
            return -1;
        }
        const int64_t got = in.read(static_cast<unsigned char *>(buf), kChunk);
        if (got < 0) {
            pz_errorf(errbuf, errsize, "%s", in.error());
            return -1;
        }
        if (XML_ParseBuffer(r.parser, static_cast<int>(got), got == 0) != XML_STATUS_OK) {
            if (got == 0 && r.failure.empty() && r.saw_root &&
                ends_unfinished(XML_GetErrorCode(r.parser))) {
                r.finish_cut();
                break;
            }
            if (!r.failure.empty()) {
                pz_errorf(errbuf, errsize, "%s", r.failure.c_str());
            } else {
                pz_errorf(errbuf, errsize, "Malformed XML at line %lu, column %lu: %s",
                          static_cast<unsigned long>(XML_GetCurrentLineNumber(r.parser)),
                          static_cast<unsigned long>(XML_GetCurrentColumnNumber(r.parser)),
                          XML_ErrorString(XML_GetErrorCode(r.parser)));
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
    }
    if (!r.saw_root) {
        pz_errorf(errbuf, errsize, "Not a MediaWiki XML export: no <mediawiki> element");
        return -1;
    }
    return 0;
}
