// The web user store and its table database.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "webs/um.h"
#include "webs/emfdb.h"
#include "webs/um_cfg.h"
#include "webs/webs_settings.h"

namespace
{

// The store's functions take char * even for names. This drops const and copies nothing, so a
// callee that wrote through the pointer would be writing into a literal, which is undefined
// behaviour.
char *S(const char *s)
{
    return const_cast<char *>(s);
}

// Gives a test an open store with group "adm" (privilege 7, digest), then "admin" and "user" in
// it. The order of the adds matters: "admin" gets row 0 and "user" row 1, and SaveAndLoadRenumbers
// relies on that.
class UserStore : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id keeps two runs on the same machine out of each other's directory.
        dir_ = std::filesystem::temp_directory_path() / ("umtest" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        umOpen();
        basicSetProductDir((dir_.string() + "/").c_str());
        // The group has to exist before its users: adding a user to an unknown group fails with
        // -2.
        ASSERT_EQ(umAddGroup(S("adm"), 7, AM_DIGEST, 0, 0), 0);
        ASSERT_EQ(umAddUser(S("admin"), S("vesko"), S("adm"), 0, 0), 0);
        ASSERT_EQ(umAddUser(S("user"), S("pw"), S("adm"), 0, 0), 0);
    }
    void TearDown() override
    {
        umClose();
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

std::string Password(const char *user)
{
    // The caller owns the returned text, so it is copied and then freed. A null becomes "<null>",
    // because building a std::string from a null pointer is undefined.
    char *p = umGetUserPassword(S(user));
    std::string s = p ? p : "<null>";
    std::free(p);
    return s;
}

TEST_F(UserStore, ResultCodes)
{
    // The rows run in order on one store, so "bob" is refused three times before the last row adds
    // him for the checks further down. Results seen here: -4 name taken, -6 name empty or with a
    // space, -7 the same for a password, -2 unknown group.
    struct Row {
        const char *user, *pass, *group;
        int want;
    } rows[] = {
        {"admin", "x", "adm", -4}, {"a b", "x", "adm", -6},  {"", "x", "adm", -6},   {"bob", "", "adm", -7},
        {"bob", "a b", "adm", -7}, {"bob", "x", "none", -2}, {"bob", "x", "adm", 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(umAddUser(S(r.user), S(r.pass), S(r.group), 0, 0), r.want) << r.user << "/" << r.pass;
    // The group still has users, so it can't be deleted.
    EXPECT_EQ(umDeleteGroup(S("adm")), -5);
    EXPECT_EQ(umDeleteGroup(S("nope")), -2);
    EXPECT_EQ(umAddGroup(S("adm"), 1, AM_FULL, 0, 0), -4);
    EXPECT_EQ(umAddGroup(S("g h"), 1, AM_FULL, 0, 0), -6);
    EXPECT_EQ(umSetUserProtected(S("bob"), 1), 0);
    // Protection set on the line before turns the delete of an existing user into -3; an unknown
    // one gives -2.
    EXPECT_EQ(umDeleteUser(S("bob")), -3);
    EXPECT_EQ(umDeleteUser(S("ghost")), -2);
    EXPECT_EQ(umSetUserPassword(S("ghost"), S("x")), -2);
    EXPECT_EQ(umGetUserPassword(S("ghost")), nullptr);
    EXPECT_EQ(umGetGroupPrivilege(S("ghost")), -1);
    EXPECT_EQ(umGetGroupAccessMethod(S("ghost")), AM_INVALID);
    EXPECT_EQ(umGetAccessLimitSecure(S("/x")), -1);
    EXPECT_EQ(umGetUserGroup(S("ghost")), nullptr);
}

TEST_F(UserStore, PasswordsScrambledAndReadBack)
{
    // A character equal to the mask at its position stays as it is.
    std::string same(1, kUmPasswordMask[0]);
    // The password is 1 + 21 + 60 = 82 characters, meant to run past the end of the mask. Its
    // first character equals the mask's first; with a plain exclusive-or it would become a zero
    // and cut the stored string short.
    same += "longer-than-the-mask-" + std::string(60, 'z');
    ASSERT_EQ(umSetUserPassword(S("admin"), S(same.c_str())), 0);
    EXPECT_EQ(Password("admin"), same);
    EXPECT_EQ(Password("user"), "pw");
    char *stored = nullptr;
    // Reads the column straight from the table, past the unscrambling in umGetUserPassword, to
    // show that the clear text isn't what is kept.
    int row = dbSearchStr(0, "users", "name", "user", 0);
    ASSERT_EQ(dbReadStr(0, "users", "password", row, &stored), 0);
    EXPECT_STRNE(stored, "pw");
    std::string text = "abc";
    // Scrambling is its own inverse: the second call restores "abc", so one function serves both
    // directions.
    umEncryptString(text.data());
    umEncryptString(text.data());
    EXPECT_EQ(text, "abc");
}

// The configuration store sets a password from its own thread while the web
// thread checks logins and writes the store's file: every read sees a whole
// password, one of those set.
TEST_F(UserStore, APasswordSetFromAnotherThreadIsReadWhole)
{
    // Odd turns set "first-password" (14 characters) and even ones "second-password" (15), so a
    // mix of old and new bytes would match neither.
    std::thread setter([] {
        for (int i = 0; i < 3000; ++i)
            umSetUserPassword(S("admin"), S(i % 2 ? "first-password" : "second-password"));
    });
    int odd = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string p = Password("admin");
        // "vesko" from the set-up counts as whole too, since the first reads may come before the
        // setter's first change.
        odd += p != "vesko" && p != "first-password" && p != "second-password";
        // Turns 0, 500 and so on to 2500 also save the store, six times in all, while the setter
        // may be running.
        if (i % 500 == 0)
            umCommit(nullptr);
    }
    // The setter must be done before TearDown closes the store under it.
    setter.join();
    EXPECT_EQ(0, odd);
}

TEST_F(UserStore, AccessLimits)
{
    // With no limit in the table a URL is open: full access, and a known user may have it.
    EXPECT_EQ(umGetAccessLimit(S("/index.htm")), nullptr);
    EXPECT_EQ(umGetAccessMethodForURL(S("/index.htm")), AM_FULL);
    EXPECT_EQ(umUserCanAccessURL(S("admin"), S("/a/b.htm")), 1);
    ASSERT_EQ(umAddAccessLimit(S("/"), AM_DIGEST, 0, S("adm")), 0);
    EXPECT_EQ(umAddAccessLimit(S("/"), AM_DIGEST, 0, S("adm")), -4);
    // A limit on "/" covers deeper paths as well. Text without a forward slash, or no text, finds
    // no limit.
    struct Row {
        const char *url, *limit;
    } rows[] = {{"/index.htm", "/"}, {"/a/b/c.htm", "/"}, {"\\x\\y", nullptr}, {"", nullptr}};
    for (const Row &r : rows) {
        char *l = umGetAccessLimit(S(r.url));
        EXPECT_EQ(l ? std::string(l) : "<null>", r.limit ? r.limit : "<null>") << r.url;
        std::free(l);
    }
    // This limit names no group, and being the closer match it wins over "/" for pages below it.
    ASSERT_EQ(umAddAccessLimit(S("/adm/"), AM_BASIC, 0, S("")), 0);
    char *l = umGetAccessLimit(S("/adm/page.htm"));
    EXPECT_STREQ(l, "/adm/");
    std::free(l);
    EXPECT_EQ(umGetAccessMethodForURL(S("/index.htm")), AM_DIGEST); // the group's
    EXPECT_EQ(umGetAccessMethodForURL(S("/adm/x")), AM_BASIC);      // the limit's own
    EXPECT_EQ(umUserCanAccessURL(S("admin"), S("/index.htm")), 1);
    EXPECT_EQ(umUserCanAccessURL(S("ghost"), S("/index.htm")), 0);
    // A disabled user is refused although the group still fits the limit.
    umSetUserEnabled(S("user"), 0);
    EXPECT_EQ(umUserCanAccessURL(S("user"), S("/index.htm")), 0);
    ASSERT_EQ(umAddGroup(S("other"), 1, AM_BASIC, 0, 0), 0);
    ASSERT_EQ(umAddUser(S("o"), S("p"), S("other"), 0, 0), 0);
    EXPECT_EQ(umUserCanAccessURL(S("o"), S("/index.htm")), 0); // limit names another group
    // AM_NONE shuts the pages below this limit even to a user who could reach them before.
    umSetAccessLimitMethod(S("/adm/"), AM_NONE);
    EXPECT_EQ(umUserCanAccessURL(S("admin"), S("/adm/x")), 0);
    EXPECT_EQ(umDeleteAccessLimit(S("/nope")), -2);
}

TEST_F(UserStore, SaveAndLoadRenumbers)
{
    // The fourth argument is the protection flag, read back as 1 after the reload.
    ASSERT_EQ(umAddUser(S("c"), S("pc"), S("adm"), 1, 0), 0);
    // The file keeps the gap: "user" is saved as row 1 and "c" as row 2. Loading closes it, giving
    // rows 0 and 1.
    ASSERT_EQ(umDeleteUser(S("admin")), 0); // row 0 left empty
    ASSERT_EQ(umCommit(nullptr), 0);
    std::filesystem::path file = dir_ / "umconfig.txt";
    struct stat st {
    };
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("TABLE=users\nROW=1\nname=user\n"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("password=pw\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data.tmp"));

    ASSERT_EQ(umRestore(nullptr), 0);
    EXPECT_EQ(dbSearchStr(0, "users", "name", "user", 0), 0);
    EXPECT_EQ(dbSearchStr(0, "users", "name", "c", 0), 1);
    EXPECT_EQ(Password("c"), "pc");
    EXPECT_EQ(umGetUserProtected(S("c")), 1);
    EXPECT_EQ(umGetGroupPrivilege(S("adm")), 7);
    std::string users;
    // The walk goes on from a name, not from a row number.
    for (char *u = umGetFirstUser(); u; u = umGetNextUser(u))
        users += std::string(u) + ",";
    EXPECT_EQ(users, "user,c,");

    std::filesystem::remove(file);
    EXPECT_EQ(umRestore(nullptr), -1);
}

TEST_F(UserStore, LoadTextOddLines)
{
    // Empties the tables first, so the rows of the set-up can't answer for the loaded ones.
    dbZero(0);
    // Rows under the unknown table, the line without "=" and the unknown column are passed over
    // without failing the load. The carriage return after "groups" and the blanks around "name= g"
    // are dropped, so the group is found as "g".
    const char text[] =
        "TABLE=nosuch\nROW=0\nname=x\nno equals sign\nTABLE=groups\r\nROW=9\n  name= g\npriv=3\n"
        "bogus=1\nROW=1\nname=h\n";
    EXPECT_EQ(dbLoadText(0, text, sizeof text - 1), 0);
    EXPECT_EQ(umGetGroupPrivilege(S("g")), 3);
    EXPECT_EQ(dbSearchStr(0, "groups", "name", "h", 0), 1);
    EXPECT_EQ(dbGetTableNrow(0, "users"), 0);
}

// A file naming a user twice keeps the first row, and the name list ends.
TEST_F(UserStore, LoadKeepsFirstOfTwinNames)
{
    const char text[] = "TABLE=users\nROW=0\nname=a\ngroup=adm\nROW=1\nname=b\nROW=2\nname=a\ngroup=x\n";
    EXPECT_EQ(umRestoreText(text, sizeof text - 1), 0);
    std::string users;
    // The next name is looked up from the current one, so a second "a" left in the table would
    // lead back to "b" without end. The guard turns that into a failed comparison instead of a
    // hang.
    int guard = 0;
    for (char *u = umGetFirstUser(); u && guard < 10; u = umGetNextUser(u), ++guard)
        users += std::string(u) + ",";
    EXPECT_EQ(users, "a,b,");
    EXPECT_STREQ(umGetUserGroup(S("a")), "adm");
}

} // namespace
