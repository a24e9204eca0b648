/*
 * Turns table and column names into tuple positions by linear search over fixed-size records. A
 * column's position is the order in which add_column received it, and records are never removed or
 * reordered, so positions stay valid as more columns arrive.
 */
#include "mw_sql_schema.h"

#include "platform.h"

#include <strings.h>

const TableSchema *SqlSchemas::find(const char *table) const {
    for (const TableSchema &schema : tables_) {
        if (strcasecmp(schema.name, table) == 0) {
            return &schema;
        }
    }
    return nullptr;
}

int SqlSchemas::add_column(const char *table, const char *column, bool other_table) {
    if (table == nullptr || column == nullptr) {
        return -1;
    }
    // The cast is sound because this member is not const and owns the record.
    auto *schema = const_cast<TableSchema *>(find(table));
    if (schema == nullptr) {
        int others = 0;
        for (const TableSchema &s : tables_) {
            others += s.other ? 1 : 0;
        }
        // Real dumps declare dozens of tables before the MediaWiki ones, so
        // only tables outside the known set share the limit of sixteen.
        if (count() >= MW_MAX_SCHEMAS || (other_table && others >= MW_MAX_OTHER_TABLES)) {
            return -1;
        }
        // Growing the vector may move the records, so pointers and references taken earlier must
        // not be used afterwards.
        schema = &tables_.emplace_back();
        pz_strlcpy(schema->name, table, sizeof schema->name);
        schema->other = other_table;
        schema->column_count = 0;
    }
    if (schema->column_count >= MW_MAX_COLUMNS) {
        return -1;
    }
    pz_strlcpy(schema->columns[schema->column_count], column, sizeof schema->columns[0]);
    // Returns the count before the increment: the first column gets 0, the second 1. Repeated
    // names are appended too, and find_column then reports the earliest.
    return schema->column_count++;
}

int SqlSchemas::find_column(const char *table, const char *column) const {
    if (table == nullptr || column == nullptr) {
        return -1;
    }
    const TableSchema *schema = find(table);
    if (schema == nullptr) {
        return -1;
    }
    for (int32_t i = 0; i < schema->column_count; i++) {
        if (strcasecmp(schema->columns[i], column) == 0) {
            return i;
        }
    }
    return -1;
}

bool SqlSchemas::has(const char *table) const {
    const TableSchema *schema = table != nullptr ? find(table) : nullptr;
    return schema != nullptr && schema->column_count > 0;
}
