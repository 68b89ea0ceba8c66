// The web user store: users, groups and access limits over the table
// database, with scrambled passwords.
#include "webs/um.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "webkit/uemf.h"
#include "webs/emfdb.h"
#include "webs/webs_settings.h"

namespace
{

// Keeps users, groups and access limits as rows of three tables under one handle, with a row found
// by its `name` column. The public calls that touch the tables take umMutex and go through the
// small helpers below or straight to the table layer. umOpen must come first, since it sets the
// handle and registers the tables; umRestore or umRestoreText then replaces the content and
// umCommit saves it. An access question goes from the user to its group, then to the nearest limit
// at or above the URL.
const char UM_USER_TABLENAME[] = "users";
const char UM_GROUP_TABLENAME[] = "groups";
const char UM_ACCESS_TABLENAME[] = "access";
const char UM_NAME[] = "name";
const char UM_PASS[] = "password";
const char UM_GROUP[] = "group";
const char UM_PROT[] = "prot";
const char UM_DISABLE[] = "disable";
const char UM_PRIVILEGE[] = "priv";
const char UM_METHOD[] = "method";
const char UM_SECURE[] = "secure";

// Names and types match by position, so a new column needs an entry in both arrays and a higher
// count in the table entry below.
const char *const kUserCols[] = {UM_NAME, UM_PASS, UM_GROUP, UM_PROT, UM_DISABLE};
const int kUserTypes[] = {T_STRING, T_STRING, T_STRING, T_INT, T_INT};
const char *const kGroupCols[] = {UM_NAME, UM_PRIVILEGE, UM_METHOD, UM_PROT, UM_DISABLE};
const int kGroupTypes[] = {T_STRING, T_INT, T_INT, T_INT, T_INT};
const char *const kAccessCols[] = {UM_NAME, UM_METHOD, UM_SECURE, UM_GROUP};
const int kAccessTypes[] = {T_STRING, T_INT, T_INT, T_STRING};
const dbTable_t kUserTable = {UM_USER_TABLENAME, 5, kUserCols, kUserTypes};
const dbTable_t kGroupTable = {UM_GROUP_TABLENAME, 5, kGroupCols, kGroupTypes};
const dbTable_t kAccessTable = {UM_ACCESS_TABLENAME, 4, kAccessCols, kAccessTypes};

// The store's lock: the web thread reads the users while the configuration
// store sets a password from its own thread. Recursive, as the store's calls
// call each other; taken by nobody who then waits for the global lock.
std::recursive_mutex umMutex;
using UmGuard = std::lock_guard<std::recursive_mutex>;

// Holds -1 while the store is closed.
int didUM = -1;
// Opens not yet matched by a close; only the first open and the last close act on the database.
int umOpenCount;
// The file umCommit and umRestore use when given null; a name passed to either one replaces it for
// both.
std::string saveFilename;

// The add-user form compares these values as bare numbers, because this enum is private to the
// file, so renumbering them would change the messages it shows.
enum {
    UM_OK = 0,
    UM_ERR_GENERAL = -1,
    UM_ERR_NOT_FOUND = -2,
    UM_ERR_PROTECTED = -3,
    UM_ERR_DUPLICATE = -4,
    UM_ERR_IN_USE = -5,
    UM_ERR_BAD_NAME = -6,
    UM_ERR_BAD_PASSWORD = -7,
};

int Row(const char *table, const char *name)
{
    // The flags of 0 leave out DB_CASE_INSENSITIVE. A null name gives -1, which the helpers below
    // treat like an unknown one.
    return name ? dbSearchStr(didUM, table, UM_NAME, name, 0) : -1;
}

// `missing` is the answer both for an unknown name and for a failed read. The getters pick it to
// suit, such as 1 for `disable`, so that an unreadable flag counts as disabled.
int ReadInt(const char *table, const char *name, const char *column, int missing)
{
    int row = Row(table, name), v = 0;
    if (row < 0 || dbReadInt(didUM, table, column, row, &v) != 0)
        return missing;
    return v;
}

// The result mixes two sets of codes: -2 is UM_ERR_NOT_FOUND when the name has no row, but the
// same number is DB_ERR_COL_NOT_FOUND in the table layer. Callers can rely on zero against
// non-zero.
int WriteInt(const char *table, const char *name, const char *column, int value)
{
    int row = Row(table, name);
    if (row < 0)
        return UM_ERR_NOT_FOUND;
    return dbWriteInt(didUM, table, column, row, value);
}

// The pointer is passed on as dbReadStr gave it, with no copy made here, and the callers in this
// file do not free it.
char *ReadStr(const char *table, const char *name, const char *column)
{
    int row = Row(table, name);
    char *s = nullptr;
    if (row < 0 || dbReadStr(didUM, table, column, row, &s) != 0)
        return nullptr;
    return s;
}

int WriteStr(const char *table, const char *name, const char *column, const char *value)
{
    int row = Row(table, name);
    if (row < 0)
        return UM_ERR_NOT_FOUND;
    return dbWriteStr(didUM, table, column, row, value);
}

int DeleteNamed(const char *table, const char *name)
{
    int row = Row(table, name);
    if (row < 0)
        return UM_ERR_NOT_FOUND;
    return dbDeleteRow(didUM, table, row);
}

char *FirstRowData(const char *table, const char *column)
{
    // No row count is used: deleted and empty rows are passed over, and the loop depends on
    // dbReadStr giving some other error past the last row, which ends it with null.
    for (int row = 0;; ++row) {
        char *s = nullptr;
        int rc = dbReadStr(didUM, table, column, row, &s);
        if (rc == DB_ERR_ROW_DELETED || (rc == 0 && (s == nullptr || *s == '\0')))
            continue;
        return rc == 0 ? s : nullptr;
    }
}

// Finds its place again by value, as no cursor is kept, so names must be unique. With rows a, b, a
// the walk would go from b to the second a, take row 0 as its place and return b again without
// end.
char *NextRowData(const char *table, const char *column, const char *last)
{
    if (last == nullptr)
        return nullptr;
    int n = dbGetTableNrow(didUM, table), row = 0;
    for (; row < n; ++row) {
        char *s = nullptr;
        if (dbReadStr(didUM, table, column, row, &s) == 0 && s && std::strcmp(s, last) == 0)
            break;
    }
    // If `last` is no longer in the table, row equals n here and the walk ends with null. A caller
    // that deletes while walking must therefore fetch the next name first.
    for (++row; row < n; ++row) {
        char *s = nullptr;
        if (dbReadStr(didUM, table, column, row, &s) == 0 && s && *s && std::strcmp(s, last) != 0)
            return s;
    }
    return nullptr;
}

bool IsWs(char c)
{
    // Shared by the name check and the scrambling, which must agree on what white space is for a
    // checked password to be restored.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Scrambled(const char *text)
{
    // Null becomes an empty string. Working in the string's own buffer is possible because
    // scrambling keeps the length.
    std::string s = text ? text : "";
    umEncryptString(s.data());
    return s;
}

// A loaded file may name a user, group or limit twice; the store keeps the
// first, as its add calls would (the name lists would cycle otherwise).
void DropDuplicateNames()
{
    for (const char *table : {UM_USER_TABLENAME, UM_GROUP_TABLENAME, UM_ACCESS_TABLENAME}) {
        int n = dbGetTableNrow(didUM, table);
        // The count is read once, so the loop relies on dbDeleteRow leaving later rows at their
        // numbers.
        for (int row = 0; row < n; ++row) {
            char *name = nullptr;
            if (dbReadStr(didUM, table, UM_NAME, row, &name) != 0 || name == nullptr || *name == '\0')
                continue;
            int first = dbSearchStr(didUM, table, UM_NAME, name, 0);
            // The search is expected to give the lowest matching row: with names a, b, a, row 0
            // finds itself and stays, while row 2 finds row 0 and is deleted.
            if (first >= 0 && first != row)
                dbDeleteRow(didUM, table, row);
        }
    }
}

} // namespace

int umRestoreText(const char *text, long len)
{
    UmGuard g(umMutex);
    // Zeroing first makes the text replace the store instead of adding to it. Duplicates are
    // dropped whatever the parser returned, and its result is what the caller gets.
    dbZero(didUM);
    int rc = dbLoadText(didUM, text, len);
    DropDuplicateNames();
    return rc;
}

// XORs the text in place with the repeating mask and returns its length, or 0 for null. The same
// call scrambles and restores: a character is kept when the XOR would give zero, which would cut
// the string short, or white space. With a mask character 'a' (0x61), 'B' (0x42) becomes '#'
// (0x23) and back again, while 'A' (0x41) would become a space and so stays in both passes. Text
// that itself holds white space may not come back, since the second pass refuses to produce it.
int umEncryptString(char *textString)
{
    if (textString == nullptr)
        return 0;
    const char *mask = kUmPasswordMask;
    int n = 0;
    for (char *p = textString; *p; ++p, ++n) {
        if (*mask == '\0')
            mask = kUmPasswordMask;
        char x = static_cast<char>(*p ^ *mask);
        if (*p != *mask && !IsWs(x))
            *p = x;
        // The mask advances even where the character was kept, so both passes pair a character
        // with the same mask position.
        ++mask;
    }
    return n;
}

int umOpen(void)
{
    UmGuard g(umMutex);
    // Later opens only raise the count and share the handle, so each needs its own umClose.
    if (umOpenCount++ > 0)
        return didUM;
    didUM = dbOpen(UM_USER_TABLENAME, nullptr, nullptr, 0);
    dbRegisterDBSchema(&kUserTable);
    dbRegisterDBSchema(&kGroupTable);
    dbRegisterDBSchema(&kAccessTable);
    saveFilename = "umconfig.txt";
    return didUM;
}

void umClose(void)
{
    UmGuard g(umMutex);
    // The first test keeps a surplus close from taking the count below zero, which would make the
    // next umOpen misjudge whether it is the first.
    if (umOpenCount <= 0 || --umOpenCount > 0)
        return;
    dbClose(didUM);
    didUM = -1;
    saveFilename.clear();
}

int umCommit(char *filename)
{
    UmGuard g(umMutex);
    if (filename)
        saveFilename = filename;
    trace(3, "UM: Writing User Configuration to file <%s>\n", saveFilename.c_str());
    return dbSave(didUM, saveFilename.c_str(), 0);
}

int umRestore(char *filename)
{
    UmGuard g(umMutex);
    if (filename)
        saveFilename = filename;
    trace(3, "UM: Loading User Configuration from file <%s>\n", saveFilename.c_str());
    // The old content is gone before the file is read and is not put back if the load fails.
    dbZero(didUM);
    int rc = dbLoad(didUM, saveFilename.c_str(), 0);
    DropDuplicateNames();
    return rc;
}

bool_t umCheckName(char *name)
{
    // Null and empty names fail here, so callers may pass either without a check of their own.
    if (name == nullptr || *name == '\0')
        return 0;
    for (char *p = name; *p; ++p)
        if (IsWs(*p))
            return 0;
    return 1;
}

int umAddUser(char *user, char *pass, char *group, bool_t prot, bool_t disabled)
{
    UmGuard g(umMutex);
    trace(3, "UM: Adding User <%s>\n", user ? user : "");
    // All checks come before dbAddRow, so a refused user leaves no row behind. A null user is not
    // found here and is then refused as a bad name; a null group counts as not found.
    if (umUserExists(user))
        return UM_ERR_DUPLICATE;
    if (!umCheckName(user))
        return UM_ERR_BAD_NAME;
    if (!umCheckName(pass))
        return UM_ERR_BAD_PASSWORD;
    if (!umGroupExists(group))
        return UM_ERR_NOT_FOUND;
    int row = dbAddRow(didUM, UM_USER_TABLENAME);
    if (row < 0)
        return UM_ERR_GENERAL;
    if (dbWriteStr(didUM, UM_USER_TABLENAME, UM_NAME, row, user) != 0)
        return UM_ERR_GENERAL;
    // The password is stored only in scrambled form; umGetUserPassword undoes it with the same
    // function.
    std::string s = Scrambled(pass);
    dbWriteStr(didUM, UM_USER_TABLENAME, UM_PASS, row, s.c_str());
    dbWriteStr(didUM, UM_USER_TABLENAME, UM_GROUP, row, group);
    dbWriteInt(didUM, UM_USER_TABLENAME, UM_PROT, row, prot);
    dbWriteInt(didUM, UM_USER_TABLENAME, UM_DISABLE, row, disabled);
    return UM_OK;
}

int umDeleteUser(char *user)
{
    UmGuard g(umMutex);
    trace(3, "UM: Deleting User <%s>\n", user ? user : "");
    // An unknown user reads as unprotected, so it passes this test and DeleteNamed reports
    // UM_ERR_NOT_FOUND.
    if (umGetUserProtected(user))
        return UM_ERR_PROTECTED;
    return DeleteNamed(UM_USER_TABLENAME, user);
}

char *umGetFirstUser(void)
{
    UmGuard g(umMutex);
    return FirstRowData(UM_USER_TABLENAME, UM_NAME);
}
char *umGetNextUser(char *last)
{
    UmGuard g(umMutex);
    return NextRowData(UM_USER_TABLENAME, UM_NAME, last);
}
bool_t umUserExists(char *user)
{
    UmGuard g(umMutex);
    return Row(UM_USER_TABLENAME, user) >= 0;
}

// Unlike the other user getters, this returns a malloc'd copy, because the text must be
// unscrambled without touching the stored one. The caller frees it; null means the user or its
// password could not be read.
char *umGetUserPassword(char *user)
{
    UmGuard g(umMutex);
    char *stored = ReadStr(UM_USER_TABLENAME, user, UM_PASS);
    if (stored == nullptr)
        return nullptr;
    char *copy = strdup(stored);
    if (copy)
        umEncryptString(copy);
    return copy;
}

int umSetUserPassword(char *user, char *pass)
{
    UmGuard g(umMutex);
    trace(3, "UM: Attempting to change the password for user <%s>\n", user ? user : "");
    int row = Row(UM_USER_TABLENAME, user);
    if (row < 0)
        return UM_ERR_NOT_FOUND;
    std::string s = Scrambled(pass);
    return dbWriteStr(didUM, UM_USER_TABLENAME, UM_PASS, row, s.c_str());
}

char *umGetUserGroup(char *user)
{
    UmGuard g(umMutex);
    return ReadStr(UM_USER_TABLENAME, user, UM_GROUP);
}
int umSetUserGroup(char *user, char *group)
{
    UmGuard g(umMutex);
    return WriteStr(UM_USER_TABLENAME, user, UM_GROUP, group);
}
// The table stores the opposite flag, `disable`, so the value is inverted here and in
// umSetUserEnabled.
bool_t umGetUserEnabled(char *user)
{
    UmGuard g(umMutex);
    return umUserExists(user) && !ReadInt(UM_USER_TABLENAME, user, UM_DISABLE, 1);
}
int umSetUserEnabled(char *user, bool_t enabled)
{
    UmGuard g(umMutex);
    return WriteInt(UM_USER_TABLENAME, user, UM_DISABLE, !enabled);
}
bool_t umGetUserProtected(char *user)
{
    UmGuard g(umMutex);
    return static_cast<short>(ReadInt(UM_USER_TABLENAME, user, UM_PROT, 0));
}
int umSetUserProtected(char *user, bool_t protect)
{
    UmGuard g(umMutex);
    return WriteInt(UM_USER_TABLENAME, user, UM_PROT, protect);
}

int umAddGroup(char *group, short priv, accessMeth_t am, bool_t prot, bool_t disabled)
{
    UmGuard g(umMutex);
    trace(3, "UM: Adding group <%s>\n", group ? group : "");
    if (umGroupExists(group))
        return UM_ERR_DUPLICATE;
    if (!umCheckName(group))
        return UM_ERR_BAD_NAME;
    int row = dbAddRow(didUM, UM_GROUP_TABLENAME);
    if (row < 0 || dbWriteStr(didUM, UM_GROUP_TABLENAME, UM_NAME, row, group) != 0)
        return UM_ERR_GENERAL;
    dbWriteInt(didUM, UM_GROUP_TABLENAME, UM_PRIVILEGE, row, priv);
    dbWriteInt(didUM, UM_GROUP_TABLENAME, UM_METHOD, row, am);
    dbWriteInt(didUM, UM_GROUP_TABLENAME, UM_PROT, row, prot);
    dbWriteInt(didUM, UM_GROUP_TABLENAME, UM_DISABLE, row, disabled);
    return UM_OK;
}

int umDeleteGroup(char *group)
{
    UmGuard g(umMutex);
    trace(3, "UM: Deleting Group <%s>\n", group ? group : "");
    // Use is tested before protection, so a group that is both gives UM_ERR_IN_USE.
    if (umGetGroupInUse(group))
        return UM_ERR_IN_USE;
    if (umGetGroupProtected(group))
        return UM_ERR_PROTECTED;
    return DeleteNamed(UM_GROUP_TABLENAME, group);
}

char *umGetFirstGroup(void)
{
    UmGuard g(umMutex);
    return FirstRowData(UM_GROUP_TABLENAME, UM_NAME);
}
char *umGetNextGroup(char *last)
{
    UmGuard g(umMutex);
    return NextRowData(UM_GROUP_TABLENAME, UM_NAME, last);
}
bool_t umGroupExists(char *group)
{
    UmGuard g(umMutex);
    return Row(UM_GROUP_TABLENAME, group) >= 0;
}

// Looks for the name in the group column of both users and limits. Removing a group still named
// there would leave its users refused by umUserCanAccessURL, since an unknown group counts as not
// enabled.
bool_t umGetGroupInUse(char *group)
{
    UmGuard g(umMutex);
    if (group == nullptr)
        return 0;
    return dbSearchStr(didUM, UM_USER_TABLENAME, UM_GROUP, group, 0) >= 0 ||
           dbSearchStr(didUM, UM_ACCESS_TABLENAME, UM_GROUP, group, 0) >= 0;
}

accessMeth_t umGetGroupAccessMethod(char *group)
{
    UmGuard g(umMutex);
    return static_cast<accessMeth_t>(
        static_cast<short>(ReadInt(UM_GROUP_TABLENAME, group, UM_METHOD, AM_INVALID)));
}
int umSetGroupAccessMethod(char *group, accessMeth_t am)
{
    UmGuard g(umMutex);
    return WriteInt(UM_GROUP_TABLENAME, group, UM_METHOD, am);
}
bool_t umGetGroupEnabled(char *group)
{
    UmGuard g(umMutex);
    return umGroupExists(group) && !ReadInt(UM_GROUP_TABLENAME, group, UM_DISABLE, 1);
}
int umSetGroupEnabled(char *group, bool_t enabled)
{
    UmGuard g(umMutex);
    return WriteInt(UM_GROUP_TABLENAME, group, UM_DISABLE, !enabled);
}
// An unknown group gives -1, which differs from PRIV_NONE (0), so a test against 0 alone does not
// catch it.
short umGetGroupPrivilege(char *group)
{
    UmGuard g(umMutex);
    return static_cast<short>(ReadInt(UM_GROUP_TABLENAME, group, UM_PRIVILEGE, -1));
}
int umSetGroupPrivilege(char *group, short priv)
{
    UmGuard g(umMutex);
    return WriteInt(UM_GROUP_TABLENAME, group, UM_PRIVILEGE, priv);
}
bool_t umGetGroupProtected(char *group)
{
    UmGuard g(umMutex);
    return static_cast<short>(ReadInt(UM_GROUP_TABLENAME, group, UM_PROT, 0));
}
int umSetGroupProtected(char *group, bool_t protect)
{
    UmGuard g(umMutex);
    return WriteInt(UM_GROUP_TABLENAME, group, UM_PROT, protect);
}

int umAddAccessLimit(char *url, accessMeth_t am, short secure, char *group)
{
    UmGuard g(umMutex);
    trace(3, "UM: Adding Access Limit for <%s>\n", url ? url : "");
    if (umAccessLimitExists(url))
        return UM_ERR_DUPLICATE;
    int row = dbAddRow(didUM, UM_ACCESS_TABLENAME);
    if (row < 0 || url == nullptr || dbWriteStr(didUM, UM_ACCESS_TABLENAME, UM_NAME, row, url) != 0)
        return UM_ERR_GENERAL;
    dbWriteInt(didUM, UM_ACCESS_TABLENAME, UM_METHOD, row, am);
    dbWriteInt(didUM, UM_ACCESS_TABLENAME, UM_SECURE, row, secure);
    dbWriteStr(didUM, UM_ACCESS_TABLENAME, UM_GROUP, row, group);
    return UM_OK;
}

int umDeleteAccessLimit(char *url)
{
    UmGuard g(umMutex);
    trace(3, "UM: Deleting Access Limit for <%s>\n", url ? url : "");
    return DeleteNamed(UM_ACCESS_TABLENAME, url);
}

bool_t umAccessLimitExists(char *url)
{
    UmGuard g(umMutex);
    return Row(UM_ACCESS_TABLENAME, url) >= 0;
}
char *umGetFirstAccessLimit(void)
{
    UmGuard g(umMutex);
    return FirstRowData(UM_ACCESS_TABLENAME, UM_NAME);
}
char *umGetNextAccessLimit(char *last)
{
    UmGuard g(umMutex);
    return NextRowData(UM_ACCESS_TABLENAME, UM_NAME, last);
}

// This is the limit's own method; umGetAccessMethodForURL uses it only when the limit names no
// group.
accessMeth_t umGetAccessLimitMethod(char *url)
{
    UmGuard g(umMutex);
    return static_cast<accessMeth_t>(
        static_cast<short>(ReadInt(UM_ACCESS_TABLENAME, url, UM_METHOD, AM_INVALID)));
}
int umSetAccessLimitMethod(char *url, accessMeth_t am)
{
    UmGuard g(umMutex);
    return WriteInt(UM_ACCESS_TABLENAME, url, UM_METHOD, am);
}
// Gives -1 for an unknown limit, to tell it from a stored 0.
short umGetAccessLimitSecure(char *url)
{
    UmGuard g(umMutex);
    return static_cast<short>(ReadInt(UM_ACCESS_TABLENAME, url, UM_SECURE, -1));
}
int umSetAccessLimitSecure(char *url, short secure)
{
    UmGuard g(umMutex);
    return WriteInt(UM_ACCESS_TABLENAME, url, UM_SECURE, secure);
}
char *umGetAccessLimitGroup(char *url)
{
    UmGuard g(umMutex);
    return ReadStr(UM_ACCESS_TABLENAME, url, UM_GROUP);
}
int umSetAccessLimitGroup(char *url, char *group)
{
    UmGuard g(umMutex);
    return WriteStr(UM_ACCESS_TABLENAME, url, UM_GROUP, group);
}

// The limit that applies: the URL itself, then each folder above it.
char *umGetAccessLimit(char *url)
{
    UmGuard g(umMutex);
    if (url == nullptr)
        return nullptr;
    std::string s = url;
    // For "/a/b.htm" the names tried are "/a/b.htm", "/a/" and "/". A folder keeps its closing
    // slash, so a limit meant for everything under a folder must be stored as "/a/"; one stored as
    // "/a" matches only that exact URL.
    while (!s.empty()) {
        // The result is a copy that the caller frees, as the two access questions below do.
        if (umAccessLimitExists(s.data()))
            return strdup(s.c_str());
        while (!s.empty() && (s.back() == '/' || s.back() == '\\'))
            s.pop_back();
        while (!s.empty() && s.back() != '/' && s.back() != '\\')
            s.pop_back();
    }
    return nullptr;
}

accessMeth_t umGetAccessMethodForURL(char *url)
{
    UmGuard g(umMutex);
    char *limit = umGetAccessLimit(url);
    // A URL without a limit at any level is open to all.
    if (limit == nullptr)
        return AM_FULL;
    char *group = umGetAccessLimitGroup(limit);
    // A group named by the limit overrides the limit's own method; if that group does not exist
    // the answer is AM_INVALID.
    accessMeth_t am = group && *group ? umGetGroupAccessMethod(group) : umGetAccessLimitMethod(limit);
    std::free(limit);
    return am;
}

bool_t umUserCanAccessURL(char *user, char *url)
{
    UmGuard g(umMutex);
    if (!umUserExists(user) || !umGetUserEnabled(user))
        return 0;
    char *group = umGetUserGroup(user);
    // The privilege test refuses PRIV_NONE but lets the -1 of an unknown group through;
    // umGetGroupEnabled then refuses that one.
    if (group == nullptr || umGetGroupPrivilege(group) == 0 || !umGetGroupEnabled(group) ||
        umGetGroupAccessMethod(group) == AM_NONE)
        return 0;
    char *limit = umGetAccessLimit(url);
    if (limit == nullptr)
        return 1;
    bool_t ok = 1;
    // AM_NONE on the limit shuts out every user, whatever group the limit names.
    if (umGetAccessLimitMethod(limit) == AM_NONE) {
        ok = 0;
    } else {
        char *lg = umGetAccessLimitGroup(limit);
        // A limit with an empty group admits users of any group that passed above. With a limit
        // for "ops", a user in "staff" is refused even if the privileges are equal, since only the
        // names are compared.
        if (lg && *lg && std::strcmp(lg, group) != 0)
            ok = 0;
    }
    std::free(limit);
    return ok;
}
