// Table database of the web user store.
#include "webs/emfdb.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "webkit/uemf.h"

namespace
{

// The column's type decides which member counts. str is heap memory owned by the cell, null until
// first written. A Cell has no destructor, so whoever drops one must free str first.
struct Cell {
    int num = 0;
    char *str = nullptr;
};

// A row is null once deleted; later rows keep their numbers.
struct Table {
    std::string name;
    // columns and types run in parallel, and every row has one cell per column, so an index from
    // Column fits all three.
    std::vector<std::string> columns;
    std::vector<int> types;
    std::vector<std::vector<Cell> *> rows;
};

// Owns the tables. A table's position here is the id that dbGetTableId returns, and it holds until
// dbOpen empties the list.
std::vector<Table *> gTables;
std::string gProductDir; // empty: not set
const char *const kDefaultDir = ".";

Table *Find(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (Table *t : gTables)
        if (t->name == name)
            return t;
    return nullptr;
}

int Column(const Table *t, const char *column)
{
    for (size_t i = 0; column && i < t->columns.size(); ++i)
        if (t->columns[i] == column)
            return static_cast<int>(i);
    return -1;
}

// Frees the texts before the vector, which would not release them itself. Null is accepted because
// deleted rows stay in the list as null.
void FreeRow(std::vector<Cell> *row)
{
    if (row == nullptr)
        return;
    for (Cell &c : *row)
        std::free(c.str);
    delete row;
}

// Drops the rows but keeps the name and columns, so the table can be filled again from row 0
// without registering it anew.
void EmptyTable(Table *t)
{
    for (auto *r : t->rows)
        FreeRow(r);
    t->rows.clear();
}

// The row's cell of a column, or a table layer error.
int Cell_(const char *table, const char *column, int row, Cell **out, bool wantText, bool write)
{
    Table *t = Find(table);
    if (t == nullptr)
        return DB_ERR_TABLE_NOT_FOUND;
    int c = Column(t, column);
    if (c < 0)
        return DB_ERR_COL_NOT_FOUND;
    // The range is tested before the slot is looked at, and a deleted row gets its own error so
    // callers stepping over row numbers can tell a gap from the end.
    if (row < 0 || row >= static_cast<int>(t->rows.size()))
        return DB_ERR_ROW_NOT_FOUND;
    if (t->rows[row] == nullptr)
        return DB_ERR_ROW_DELETED;
    // Only text access is checked here; dbWriteInt checks for T_INT itself. The pointer handed out
    // leads into the row and dies with it.
    if (wantText && t->types[c] != T_STRING)
        return DB_ERR_BAD_FORMAT;
    (void)write;
    *out = &(*t->rows[row])[c];
    return DB_OK;
}

std::string Dir()
{
    return gProductDir.empty() ? kDefaultDir : gProductDir;
}

} // namespace

// Ignores its arguments and resets everything: rows, tables and product directory. Schemas and the
// directory therefore have to be set after this call, not before.
int dbOpen(const char *, const char *, int (*)(int), int)
{
    for (Table *t : gTables) {
        EmptyTable(t);
        delete t;
    }
    gTables.clear();
    gProductDir.clear();
    return 0;
}

// Shares the reset of dbOpen, so pointers obtained from dbReadStr or dbGetTableName are dead
// afterwards.
void dbClose(int did)
{
    dbOpen(nullptr, nullptr, nullptr, did);
}

// Names and types are copied, so the schema need not outlive the call. A name already registered
// is refused, since Find would only ever reach the first table.
int dbRegisterDBSchema(const dbTable_t *schema)
{
    if (schema == nullptr || schema->name == nullptr || Find(schema->name))
        return -1;
    Table *t = new Table;
    t->name = schema->name;
    for (int i = 0; i < schema->nColumns; ++i) {
        t->columns.emplace_back(schema->columnNames[i]);
        t->types.push_back(schema->columnTypes[i]);
    }
    gTables.push_back(t);
    return 0;
}

void dbZero(int)
{
    for (Table *t : gTables)
        EmptyTable(t);
}

int dbGetTableId(int, const char *tname)
{
    for (size_t i = 0; i < gTables.size(); ++i)
        if (tname && gTables[i]->name == tname)
            return static_cast<int>(i);
    return -1;
}

const char *dbGetTableName(int, int tid)
{
    return tid >= 0 && tid < static_cast<int>(gTables.size()) ? gTables[tid]->name.c_str() : nullptr;
}

