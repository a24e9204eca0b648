// The SQL dump reader: the statement loop, CREATE TABLE, INSERT INTO, the
// table prefix policy and the MediaWiki version.
#include "mw_sql_reader.h"

#include "platform.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

// Decides which known table a statement's table name stands for, following
// the dump's table prefix. A dump that turns out to hold its tables under
// another name than the one read first loses the rows read so far.
TableKind resolve_table(SqlReader &r, const char *name) {
    uint64_t prefix_len = 0;
    const TableKind kind = sql_table_classify(name, &prefix_len);
    if (kind == TABLE_NONE) {
        return TABLE_NONE;
    }
    if (prefix_len == 0) {
        if (r.prefix_state == PREFIX_ADOPTED) {
            mw_store_reset_rows(r.store);
            r.ten_value_revisions.clear();
        }
        r.prefix_state = PREFIX_NONE;
        return kind;
    }
    if (prefix_len >= sizeof r.table_prefix) {
        return TABLE_NONE;
    }
    switch (r.prefix_state) {
    case PREFIX_UNKNOWN:
        memcpy(r.table_prefix, name, prefix_len);
        r.table_prefix[prefix_len] = '\0';
        r.prefix_state = PREFIX_ADOPTED;
        return kind;
    case PREFIX_ADOPTED:
        if (strlen(r.table_prefix) == prefix_len &&
            strncasecmp(r.table_prefix, name, prefix_len) == 0) {
            return kind;
        }
        mw_store_reset_rows(r.store);
        r.ten_value_revisions.clear();
        r.prefix_state = PREFIX_CONFLICT;
        return TABLE_NONE;
    default:
        return TABLE_NONE;
    }
}

// Stores the text after `marker` in `field`, passing over leading spaces.
// The text after `marker` in a comment line, as `format` shapes it, without
// its line end and (with trim_blanks) trailing blanks, kept as `field`.
void copy_after_marker(ImportStore *store, const char *line, const char *marker, StoreMeta field,
                       const char *format, bool trim_blanks = false) {
    const char *hit = strstr(line, marker);
    if (hit == nullptr) {
        return;
    }
    const char *value = hit + strlen(marker);
    while (*value == ' ') {
        value++;
    }
    char text[256];
    snprintf(text, sizeof text, format, value);
    for (size_t n = strlen(text);
         n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' ||
                   (trim_blanks && (text[n - 1] == ' ' || text[n - 1] == '\t')));
         n--) {
        text[n - 1] = '\0';
    }
    mw_store_set_meta(store, field, text);
}

bool is_key_word(const char *word) {
    static const char *const kWords[] = {"PRIMARY", "KEY",      "INDEX", "CONSTRAINT",
                                         "UNIQUE",  "FULLTEXT", "CHECK"};
    for (const char *w : kWords) {
        if (strcasecmp(word, w) == 0) {
            return true;
        }
    }
    return false;
}

// Reads one definition of a table body: records its first word as a
// column unless it begins a key, then passes over the rest of it.
void read_definition(SqlReader &r, const char *table, bool known, int32_t &depth) {
    DumpStream *s = r.s;
    char word[128];
    if (read_ident(s, word, sizeof word) == 0 && !is_key_word(word) && depth == 1) {
        r.schemas.add_column(table, word, !known);
    }
    while (!s->eof) {
        const int c = stream_peek_char(s);
        if (c < 0 || (c == ')' && depth == 1)) {
            return;
        }
        stream_next_char(s);
        if (c == ',' && depth == 1) {
            return;
        }
        if (c == '(') {
            depth++;
        } else if (c == ')') {
            depth--;
        } else if (is_quote(c)) {
            skip_quoted(s, c, false);
        }
    }
}

void read_column_list(SqlReader &r, const char *table, bool known) {
    DumpStream *s = r.s;
    stream_next_char(s);  // '('
    char word[128];
    while (!s->eof) {
        if (read_ident(s, word, 128) == 0 && known) {
            r.schemas.add_column(table, word);
        }
        stream_skip_ws(s);
        const int c = stream_peek_char(s);
        if (c < 0) {
            return;
        }
        if (c == ')') {
            stream_next_char(s);
            return;
        }
        if (c == ',' || !(is_ident_byte(c) || c == '`' || c == '"')) {
            stream_next_char(s);
        }
    }
}

