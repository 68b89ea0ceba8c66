// User-management forms and list functions over the web user store.
#include "webs/umui.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "webkit/uemf.h"
#include "webs/um.h"
#include "webkit/webs.h"
#include "webs/webs_core.h"

namespace
{

// Values the browser sent go back into the page escaped.
std::string Esc(const char *s)
{
    // The escaped text is copied into a std::string so that it can be freed here and callers have
    // nothing to release; a null result becomes empty text.
    char *e = websEscapeHtml(s);
    std::string out = e ? e : "";
    bfree(B_L, e);
    return out;
}

char *Var(webs_t wp, const char *name)
{
    // The empty default for a missing field lets the forms compare or dereference the result
    // without a null test.
    return websGetVar(wp, name, "");
}

// The page head of the web core, reached through the kit's table.
void Header(webs_t wp)
{
    // Without a table or a header function the page simply starts with no head.
    if (const websCoreFns *c = websCoreGet(); c && c->header)
        c->header(wp);
}

bool Ok(webs_t wp)
{
    // A missing field gives "", so a form sent without its OK button counts as cancelled.
    return strcasecmp(Var(wp, "ok"), "ok") == 0;
}

// Head, message, foot and the end of the request.
void Answer(webs_t wp, const std::string &msg)
{
    Header(wp);
    websMsgStart(wp);
    // The message goes through "%s" because it can contain text from the browser, where a percent
    // sign would otherwise be read as a format.
    websWrite(wp, "%s", msg.c_str());
    websMsgEnd(wp);
    websFooter(wp);
    // This ends the request, so the forms return straight after Answer and write nothing more.
    websDone(wp, 200);
}

std::string Q(const char *s)
{
    return "\"" + Esc(s) + "\"";
}

void formAddUser(webs_t wp, char *, char *)
{
    if (!Ok(wp))
        return Answer(wp, "Add User Cancelled");
    char *user = Var(wp, "user"), *pass = Var(wp, "password"), *conf = Var(wp, "passconf");
    if (std::strcmp(pass, conf) != 0)
        return Answer(wp, "Confirmation Password did not match.");
    // The field must be exactly "on"; a missing one means disabled. umAddUser takes the opposite
    // flag, hence the inversion in the call.
    bool enabled = std::strcmp(Var(wp, "enabled"), "on") == 0;
    int rc = umAddUser(user, pass, Var(wp, "group"), 0, !enabled);
    if (rc == 0)
        return Answer(wp, "User, " + Q(user) + " was successfully added.");
    // These numbers are the UM_ERR codes private to um.cpp and must be kept in step with them. For
    // example, -4 is its UM_ERR_DUPLICATE; a code not listed falls to the last message.
    const char *why = rc == -7   ? "Invalid password."
                      : rc == -6 ? "Invalid user name."
                      : rc == -4 ? "User already exists."
                      : rc == -2 ? "Invalid or unselected group."
                                 : "Error writing user record.";
    Answer(wp, "Unable to add user, " + Q(user) + ".  " + why);
}

void formDeleteUser(webs_t wp, char *, char *)
{
    if (!Ok(wp))
        return Answer(wp, "Delete User Cancelled");
    char *user = Var(wp, "user");
    // Deleting the administrator and adding it again would set its password.
    if (wp->userName != nullptr && std::strcmp(user, wp->userName) != 0 && !websIsAdminLogin(wp) &&
        umUserExists(user)) {
        websRefuseNotAdmin(wp, "delete another login");
        return;
    }
    // Tested before protection, because umGetUserProtected gives 0 for an unknown user and could
    // not tell the two cases apart.
    if (!umUserExists(user))
        return Answer(wp, "ERROR: User " + Q(user) + " not found");
    if (umGetUserProtected(user))
        return Answer(wp, "ERROR: User, " + Q(user) + " is delete-protected.");
    if (umDeleteUser(user) != 0)
        return Answer(wp, "ERROR: Unable to delete user, " + Q(user) + " ");
    Answer(wp, "User, " + Q(user) + " was successfully deleted.");
}

void formDisplayUser(webs_t wp, char *, char *)
{
    Header(wp);
    websWrite(wp, "%s", "<body>");
    // This form writes its own body instead of using Answer, so the cancelled case must also reach
    // the shared foot and websDone below.
    if (!Ok(wp)) {
        websWrite(wp, "%s", "Display User Cancelled");
    } else {
        char *user = Var(wp, "user");
        std::string u = Esc(user);
        if (umUserExists(user)) {
            websWrite(wp, "<h2>User ID: <b>%s</b></h2>\n", u.c_str());
            websWrite(wp, "<h3>User Group: <b>%s</b></h3>\n", Esc(umGetUserGroup(user)).c_str());
            websWrite(wp, "<h3>Enabled: <b>%d</b></h3>\n", umGetUserEnabled(user) ? 1 : 0);
        } else {
            websWrite(wp, "ERROR: User <b>%s</b> not found.\n", u.c_str());
        }
    }
    websWrite(wp, "%s", "</body>\n");
    websFooter(wp);
    websDone(wp, 200);
}

void formAddGroup(webs_t wp, char *, char *)
{
    if (!Ok(wp))
        return Answer(wp, "Add Group Cancelled.");
    char *group = Var(wp, "group");
    if (*group == '\0')
        return Answer(wp, "No Group Name was entered.");
    if (umGroupExists(group))
        return Answer(wp, "ERROR: Group, " + Q(group) + " already exists.");
    short priv = 0;
    // Collects the numbers of a multiple selection into one set of bits. For "1 4", strtol reads
    // 1, then skips the space and reads 4, giving 1 | 4 = 5. Where no number starts, as at the
    // comma in "1,4", one character is skipped, so each pass moves forward and the loop ends.
    for (char *p = Var(wp, "privilege"); *p;) {
        char *end;
        long v = std::strtol(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        priv = static_cast<short>(priv | v);
        p = end;
    }
    char *m = Var(wp, "method");
    // No selection means AM_FULL; otherwise the text is the enum's number, as
    // aspGenerateAccessMethodList writes it.
    accessMeth_t am = *m ? static_cast<accessMeth_t>(std::atoi(m)) : AM_FULL;
    bool enabled = std::strcmp(Var(wp, "enabled"), "on") == 0;
    int rc = umAddGroup(group, priv, am, 0, !enabled);
    if (rc == 0)
        return Answer(wp, "Group, " + Q(group) + " was successfully added.");
    Answer(wp, "Unable to add group, " + Q(group) + ", code: " + std::to_string(rc) + " ");
}

void formDeleteGroup(webs_t wp, char *, char *)
{
    if (!Ok(wp))
        return Answer(wp, "Delete Group Cancelled.");
    char *group = Var(wp, "group");
    if (*group == '\0')
        return Answer(wp, "ERROR: No group was selected.");
    // umDeleteGroup makes these two tests again; they are made here first to give each reason its
    // own message. A group that is both protected and in use is reported as protected here.
    if (umGetGroupProtected(group))
        return Answer(wp, "ERROR: Group, " + Q(group) + " is delete-protected.");
    if (umGetGroupInUse(group))
        return Answer(wp, "ERROR: Group, " + Q(group) + " is being used.");
    if (umDeleteGroup(group) != 0)
        return Answer(wp, "ERROR: Unable to delete group, " + Q(group) + " ");
    Answer(wp, "Group, " + Q(group) + " was successfully deleted.");
}

void formAddAccessLimit(webs_t wp, char *, char *)
{
    if (!Ok(wp))
        return Answer(wp, "Add Access Limit Cancelled.");
    char *url = Var(wp, "url");
    if (*url == '\0')
        return Answer(wp, "ERROR:  No URL was entered.");
    if (umAccessLimitExists(url))
        return Answer(wp, "ERROR:  An Access Limit for [" + Esc(url) + "] already exists.");
    char *m = Var(wp, "method"), *s = Var(wp, "secure");
    accessMeth_t am = *m ? static_cast<accessMeth_t>(std::atoi(m)) : AM_FULL;
    short secure = static_cast<short>(*s ? std::atoi(s) : 0);
    // The group may be empty, which is what the list's [NONE] option sends; such a limit does not
    // restrict by group.
    if (umAddAccessLimit(url, am, secure, Var(wp, "group")) == 0)
        return Answer(wp, "Access limit for [" + Esc(url) + "], was successfully added.");
    Answer(wp, "Unable to add Access Limit for [" + Esc(url) + "]");
}

void formDeleteAccessLimit(webs_t wp, char *, char *)
{
    if (!Ok(wp))
        return Answer(wp, "Delete Access Limit Cancelled");
    char *url = Var(wp, "url");
    // An unknown URL also ends here, as the delete call returns a non-zero code for it.
    if (umDeleteAccessLimit(url) != 0)
        return Answer(wp, "ERROR: Unable to delete Access Limit for [" + Esc(url) + "]");
    Answer(wp, "Access Limit for [" + Esc(url) + "], was successfully deleted.");
}

void formSaveUserManagement(webs_t wp, char *, char *)
{
    if (!Ok(wp))
        return Answer(wp, "Save Cancelled.");
    // Null keeps the current file name: "umconfig.txt" after umOpen, or the last name given to
    // umCommit or umRestore.
    Answer(wp, umCommit(nullptr) != 0 ? "ERROR: Unable to save user configuration."
                                      : "User configuration was saved successfully.");
}

void formLoadUserManagement(webs_t wp, char *, char *)
{
    if (!Ok(wp))
        return Answer(wp, "Load Cancelled.");
    // Reading the file again replaces the store in memory, so changes not yet saved are lost.
    Answer(wp, umRestore(nullptr) != 0 ? "ERROR: Unable to load user configuration."
                                       : "User configuration was re-loaded successfully.");
}

// One option per name of a list; stops at the first failed write.
int NameList(webs_t wp, const char *head, char *(*first)(), char *(*next)(char *), bool none)
{
    int n = websWrite(wp, "%s", head);
    if (none)
        n += websWrite(wp, "%s", "<OPTION VALUE=\"\">[NONE]\n");
    // The next call finds its place by the raw name, so s is passed back unescaped and only the
    // copy e goes into the page.
    for (char *s = first(); s; s = next(s)) {
        std::string e = Esc(s);
        int w = websWrite(wp, "<OPTION VALUE=\"%s\">%s\n", e.c_str(), e.c_str());
        // A negative result is left out of the total, and the closing tag is still attempted after
        // the break.
        if (w < 0)
            break;
        n += w;
    }
    return n + websWrite(wp, "%s", "</SELECT>");
}

int aspGenerateUserList(int, webs_t wp, int, char **)
{
    // No [NONE] entry here, since the forms that take a user need a real name.
    return NameList(wp, "<SELECT NAME=\"user\" SIZE=\"3\" TITLE=\"Select a User\">", umGetFirstUser,
                    umGetNextUser, false);
}

int aspGenerateGroupList(int, webs_t wp, int, char **)
{
    return NameList(wp, "<SELECT NAME=\"group\" SIZE=\"3\" TITLE=\"Select a Group\">", umGetFirstGroup,
                    umGetNextGroup, true);
}

int aspGenerateAccessLimitList(int, webs_t wp, int, char **)
{
    return NameList(wp, "<SELECT NAME=\"url\" SIZE=\"3\" TITLE=\"Select a URL\">", umGetFirstAccessLimit,
                    umGetNextAccessLimit, false);
}

int aspGenerateAccessMethodList(int, webs_t wp, int, char **)
{
    // The option values are the accessMeth_t numbers, which formAddGroup and formAddAccessLimit
    // turn back with atoi. Digest is the one selected at first.
    int n = websWrite(wp, "%s", "<SELECT NAME=\"method\" SIZE=\"3\" TITLE=\"Select a Method\">");
    n += websWrite(wp, "<OPTION VALUE=\"%d\">FULL ACCESS\n", AM_FULL);
    n += websWrite(wp, "<OPTION VALUE=\"%d\">BASIC ACCESS\n", AM_BASIC);
    n += websWrite(wp, "<OPTION VALUE=\"%d\" SELECTED>DIGEST ACCESS\n", AM_DIGEST);
    n += websWrite(wp, "<OPTION VALUE=\"%d\">NO ACCESS\n", AM_NONE);
    return n + websWrite(wp, "%s", "</SELECT>");
}

int aspGeneratePrivilegeList(int, webs_t wp, int, char **)
{
    int n = websWrite(wp, "%s", "<SELECT NAME=\"privilege\" SIZE=\"3\" ");
    // MULTIPLE lets the browser send several values for the one field, which formAddGroup joins
    // with OR.
    n += websWrite(wp, "%s", "MULTIPLE TITLE=\"Choose Privileges\">");
    n += websWrite(wp, "<OPTION VALUE=\"%d\">READ\n", PRIV_READ);
    // The option labelled EXECUTE carries PRIV_WRITE, 2.
    n += websWrite(wp, "<OPTION VALUE=\"%d\">EXECUTE\n", PRIV_WRITE);
    n += websWrite(wp, "<OPTION VALUE=\"%d\">ADMINISTRATE\n", PRIV_ADMIN);
    return n + websWrite(wp, "%s", "</SELECT>");
}

} // namespace

// Connects the handlers above to the names that pages use: the Make... names are called from
// within a page to write a list, and the others receive the submitted forms. The handlers are
// private to this file, so this is the only way to reach them, and it must run before such pages
// are served. Renaming an entry means changing the pages that use it. The lists and forms work
// together through field names such as "user", "group" and "url", which must stay the same on both
// sides.
void formDefineUserMgmt(void)
{
    websAspDefine("MakeGroupList", aspGenerateGroupList);
    websAspDefine("MakeUserList", aspGenerateUserList);
    websAspDefine("MakeAccessLimitList", aspGenerateAccessLimitList);
    websAspDefine("MakeAccessMethodList", aspGenerateAccessMethodList);
    websAspDefine("MakePrivilegeList", aspGeneratePrivilegeList);
    websFormDefine("AddUser", formAddUser);
    websFormDefine("DeleteUser", formDeleteUser);
    websFormDefine("DisplayUser", formDisplayUser);
    websFormDefine("AddGroup", formAddGroup);
    websFormDefine("DeleteGroup", formDeleteGroup);
    websFormDefine("AddAccessLimit", formAddAccessLimit);
    websFormDefine("DeleteAccessLimit", formDeleteAccessLimit);
    websFormDefine("SaveUserManagement", formSaveUserManagement);
    websFormDefine("LoadUserManagement", formLoadUserManagement);
}
