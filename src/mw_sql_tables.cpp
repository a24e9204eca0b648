// The tables the SQL reader reads and how their rows map into the store.
#include "mw_sql_tables.h"

#include "platform.h"

#include <cstring>
#include <strings.h>

namespace {

// Layouts by position hold for dumps written with --no-create-info and no
// column lists; the MediaWiki versions they come from are named per table.

// page (every version): page_id, page_namespace, page_title first; page_latest
// moves with the columns before it: 8 in the ten to twelve values of
// 1.19-1.30, 9 in the thirteen or more of later versions.
void map_page(const SqlRow &r) {
    const int latest_pos = r.count <= 9 ? 0 : r.count <= 12 ? 8 : 9;
    const int ns_pos = r.col("page_namespace", 1);
    mw_store_add_page(r.store, r.ident(r.col("page_id", 0)),
                      r.usable(ns_pos) ? sql_signed(r.values[ns_pos].data) : 0,
                      r.text(r.col("page_title", 2), ""),
                      r.ident(r.col("page_latest", latest_pos)));
}

// Where the revision's author came from: a name found by name wins over the
// newer schema's actor links; an id or a position is used only without one.
// A position counts only when the dump declared no columns at all, since it
// would otherwise be whatever unrelated column sits there.
uint8_t revision_user_source(const SqlRow &r) {
    int pos = r.find("rev_user_text");
    ValueSource source = SOURCE_NAMED;
    if (pos < 0 && (pos = r.find("rev_user")) >= 0) {
        source = SOURCE_USER_ID;
    } else if (pos < 0) {
        pos = r.count >= 6 ? 5 : -1;
        source = r.named ? SOURCE_NONE : SOURCE_POSITION;
    }
    const char *user = r.text(pos, nullptr);
    return user != nullptr && user[0] != '\0' ? source : SOURCE_NONE;
}

// revision, 1.19-1.30: rev_id, rev_page, rev_text_id, rev_comment, rev_user,
// rev_user_text, rev_timestamp, rev_minor_edit, rev_deleted, ...; 1.35+ (ten
// values): rev_id, rev_page, rev_comment_id, rev_actor, rev_timestamp,
// rev_minor_edit, rev_deleted, rev_len, rev_parent_id, rev_sha1.
void map_revision(const SqlRow &r) {
    const int id_pos = r.col("rev_id", 0);
    const uint32_t rev_id = r.ident(id_pos);
    int text_pos = r.find("rev_text_id");
    if (text_pos < 0) {
        text_pos = r.find("rev_comment_id") == 2 ? id_pos : 2;
    }
    const uint32_t text_id = r.usable(text_pos) ? r.ident(text_pos) : rev_id;
    const int ts_pos = r.col("rev_timestamp", r.count <= 6 ? 2 : r.count <= 11 ? 4 : 6);
    int user_pos = r.find("rev_user_text");
    if (user_pos < 0) {
        user_pos = r.col("rev_user", r.count >= 6 ? 5 : -1);
    }
    const int comment_pos = r.col("rev_comment", r.count >= 4 ? 3 : -1);
    const char *comment = r.text(comment_pos, nullptr);
    uint8_t comment_source = SOURCE_NONE;
    if (comment != nullptr && comment[0] != '\0') {
        comment_source = r.find("rev_comment") >= 0 ? SOURCE_NAMED
                         : r.named                  ? SOURCE_NONE
                                                    : SOURCE_POSITION;
    }
    if (mw_store_add_revision(r.store, rev_id, r.ident(r.col("rev_page", 1)), text_id,
                              r.text(ts_pos, ""), r.text(user_pos, nullptr),
                              r.text(comment_pos, ""), revision_user_source(r),
                              comment_source) != 0) {
        return;
    }
    const bool newer_layout = !r.named && r.count == 10;
    const int deleted_pos = r.col("rev_deleted", r.named        ? -1
                                                 : newer_layout ? 6
                                                 : r.count > 8  ? 8
                                                                : -1);
    RevisionDetails details;
    details.actor_id = r.ident(r.col("rev_actor", newer_layout ? 3 : -1));
    details.comment_id = r.ident(r.col("rev_comment_id", newer_layout ? 2 : -1));
    details.deleted = static_cast<uint8_t>(r.ident(deleted_pos) & 0xff);
    // 1.19-1.30 positional: rev_sha1 follows rev_parent_id, as the twelfth value.
    details.sha1 = r.text(r.col("rev_sha1", newer_layout                ? 9
                                            : !r.named && r.count >= 12 ? 11
                                                                        : -1),
                          "");
    mw_store_set_revision_details(r.store, details);
    if (newer_layout && r.ten_value_revisions != nullptr) {
        r.ten_value_revisions->push_back(r.store->revision_count - 1);
    }
}

// text (every version): old_id, old_text, old_flags.
void map_text(const SqlRow &r) {
    const int pos = r.col("old_text", 1);
    int flags_pos = r.find("old_flags");
    if (flags_pos < 0 && !r.named) {
        flags_pos = 2;
    }
    const uint32_t id = r.ident(r.col("old_id", 0));
    if (r.unread_location >= 0) {
        mw_store_add_unread_text(r.store, id, r.unread_location, r.text(flags_pos, nullptr));
        return;
    }
    const char *data = r.usable(pos) ? r.values[pos].data : "";
    const uint64_t length = r.usable(pos) ? r.values[pos].length : 0;
    mw_store_add_text_flagged(r.store, id, data, length, r.text(flags_pos, nullptr));
}

// slots (1.31+): slot_revision_id, slot_role_id, slot_content_id, slot_origin;
// two values are read as revision and content.
void map_slot(const SqlRow &r) {
    mw_store_add_slot(r.store, r.ident(r.col("slot_revision_id", 0)),
                      r.ident(r.col("slot_content_id", r.count <= 2 ? 1 : 2)));
}

// categorylinks (every version): cl_from, cl_to, ...
void map_categorylink(const SqlRow &r) {
    mw_store_add_categorylink(r.store, r.ident(r.col("cl_from", 0)), r.text(r.col("cl_to", 1), ""));
}

// content (1.31+): content_id, content_size, content_sha1, content_model,
// content_address.
void map_content(const SqlRow &r) {
    mw_store_add_content(r.store, r.ident(r.col("content_id", 0)),
                         r.text(r.col("content_address", 4), ""));
}

// actor (1.31+): actor_id, actor_user, actor_name.
void map_actor(const SqlRow &r) {
    mw_store_add_actor(r.store, r.ident(r.col("actor_id", 0)), r.text(r.col("actor_name", 2), ""));
}

// comment (1.30+): comment_id, comment_hash, comment_text, comment_data.
void map_comment(const SqlRow &r) {
    mw_store_add_comment(r.store, r.ident(r.col("comment_id", 0)),
                         r.text(r.col("comment_text", 2), ""));
}

// revision_comment_temp (1.30-1.36): revcomment_rev, revcomment_comment_id.
void map_revision_comment_link(const SqlRow &r) {
    mw_store_add_revision_comment_link(r.store, r.ident(r.col("revcomment_rev", 0)),
                                       r.ident(r.col("revcomment_comment_id", 1)));
}

// revision_actor_temp (1.31-1.37): revactor_rev, revactor_actor, ...
void map_revision_actor_link(const SqlRow &r) {
    mw_store_add_revision_actor_link(r.store, r.ident(r.col("revactor_rev", 0)),
                                     r.ident(r.col("revactor_actor", 1)));
}

// logging (every version): log_id, log_type, log_action, log_timestamp, then
// in 1.35+ (eleven values) log_actor, log_namespace, log_title, log_page,
// log_comment_id, log_params, log_deleted; in 1.19-1.30 (twelve) log_user,
// log_user_text, log_namespace, log_title, log_page, log_comment,
// log_params, log_deleted. Only page moves and deletions are kept: a
// mirror dates and signs its move and delete commits by them.
void map_logging(const SqlRow &r) {
    const char *type = r.text(r.col("log_type", 1), "");
    const char *action = r.text(r.col("log_action", 2), "");
    LogRecord log;
    if (strcmp(type, "move") == 0 &&
        (strcmp(action, "move") == 0 || strcmp(action, "move_redir") == 0)) {
        log.kind = LOG_MOVE;
    } else if (strcmp(type, "delete") == 0 &&
               (strcmp(action, "delete") == 0 || strcmp(action, "delete_redir") == 0)) {
        log.kind = LOG_DELETE;
    } else {
        return;
    }
    const bool newer = !r.named && r.count == 11;
    const bool older = !r.named && r.count == 12;
    const int at = newer ? 5 : older ? 6 : -1;  // log_namespace's position
    pz_strlcpy(log.timestamp, r.text(r.col("log_timestamp", r.named ? -1 : 3), ""),
               sizeof log.timestamp);
    const int ns_pos = r.col("log_namespace", at);
    log.page_namespace = r.usable(ns_pos) ? sql_signed(r.values[ns_pos].data) : 0;
    log.title = r.text(r.col("log_title", at < 0 ? -1 : at + 1), "");
    log.page_id = r.ident(r.col("log_page", at < 0 ? -1 : at + 2));
    log.actor_id = r.ident(r.col("log_actor", newer ? 4 : -1));
    log.user = r.text(r.col("log_user_text", older ? 5 : -1), "");
    log.comment_id = r.ident(r.col("log_comment_id", newer ? 8 : -1));
    log.comment = r.text(r.col("log_comment", older ? 9 : -1), "");
    log.deleted = static_cast<uint8_t>(r.ident(r.col("log_deleted", newer ? 10 : older ? 11 : -1)));
    mw_store_add_log(r.store, log);
}

}  // namespace

