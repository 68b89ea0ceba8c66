// The web user store's table database: named tables of rows with text and
// integer columns, saved as "key=value" lines.
#pragma once

#include <cstdint>

// Declares a store of named tables in which a cell is addressed by table name, column name and row
// number, under the handle that dbOpen returns. Callers register a table's layout with
// dbRegisterDBSchema, add or search for a row, and pass its number on to the read and write calls.
// dbZero, dbLoad and dbSave take the handle alone and no table name.
enum { T_INT = 0, T_STRING = 1 };

// Table layer result codes.
enum {
    // Zero is success and failures are negative, so dbAddRow or dbSearchStr can return a row
    // number or an error in one int.
    DB_OK = 0,
    DB_ERR_GENERAL = -1,
    DB_ERR_COL_NOT_FOUND = -2,
    DB_ERR_ROW_NOT_FOUND = -4,
    DB_ERR_ROW_DELETED = -5,
    DB_ERR_TABLE_NOT_FOUND = -6,
    DB_ERR_TABLE_DELETED = -7,
    DB_ERR_BAD_FORMAT = -8,
};

#define DB_CASE_INSENSITIVE 1

// columnNames and columnTypes run in parallel with nColumns entries; the struct holds bare
// pointers, so the arrays must outlive its use.
struct dbTable_t {
    const char *name;
    int nColumns;
    const char *const *columnNames;
    const int *columnTypes;
};

int dbOpen(const char *databasename, const char *filename, int (*gettime)(int did), int flags);
void dbClose(int did);
int dbRegisterDBSchema(const dbTable_t *schema);
void dbZero(int did);
int dbGetTableId(int did, const char *tname);
const char *dbGetTableName(int did, int tid);
int dbSearchStr(int did, const char *table, const char *column, const char *value, int flags);
int dbAddRow(int did, const char *table);
int dbDeleteRow(int did, const char *table, int row);
int dbSetTableNrow(int did, const char *table, int nNewRows);
int dbGetTableNrow(int did, const char *table);
int dbReadInt(int did, const char *table, const char *column, int row, int *returnValue);
int dbReadStr(int did, const char *table, const char *column, int row, char **returnValue);
int dbWriteInt(int did, const char *table, const char *column, int row, int value);
int dbWriteStr(int did, const char *table, const char *column, int row, const char *value);
int dbSave(int did, const char *filename, int flags);
int dbLoad(int did, const char *filename, int flags);
// Loads "key=value" lines from memory (dbLoad's parser).
int dbLoadText(int did, const char *text, long len);

void basicSetProductDir(const char *proddir);
const char *basicGetProductDir();
