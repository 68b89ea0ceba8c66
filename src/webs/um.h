// Web user store: users, groups and access limits. Declared by the kit and
// defined by the web core; the kit itself calls none of it.
#pragma once

// Declares the calls on users, groups and access limits, which refer to one another by name: a
// user belongs to a group, and a limit ties a URL to a method and optionally a group. umOpen comes
// before the other store calls and is paired with umClose. The first and next calls walk a list by
// passing back the last name, until null. The setters and the add and delete calls return 0 on
// success and a negative code otherwise.
typedef int bool_t;

typedef enum {
    AM_NONE = 0, // hidden
    AM_FULL = 1, // no login
    AM_BASIC = 2,
    AM_DIGEST = 3,
    AM_INVALID = 4, // unknown group or limit
} accessMeth_t;

typedef short accessMeth_s;

// Bit flags that can be combined: read and administer together are 1 | 4 = 5. A group with
// PRIV_NONE is refused by umUserCanAccessURL.
#define PRIV_NONE 0x00
#define PRIV_READ 0x01
#define PRIV_WRITE 0x02
#define PRIV_ADMIN 0x04

int umOpen(void);
void umClose(void);
int umCommit(char *filename);
int umRestore(char *filename);

int umAddUser(char *user, char *password, char *group, bool_t prot, bool_t disabled);
int umDeleteUser(char *user);
char *umGetFirstUser(void);
char *umGetNextUser(char *lastUser);
bool_t umUserExists(char *user);
// The caller frees this result, and that of umGetAccessLimit; the other char * results are not
// copies made for the caller.
char *umGetUserPassword(char *user);
int umSetUserPassword(char *user, char *password);
char *umGetUserGroup(char *user);
int umSetUserGroup(char *user, char *group);
bool_t umGetUserEnabled(char *user);
int umSetUserEnabled(char *user, bool_t enabled);
bool_t umGetUserProtected(char *user);
int umSetUserProtected(char *user, bool_t protect);

int umAddGroup(char *group, short privilege, accessMeth_t am, bool_t prot, bool_t disabled);
int umDeleteGroup(char *group);
char *umGetFirstGroup(void);
char *umGetNextGroup(char *lastGroup);
bool_t umGroupExists(char *group);
bool_t umGetGroupInUse(char *group);
accessMeth_t umGetGroupAccessMethod(char *group);
int umSetGroupAccessMethod(char *group, accessMeth_t am);
bool_t umGetGroupEnabled(char *group);
int umSetGroupEnabled(char *group, bool_t enabled);
short umGetGroupPrivilege(char *group);
int umSetGroupPrivilege(char *group, short privileges);
bool_t umGetGroupProtected(char *group);
int umSetGroupProtected(char *group, bool_t protect);

int umAddAccessLimit(char *url, accessMeth_t am, short secure, char *group);
int umDeleteAccessLimit(char *url);
bool_t umAccessLimitExists(char *url);
char *umGetFirstAccessLimit(void);
char *umGetNextAccessLimit(char *lastLimit);
char *umGetAccessLimit(char *url);
accessMeth_t umGetAccessLimitMethod(char *url);
int umSetAccessLimitMethod(char *url, accessMeth_t am);
short umGetAccessLimitSecure(char *url);
int umSetAccessLimitSecure(char *url, short secure);
char *umGetAccessLimitGroup(char *url);
int umSetAccessLimitGroup(char *url, char *group);

accessMeth_t umGetAccessMethodForURL(char *url);
bool_t umUserCanAccessURL(char *user, char *url);
bool_t umCheckName(char *name);
int umEncryptString(char *textString);