void note_cut(SqlReader &r, const std::string &why) {
    if (r.end != nullptr && r.end->cut.empty()) {
        r.end->cut = why;
    }
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Finds the session variables a versioned comment saves ("SET
// @OLD_X=@@X, X=0") or restores ("SET X=@OLD_X").
void note_session_marks(SqlEndMarks &marks, std::string_view text) {
    for (size_t at = text.find("@OLD_"); at != std::string_view::npos;
         at = text.find("@OLD_", at + 1)) {
        size_t end = at + 5;
        while (end < text.size() && is_ident_byte(static_cast<unsigned char>(text[end]))) {
            end++;
        }
        const std::string name = upper(text.substr(at + 5, end - at - 5));
        while (end < text.size() && text[end] == ' ') {
            end++;
        }
        const bool saved = end < text.size() && text[end] == '=';
        std::vector<std::string> &list = saved ? marks.saved : marks.restored;
        if (!name.empty() && std::find(list.begin(), list.end(), name) == list.end()) {
            list.push_back(name);
        }
    }
}

// Whether a mysqldump banner opens the dump: "-- MySQL dump 10.19 ...".
bool is_dump_banner(const char *line) {
    while (*line == ' ') {
        line++;
    }
    return strncmp(line, "MySQL dump", 10) == 0 || strncmp(line, "MariaDB dump", 12) == 0;
}

// What the end marks say once the input has ended.
void settle_end(SqlReader &r) {
    if (r.end == nullptr) {
        return;
    }
    const SqlEndMarks &m = r.marks;
    for (const std::string &name : m.saved) {
        if (std::find(m.restored.begin(), m.restored.end(), name) == m.restored.end()) {
            note_cut(r, "it does not restore the session variable " + name +
                            " its head saved, as its writer does last");
            break;
        }
    }
    if (m.transaction && !m.committed) {
        note_cut(r, "its START TRANSACTION has no COMMIT");
    }
    if (m.banner && !m.completed) {
        note_cut(r, "it has no \"-- Dump completed\" line");
    }
    r.end->marked = r.end->cut.empty() && (!m.saved.empty() || m.committed || m.completed);
}

// A text the store's sink needs none of is passed over undecoded: with a
// mirror's texts that is nearly all of a dump's bytes.
struct UnneededText {
    ImportStore *store;
    int64_t location = -1;

    static bool needed(const SqlValue &id, void *context) {
        auto *self = static_cast<UnneededText *>(context);
        self->location =
            id.is_null ? -1 : mw_store_unneeded_text_location(self->store, sql_ident(id.data));
        return self->location < 0;
    }
};

void read_tuples(SqlReader &r, TableKind kind, const char *table) {
    DumpStream *s = r.s;
    const bool keep = r.import_mode != 0;
    TupleBuffers b;
    if (!b.allocate()) {
        if (keep) {
            mw_store_note_failure(r.store, "Out of memory while reading the dump");
        }
        skip_to_semicolon(s);
        return;
    }
    ColumnCache cache;
    const SqlRow row_base{r.store, &r.schemas,           table,  b.values,
                          0,       r.schemas.has(table), &cache, &r.ten_value_revisions};
    UnneededText unneeded{r.store};
    TupleSkip skip;
    const bool may_skip = keep && kind == TABLE_TEXT && r.store->text_sink != nullptr;
    if (may_skip) {
        skip.after = row_base.col("old_id", 0);
        skip.skip = row_base.col("old_text", 1);
        skip.needed = &UnneededText::needed;
        skip.context = &unneeded;
    }
    while (!s->eof) {
        stream_skip_ws(s);
        int c = stream_peek_char(s);
        if (c < 0) {
            return;
        }
        stream_next_char(s);
        if (c == ';') {
            return;
        }
        if (c != '(') {
            continue;
        }
        bool lost = false;
        SqlRow row = row_base;
        row.count = sql_read_tuple(s, b, keep, &lost, may_skip ? &skip : nullptr);
        if (s->eof && r.end != nullptr) {
            // The input ended inside the row: its last value may be cut
            // short, so the row is not what the database held.
            note_cut(r, std::string("it ends inside a row of table ") + table);
            return;
        }
        if (may_skip && skip.skipped) {
            row.unread_location = unneeded.location;
        }
        if (lost) {
            mw_store_note_failure(r.store, "Out of memory while reading the dump");
        }
        sql_table_take_row(kind, row, keep);
        stream_skip_ws(s);
        c = stream_peek_char(s);
        if (c == ',' || c == ';') {
            stream_next_char(s);
            if (c == ';') {
                return;
            }
        }
    }
}

// Reads the statement after a CREATE or INSERT keyword when its second
// keyword is `expected`, and passes over any other statement.
void read_statement(SqlReader &r, const char *expected, void (*parse)(SqlReader &)) {
    char second[64];
    if (read_ident(r.s, second, sizeof second) != 0) {
        return;
    }
    if (strcasecmp(second, expected) == 0) {
        parse(r);
    } else {
        skip_to_semicolon(r.s);
    }
}

// INSERT [LOW_PRIORITY | DELAYED | HIGH_PRIORITY] [IGNORE] INTO and
// REPLACE [LOW_PRIORITY | DELAYED] INTO: what a row does to an earlier row
// with its id is MySQL's rule for the statement (RowMode).
void read_insertion(SqlReader &r, uint8_t mode) {
    char word[64];
    while (read_ident(r.s, word, sizeof word) == 0) {
        if (strcasecmp(word, "INTO") == 0) {
            r.row_mode = mode;
            parse_insert_into(r);
            r.row_mode = ROWS_PLAIN;
            return;
        }
        if (strcasecmp(word, "IGNORE") == 0 && mode == ROWS_PLAIN) {
            mode = ROWS_IGNORE;
        } else if (strcasecmp(word, "LOW_PRIORITY") != 0 && strcasecmp(word, "DELAYED") != 0 &&
                   strcasecmp(word, "HIGH_PRIORITY") != 0) {
            break;
        }
    }
    skip_to_semicolon(r.s);
}

// DROP TABLE [IF EXISTS] a, b: loading the dump into a database starts
// those tables afresh, and so does the reader, so that a dump given twice
// is one dump.
void read_drop_table(SqlReader &r) {
    char word[64];
    if (read_ident(r.s, word, sizeof word) != 0 || strcasecmp(word, "TABLE") != 0) {
        skip_to_semicolon(r.s);
        return;
    }
    while (read_ident(r.s, word, sizeof word) == 0) {
        if (strcasecmp(word, "IF") == 0 || strcasecmp(word, "EXISTS") == 0 ||
            strcasecmp(word, "TEMPORARY") == 0) {
            continue;
        }
        const TableKind kind = resolve_table(r, word);
        if (kind != TABLE_NONE && r.import_mode == 1) {
            mw_store_reset_list(r.store, sql_table_list(kind));
        }
        stream_skip_ws(r.s);
        if (stream_peek_char(r.s) != ',') {
            break;
        }
        stream_next_char(r.s);
    }
    skip_to_semicolon(r.s);
}
}  // namespace

void run_statement_loop(SqlReader &r) {
    DumpStream *s = r.s;
    char line[512];
    char first[64];
    while (true) {
        stream_skip_ws(s);
        int c = stream_peek_char(s);
        if (c < 0) {
            return;
        }
        if (c == '-') {
            stream_next_char(s);
            if (stream_peek_char(s) == '-') {
                stream_next_char(s);
                read_line(s, line, sizeof line);
                check_comment_hints(r.store, line);
                r.marks.banner |= is_dump_banner(line);
                r.marks.completed |= strstr(line, "Dump completed") != nullptr;
            }
            continue;
        }
        if (c == '#') {
            read_line(s, nullptr, 0);
            continue;
        }
        if (c == '/') {
            stream_next_char(s);
            if (stream_peek_char(s) == '*') {
                stream_next_char(s);
                if (!skip_block_comment(s, line, sizeof line)) {
                    note_cut(r, "it ends inside a comment");
                }
                note_session_marks(r.marks, line);
                continue;
            }
        }
        if (read_ident(s, first, sizeof first) != 0) {
            stream_next_char(s);
            continue;
        }
        if (strcasecmp(first, "CREATE") == 0) {
            read_statement(r, "TABLE", parse_create_table);
        } else if (strcasecmp(first, "INSERT") == 0) {
            read_insertion(r, ROWS_PLAIN);
        } else if (strcasecmp(first, "REPLACE") == 0) {
            read_insertion(r, ROWS_REPLACE);
        } else if (strcasecmp(first, "DROP") == 0) {
            read_drop_table(r);
        } else {
            if (strcasecmp(first, "START") == 0) {
                r.marks.transaction = true;
                r.marks.committed = false;
            } else if (strcasecmp(first, "COMMIT") == 0) {
                r.marks.committed = r.marks.transaction;
            }
            skip_to_semicolon(s);
        }
        if (s->eof) {
            // Every statement ends with its ';', which leaves the input
            // unfinished; only a missing one leaves it at its end.
            note_cut(r, std::string("it ends inside a statement (") + first + " ...)");
        }
    }
}

namespace {

// Without a version comment, the schema tells: slot rows or a
// rev_comment_id column appear from MediaWiki 1.31 on.
void settle_mediawiki_version(const SqlReader &r) {
    ImportStore *store = r.store;
    if (store->mediawiki_version[0] != '\0') {
        return;
    }
    char revision[128];
    snprintf(revision, sizeof revision, "%s%s",
             r.prefix_state == PREFIX_ADOPTED ? r.table_prefix : "", "revision");
    const char *version = "unknown";
    if (store->slots_rows != 0 || r.schemas.find_column(revision, "rev_comment_id") >= 0) {
        version = "MediaWiki 1.31+";
    } else if (store->revision_rows != 0) {
        version = "MediaWiki 1.19-1.30";
    }
    mw_store_set_meta(store, META_MEDIAWIKI_VERSION, version);
}

}  // namespace

void check_comment_hints(ImportStore *store, const char *line) {
    if (store == nullptr || line == nullptr) {
        return;
    }
    copy_after_marker(store, line, "Dump completed on", META_DUMP_TIMESTAMP, "%s");
    copy_after_marker(store, line, "Server version", META_GENERATOR, "MySQL %s");
    // Only the header's: "-- Current Database: `x`" follows --databases.
    if (strncmp(line, " Host:", 6) == 0) {
        copy_after_marker(store, line, "Database:", META_WIKI_DATABASE, "%s", true);
    }
    if (const char *hit = strstr(line, "MediaWiki")) {
        char version[64];
        pz_strlcpy(version, hit, sizeof version);
        for (size_t n = strlen(version);
             n > 0 && (version[n - 1] == '\r' || version[n - 1] == '\n' || version[n - 1] == ' ');
             n--) {
            version[n - 1] = '\0';
        }
        mw_store_set_meta(store, META_MEDIAWIKI_VERSION, version);
    }
}

void parse_create_table(SqlReader &r) {
    DumpStream *s = r.s;
    char word[128];
    if (read_ident(s, word, sizeof word) != 0) {
        return;
    }
    if (strcasecmp(word, "IF") == 0) {
        for (int i = 0; i < 3; i++) {
            read_ident(s, word, sizeof word);
        }
    }
    char table[64];
    pz_strlcpy(table, word, sizeof table);
    const bool known = sql_table_classify(table, nullptr) != TABLE_NONE;
    resolve_table(r, table);
    stream_skip_ws(s);
    if (stream_peek_char(s) != '(') {
        skip_to_semicolon(s);
        return;
    }
    stream_next_char(s);
    int32_t depth = 1;
    while (!s->eof && depth > 0) {
        stream_skip_ws(s);
        const int c = stream_peek_char(s);
        if (c < 0) {
            break;
        }
        if (c == ')') {
            stream_next_char(s);
            if (--depth == 0) {
                break;
            }
        } else if (c == '(') {
            stream_next_char(s);
            depth++;
        } else if (c == '\'') {
            stream_next_char(s);
            skip_quoted(s, c, false);
        } else if (c == '`' || c == '"' || is_alpha(c)) {
            // A definition begins here: with --compatible=ansi its column
            // name is in double quotes, elsewhere in backquotes or bare.
            read_definition(r, table, known, depth);
        } else {
            stream_next_char(s);
        }
    }
    skip_to_semicolon(s);
}

void parse_insert_into(SqlReader &r) {
    DumpStream *s = r.s;
    char table[64];
    if (read_ident(s, table, sizeof table) != 0) {
        return;
    }
    const TableKind kind = resolve_table(r, table);
    const bool known = kind != TABLE_NONE;
    stream_skip_ws(s);
    if (stream_peek_char(s) == '(') {
        read_column_list(r, table, known);
    }
    if (!known) {
        skip_to_semicolon(s);
        return;
    }
    char keyword[128];
    if (read_ident(s, keyword, 32) != 0) {
        return;
    }
    if (strcasecmp(keyword, "VALUES") != 0 && strcasecmp(keyword, "VALUE") != 0) {
        skip_to_semicolon(s);
        return;
    }
    const bool marked = r.row_mode != ROWS_PLAIN && r.import_mode == 1;
    if (marked) {
        mw_store_begin_rows(r.store, r.row_mode);
    }
    read_tuples(r, kind, table);
    if (marked) {
        mw_store_end_rows(r.store);
    }
}

int mw_sql_read(InputSource &source, const char *name, uint64_t stored_size, ImportStore *store,
                int import_mode, char *errbuf, uint64_t errsize, DumpEnd *end) {
    auto stream = std::make_unique<DumpStream>();
    stream->stop_when_set = import_mode == 1 ? store->failure : nullptr;
    stream_open(stream.get(), &source);
    SqlReader reader;
    reader.s = stream.get();
    reader.store = store;
    reader.import_mode = import_mode;
    reader.end = end;
    if (end != nullptr) {
        *end = DumpEnd{};
    }
    run_statement_loop(reader);
    // A pipe has no size to measure: its size is the bytes read from it.
    mw_store_set_file_size(store, stored_size > 0 ? stored_size : source.raw_bytes());
    if (stream->read_error) {
        if (source.error()[0] != '\0') {
            pz_errorf(errbuf, errsize, "%s", source.error());
        } else {
            pz_errorf(errbuf, errsize, "Failed to read SQL file: %s", name);
        }
        return -1;
    }
    sql_tables_settle(store, reader.ten_value_revisions);
    settle_mediawiki_version(reader);
    settle_end(reader);
    if (end != nullptr && source.error()[0] != '\0') {
        // A source that ends with a reason to tell (a broken compressed
        // stream read up to its break) ended early: that is the cut.
        end->cut = source.error();
        end->marked = false;
    }
    return 0;
}

namespace {

// What the C interface says of an input it does not read.
const char *not_read(InputFormat format) {
    switch (format) {
    case INPUT_BZIP2:
        return "bzip2-compressed; the library reads plain and gzip-compressed dumps (the quarn "
               "tool reads bzip2)";
    case INPUT_XZ:
        return "xz-compressed; the library reads plain and gzip-compressed dumps (the quarn tool "
               "reads xz)";
    case INPUT_ZSTD:
        return "zstd-compressed; the library reads plain and gzip-compressed dumps (the quarn "
               "tool reads zstd)";
    case INPUT_7Z:
        return "a 7-Zip archive; the library reads plain and gzip-compressed dumps (the quarn "
               "tool reads 7-Zip archives)";
    case INPUT_ZIP:
        return "a zip archive; the library reads plain and gzip-compressed dumps (the quarn tool "
               "reads zip archives)";
    default:
        return nullptr;
    }
}

}  // namespace

std::unique_ptr<InputSource> mw_sql_open(const char *path, InputInfo *info, char *errbuf,
                                         uint64_t errsize) {
    // "-" is a file name here, not standard input.
    const std::string name = strcmp(path, "-") == 0 ? "./-" : path;
    std::unique_ptr<InputSource> in =
        mw_input_open(name.c_str(), INPUT_PLAIN | INPUT_GZIP, info, errbuf, errsize);
    if (in == nullptr) {
        if (!info->opened) {
            pz_errorf(errbuf, errsize, "Failed to open SQL file: %s", path);
        } else if (const char *why = (info->format & (INPUT_PLAIN | INPUT_GZIP)) == 0
                                         ? not_read(info->format)
                                         : nullptr) {
            pz_errorf(errbuf, errsize, "%s: %s", path, why);
        }
        return nullptr;
    }
    if (info->content == CONTENT_XML_EXPORT) {
        pz_errorf(errbuf, errsize,
                  "%s: a MediaWiki XML export, not a database dump (the quarn tool reads XML "
                  "exports)",
                  path);
        return nullptr;
    }
    return in;
}

int mw_lexer_parse(const char *path, ImportStore *store, int import_mode, char *errbuf,
                   uint64_t errsize) {
    if (path == nullptr || store == nullptr) {
        pz_errorf(errbuf, errsize, "Invalid arguments");
        return -1;
    }
    InputInfo info{};
    std::unique_ptr<InputSource> in = mw_sql_open(path, &info, errbuf, errsize);
    if (in == nullptr) {
        return -1;
    }
    return mw_sql_read(*in, path, info.file_size, store, import_mode, errbuf, errsize);
}
