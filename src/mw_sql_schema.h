// The SQL reader's column registry: the columns a dump declares for each
// table, by CREATE TABLE or an INSERT's column list, in order, so that a
// tuple's values are found by name. It lives with the reader for one dump;
// nothing after the reading needs it. Table and column names compare in
// ASCII case only, as MySQL's do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int MW_MAX_OTHER_TABLES = 16;  // tables outside the known ones
constexpr int MW_MAX_SCHEMAS = 48;       // room for the known ones, prefixed or not
constexpr int MW_MAX_COLUMNS = 64;

struct TableSchema {
    char name[64];
    bool other;  // outside the tables the readers know: counts toward MW_MAX_OTHER_TABLES
    int32_t column_count;
    char columns[MW_MAX_COLUMNS][64];
};

class SqlSchemas {
  public:
    // Records `column` as the next column of `table`, registering the table
    // under the case it is first given in. Returns its position, or -1 when
    // an argument is null or the registry is full: MW_MAX_SCHEMAS tables,
    // MW_MAX_COLUMNS columns each, of which tables marked `other_table`
    // (outside the ones the reader knows) share MW_MAX_OTHER_TABLES.
    int add_column(const char *table, const char *column, bool other_table = false);
    // Position of the first recorded `column` of `table`, or -1.
    int find_column(const char *table, const char *column) const;
    // True when `table` has at least one recorded column.
    bool has(const char *table) const;

    int count() const { return static_cast<int>(tables_.size()); }
    const TableSchema &table(int i) const { return tables_[static_cast<size_t>(i)]; }

  private:
    const TableSchema *find(const char *table) const;
    std::vector<TableSchema> tables_;
};