const SqlTable kSqlTables[TABLE_KIND_COUNT] = {
    {"page", ROWS_PAGE, map_page},
    {"revision", ROWS_REVISION, map_revision},
    {"text", ROWS_TEXT, map_text},
    {"slots", ROWS_SLOTS, map_slot},
    {"categorylinks", ROWS_CATEGORYLINKS, map_categorylink},
    {"content", ROWS_CONTENT, map_content},
    {"actor", ROWS_NOT_COUNTED, map_actor},
    {"comment", ROWS_NOT_COUNTED, map_comment},
    {"revision_comment_temp", ROWS_NOT_COUNTED, map_revision_comment_link},
    {"revision_actor_temp", ROWS_NOT_COUNTED, map_revision_actor_link},
    {"logging", ROWS_NOT_COUNTED, map_logging},
};

int ColumnCache::find(const SqlSchemas *schemas, const char *table, const char *column) {
    for (int i = 0; i < used; i++) {
        if (names[i] == column) {
            return positions[i];
        }
    }
    const int pos = schemas->find_column(table, column);
    if (used < 24) {
        names[used] = column;
        positions[used++] = pos;
    }
    return pos;
}

TableKind sql_table_classify(const char *name, uint64_t *prefix_len) {
    if (prefix_len != nullptr) {
        *prefix_len = 0;
    }
    if (name == nullptr) {
        return TABLE_NONE;
    }
    const size_t len = strlen(name);
    TableKind best = TABLE_NONE;
    size_t best_len = 0;
    for (int k = 0; k < TABLE_KIND_COUNT; k++) {
        const size_t n = strlen(kSqlTables[k].name);
        if (len < n || strcasecmp(name + len - n, kSqlTables[k].name) != 0) {
            continue;
        }
        if (len == n) {
            return static_cast<TableKind>(k);
        }
        if (n > best_len) {
            best = static_cast<TableKind>(k);
            best_len = n;
        }
    }
    if (best != TABLE_NONE && prefix_len != nullptr) {
        *prefix_len = len - best_len;
    }
    return best;
}