// Gives the lowest matching row number. No match, a null value and a column that isn't text all
// give -1.
int dbSearchStr(int, const char *table, const char *column, const char *value, int flags)
{
    Table *t = Find(table);
    if (t == nullptr)
        return DB_ERR_TABLE_NOT_FOUND;
    int c = Column(t, column);
    if (c < 0) {
        trace(3, "DB: Unable to find column <%s> in table <%s>\n", column ? column : "", table);
        return DB_ERR_COL_NOT_FOUND;
    }
    if (value == nullptr || t->types[c] != T_STRING)
        return -1;
    for (size_t r = 0; r < t->rows.size(); ++r) {
        // Deleted rows and cells never written are skipped, so a search for "" finds only cells
        // that were explicitly set to empty text.
        const char *s = t->rows[r] ? (*t->rows[r])[c].str : nullptr;
        if (s && ((flags & DB_CASE_INSENSITIVE) ? strcasecmp(s, value) == 0 : std::strcmp(s, value) == 0))
            return static_cast<int>(r);
    }
    return -1;
}

int dbAddRow(int, const char *table)
{
    Table *t = Find(table);
    if (t == nullptr)
        return DB_ERR_TABLE_NOT_FOUND;
    // The lowest deleted slot is reused before the table grows: with rows 0 to 2 and row 1
    // deleted, the next calls return 1 and then 3. New cells start as 0 and null.
    for (size_t r = 0; r < t->rows.size(); ++r)
        if (t->rows[r] == nullptr) {
            t->rows[r] = new std::vector<Cell>(t->columns.size());
            return static_cast<int>(r);
        }
    t->rows.push_back(new std::vector<Cell>(t->columns.size()));
    return static_cast<int>(t->rows.size() - 1);
}

int dbDeleteRow(int, const char *table, int row)
{
    Table *t = Find(table);
    if (t == nullptr)
        return DB_ERR_TABLE_NOT_FOUND;
    if (row < 0 || row >= static_cast<int>(t->rows.size())) {
        trace(3, "DB: Unable to delete row <%d> from table <%s>\n", row, table);
        return -1;
    }
    // The slot stays in the list as null, which keeps later row numbers valid. Deleting the same
    // row twice is harmless and returns 0 again.
    FreeRow(t->rows[row]);
    t->rows[row] = nullptr;
    return 0;
}

// Only grows the table: asked for 5 with 2 slots present it adds 3 blank rows, asked for 1 it
// changes nothing. Deleted slots count as present and are not refilled.
int dbSetTableNrow(int did, const char *table, int nNewRows)
{
    Table *t = Find(table);
    if (t == nullptr)
        return DB_ERR_TABLE_NOT_FOUND;
    while (static_cast<int>(t->rows.size()) < nNewRows)
        t->rows.push_back(new std::vector<Cell>(t->columns.size()));
    (void)did;
    return 0;
}

// Counts deleted slots too, so this is the upper bound for row numbers rather than the number of
// live rows.
int dbGetTableNrow(int, const char *table)
{
    Table *t = Find(table);
    return t ? static_cast<int>(t->rows.size()) : DB_ERR_TABLE_NOT_FOUND;
}

int dbReadInt(int, const char *table, const char *column, int row, int *returnValue)
{
    Cell *c;
    int rc = Cell_(table, column, row, &c, false, false);
    if (rc == DB_OK && returnValue)
        *returnValue = c->num;
    return rc;
}

// Hands out the stored pointer, not a copy. The caller must not free it, and it lasts until the
// cell is rewritten or its row removed. DB_OK with a null pointer means the cell was never
// written.
int dbReadStr(int, const char *table, const char *column, int row, char **returnValue)
{
    Cell *c;
    int rc = Cell_(table, column, row, &c, true, false);
    if (rc == DB_OK && returnValue)
        *returnValue = c->str;
    return rc;
}

int dbWriteInt(int, const char *table, const char *column, int row, int value)
{
    Cell *c;
    Table *t = Find(table);
    int rc = Cell_(table, column, row, &c, false, true);
    if (rc != DB_OK)
        return rc;
    // Cell_ has succeeded by now, so t is not null and Column finds an index.
    if (t->types[Column(t, column)] != T_INT)
        return DB_ERR_BAD_FORMAT;
    c->num = value;
    return DB_OK;
}

int dbWriteStr(int, const char *table, const char *column, int row, const char *value)
{
    Cell *c;
    int rc = Cell_(table, column, row, &c, true, true);
    if (rc != DB_OK)
        return rc;
    // The copy is made before the old text is freed: value may be the very pointer dbReadStr
    // returned for this cell, and a failed allocation leaves the old text in place. Null is stored
    // as "".
    char *copy = strdup(value ? value : "");
    if (copy == nullptr)
        return DB_ERR_GENERAL;
    std::free(c->str);
    c->str = copy;
    return DB_OK;
}

