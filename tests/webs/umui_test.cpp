// The user-management forms, asked over loopback with curl.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/webkit/test_server.h"
#include "webs/um.h"
#include "webs/emfdb.h"
#include "webs/umui.h"

namespace
{

char *S(const char *s)
{
    return const_cast<char *>(s);
}

// The forms, the user store and the test share one directory: the server's own. A request goes
// through curl to a form handler, which changes the store that the test then reads directly.
class UserForms : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        umOpen();
        basicSetProductDir(srv_.dir().c_str());
        umAddGroup(S("adm"), 7, AM_DIGEST, 0, 0);
        umAddUser(S("admin"), S("vesko"), S("adm"), 0, 0);
        // The forms are registered before the server starts to answer.
        formDefineUserMgmt();
        srv_.start();
    }
    void TearDown() override
    {
        // The server stops first, since its handlers use the store that umClose takes away.
        srv_.stop();
        umClose();
    }
    std::string Get(const std::string &path)
    {
        std::string out;
        // The single quotes keep "&" from the shell, and -g stops curl from expanding brackets in
        // the URL.
        runCommand("curl -s -g --max-time 10 '" + srv_.url(path) + "'", &out);
        return out;
    }
    KitTestServer srv_;
};

TEST_F(UserForms, Answers)
{
    // The rows share one store and run in order: the save has to come before the load, which needs
    // its file. A missing "ok" cancels, and "OK" works like "ok". "%3Cb%3E" is decoded to "<b>"
    // and comes back escaped.
    struct Row {
        const char *path, *want;
    } rows[] = {
        {"/goform/AddUser?user=a%20b&password=x&passconf=x&group=adm&ok=ok",
         "Unable to add user, \"a b\".  Invalid user name."},
        {"/goform/AddUser?user=b&password=x&passconf=x&group=adm", "Add User Cancelled"},
        {"/goform/AddUser?user=b&password=x&passconf=y&group=adm&ok=OK",
         "Confirmation Password did not match."},
        {"/goform/AddUser?user=%3Cb%3E&password=x&passconf=x&group=none&ok=ok",
         "Unable to add user, \"&lt;b&gt;\".  Invalid or unselected group."},
        {"/goform/DeleteGroup?group=adm&ok=ok", "ERROR: Group, \"adm\" is being used."},
        {"/goform/DeleteUser?user=ghost&ok=ok", "ERROR: User \"ghost\" not found"},
        {"/goform/AddGroup?group=g2&privilege=1%204&ok=ok", "Group, \"g2\" was successfully added."},
        {"/goform/AddAccessLimit?url=/&group=adm&method=3&ok=ok",
         "Access limit for [/], was successfully added."},
        {"/goform/DisplayUser?user=admin&ok=ok", "<h2>User ID: <b>admin</b></h2>"},
        {"/goform/SaveUserManagement?ok=ok", "User configuration was saved successfully."},
        {"/goform/LoadUserManagement?ok=ok", "User configuration was re-loaded successfully."},
    };
    for (const Row &r : rows)
        EXPECT_NE(Get(r.path).find(r.want), std::string::npos) << r.path << "\n" << Get(r.path);
    // "privilege=1%204" carries two values, 1 and 4, combined into 5. The group has also been
    // through the save and reload by now.
    EXPECT_EQ(umGetGroupPrivilege(S("g2")), 5);
    // Both tries for "b" failed, one cancelled and one with a differing confirmation.
    EXPECT_FALSE(umUserExists(S("b")));
    struct stat st {
    };
    ASSERT_EQ(::stat((srv_.dir() + "/umconfig.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string file = readFile(srv_.dir() + "/umconfig.txt");
    for (const char *want : {"TABLE=users\n", "ROW=0\n", "name=admin\n"})
        EXPECT_NE(file.find(want), std::string::npos) << want;
    // The password must not appear in clear in the saved file.
    EXPECT_EQ(file.find("vesko"), std::string::npos);
}

} // namespace