StoreList sql_table_list(TableKind kind) {
    switch (kind) {
    case TABLE_PAGE:
        return LIST_PAGES;
    case TABLE_REVISION:
        return LIST_REVISIONS;
    case TABLE_TEXT:
        return LIST_TEXTS;
    case TABLE_SLOTS:
        return LIST_SLOTS;
    case TABLE_CATEGORYLINKS:
        return LIST_CATEGORYLINKS;
    case TABLE_CONTENT:
        return LIST_CONTENTS;
    case TABLE_ACTOR:
        return LIST_ACTORS;
    case TABLE_COMMENT:
        return LIST_COMMENTS;
    case TABLE_REVISION_COMMENT_TEMP:
        return LIST_REV_COMMENT_LINKS;
    case TABLE_REVISION_ACTOR_TEMP:
        return LIST_REV_ACTOR_LINKS;
    default:
        return LIST_LOGS;
    }
}

void sql_table_take_row(TableKind kind, const SqlRow &row, bool store_rows) {
    const SqlTable &table = kSqlTables[kind];
    if (table.rows != ROWS_NOT_COUNTED) {
        mw_store_count_rows(row.store, table.rows, 1);
    }
    if (store_rows) {
        table.map(row);
    }
}

void sql_tables_settle(ImportStore *store, const std::vector<uint64_t> &ten_value_revisions) {
    if (store->slots_rows == 0) {
        return;
    }
    for (const uint64_t i : ten_value_revisions) {
        const RevisionRecord &rev = store->revisions[i];
        const uint8_t none = SOURCE_NONE;
        mw_store_revise_revision(store, i, rev.rev_id,
                                 rev.user_source == SOURCE_POSITION ? none : rev.user_source,
                                 rev.comment_source == SOURCE_POSITION ? none : rev.comment_source);
    }
}