int dbSave(int, const char *filename, int)
{
    // Everything goes to a temporary file first, so a failed write returns before the target is
    // touched.
    std::string dir = Dir(), tmp = dir + "/data.tmp";
    // The file holds the scrambled passwords: only the owner reads it.
    int fd = ::open(tmp.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) {
        trace(1, "WARNING: Failed to open file %s\n", tmp.c_str());
        return -1;
    }
    ::fchmod(fd, 0600);
    auto put = [&](const char *key, const std::string &value) {
        std::string line = std::string(key) + "=" + value + "\n";
        // An overlong line is cut to 4095 bytes plus the newline, so it still ends as one record
        // and cannot run into the next.
        if (line.size() > 4096)
            line = line.substr(0, 4095) + "\n";
        return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    };
    for (Table *t : gTables) {
        bool ok = put("TABLE", t->name);
        for (size_t r = 0; ok && r < t->rows.size(); ++r) {
            const auto *row = t->rows[r];
            // A row is saved only if its first column is text and not empty. A table whose first
            // column is a number leaves just its TABLE line.
            if (row == nullptr || t->types[0] != T_STRING || (*row)[0].str == nullptr || !*(*row)[0].str)
                continue;
            ok = put("ROW", std::to_string(r));
            for (size_t c = 0; ok && c < t->columns.size(); ++c)
                ok = put(t->columns[c].c_str(), t->types[c] == T_STRING
                                                    ? std::string((*row)[c].str ? (*row)[c].str : "")
                                                    : std::to_string((*row)[c].num));
        }
        if (!ok) {
            trace(1, "WARNING: Failed to write to file %s\n", tmp.c_str());
            ::close(fd);
            return -1;
        }
    }
    ::close(fd);
    std::string target = dir + "/" + (filename ? filename : "");
    ::unlink(target.c_str());
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        trace(1, "WARNING: Failed to rename %s to %s\n", tmp.c_str(), target.c_str());
        return -1;
    }
    return 0;
}

// Reads what dbSave writes: a TABLE line selects the table, a ROW line adds a row, and the lines
// after it fill that row's columns. Tables must be registered first, and rows are added to those
// already there.
int dbLoadText(int, const char *text, long len)
{
    Table *t = nullptr;
    int row = -1;
    long pos = 0;
    while (pos < len) {
        const char *nl = static_cast<const char *>(std::memchr(text + pos, '\n', len - pos));
        long end = nl ? nl - text : len;
        std::string line(text + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Splits at the first '=', so a value may contain more of them: "key=a=b" gives "a=b".
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            trace(8, "DB: Failed to crack line %s\n", line.c_str());
            continue;
        }
        auto lstrip = [](std::string s) {
            size_t i = 0;
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
                ++i;
            return s.substr(i);
        };
        std::string key = lstrip(line.substr(0, eq)), value = lstrip(line.substr(eq + 1));
        if (key == "TABLE") {
            // An unknown name leaves t null, which skips its rows up to the next TABLE line.
            // Resetting row keeps column lines from landing in a row of the previous table.
            t = Find(value.c_str());
            row = -1;
        } else if (key == "ROW") {
            row = t ? dbAddRow(0, t->name.c_str()) : -1;
            // dbAddRow fills the first empty slot: a loaded store is renumbered in file order.
        } else if (t && row >= 0) {
            // Columns the schema doesn't have are passed over, so the rest of the row still loads.
            int c = Column(t, key.c_str());
            if (c < 0)
                continue;
            if (t->types[c] == T_STRING)
                dbWriteStr(0, t->name.c_str(), key.c_str(), row, value.c_str());
            else
                dbWriteInt(0, t->name.c_str(), key.c_str(), row, std::atoi(value.c_str()));
        }
    }
    return 0;
}

int dbLoad(int did, const char *filename, int)
{
    std::string path = Dir() + "/" + (filename ? filename : "");
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        trace(3, "DB: Failed to stat persistent data file.\n");
        return -1;
    }
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        trace(3, "DB: No persistent data file present.\n");
        return -1;
    }
    if (st.st_size <= 0) {
        trace(3, "DB: Persistent data file is empty.\n");
        ::close(fd);
        return -1;
    }
    std::vector<char> buf(static_cast<size_t>(st.st_size));
    ssize_t n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
    // A short read fails here, before any table has been changed.
    if (n != static_cast<ssize_t>(buf.size())) {
        trace(3, "DB: Persistent data read failed.\n");
        return -1;
    }
    return dbLoadText(did, buf.data(), static_cast<long>(buf.size()));
}

void basicSetProductDir(const char *proddir)
{
    gProductDir = proddir ? proddir : "";
    // Paths are joined with "/", so a trailing one is dropped: "/data/" becomes "/data".
    if (!gProductDir.empty() && gProductDir.back() == '/')
        gProductDir.pop_back();
}

// The pointer may lead into gProductDir, so it is good only until the directory is set again or
// dbOpen clears it.
const char *basicGetProductDir()
{
    return gProductDir.empty() ? kDefaultDir : gProductDir.c_str();
}
