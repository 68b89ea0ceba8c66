// Kit helpers that need no connection: URL validation and decoding, the
// handler order, the scheduler.
#include "plain_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct Rec {
    Rec()
    {
        plainCoreRegister();
        wid = websAlloc(-1);
        wp = webs[wid];
    }
    ~Rec() { websFree(wp); }
    int wid;
    webs_t wp;
};

TEST(KitUrl, ValidateResolvesDotsAndRefusesClimbing)
{
    struct Case {
        const char *in;
        const char *out; // null: refused
    } cases[] = {
        {"/../x", nullptr},
        {"/a/../../x", nullptr},
        {"/%2e%2e/x", nullptr},
        {"/a/%2E%2e/%2e%2e/x", nullptr},
        {"/a/./b/../c.htm", "/a/c.htm"},
        {"/a//b/./", "/a/b/"},
        {"/a/b/..", "/a"},
        {"/", "/"},
        {"/x%20y+z.htm", "/x y+z.htm"},
        {"/x%00.htm", nullptr},
        {"relative", nullptr},
    };
    websSetDefaultDir("/etc_ro/web");
    for (const auto &c : cases) {
        Rec r;
        std::string in = c.in;
        int rc = websValidateUrl(r.wp, in.data());
        if (c.out == nullptr) {
            EXPECT_LT(rc, 0) << c.in;
        } else {
            ASSERT_EQ(rc, 0) << c.in;
            EXPECT_STREQ(r.wp->path, c.out) << c.in;
            EXPECT_EQ(std::string(r.wp->lpath), std::string("/etc_ro/web") + c.out);
        }
    }
}

TEST(KitUrl, DecodeHandlesPlusPercentAndBadEscapes)
{
    struct Case {
        const char *in;
        const char *out;
        int len;
    } cases[] = {
        {"a+b%20c", "a b c", 5}, {"%41%4a%4B", "AJK", 3}, {"100%", "100%", 4},
        {"%zz%4", "%zz%4", 5},   {"x%00y", "x", -1},      {"", "", 0},
    };
    for (const auto &c : cases) {
        std::vector<char> buf(strlen(c.in) + 1);
        EXPECT_EQ(websDecodeUrl(buf.data(), c.in, static_cast<int>(strlen(c.in))), c.len) << c.in;
        EXPECT_STREQ(buf.data(), c.out) << c.in;
    }
}

TEST(KitUrl, RequestLineParserSplitsTargetAndFlags)
{
    Rec r;
    char line[] = "POST /cgi-bin/run.asp?x=%41&y=2 HTTP/1.1";
    ASSERT_EQ(websParseFirst(r.wp, line), 0);
    EXPECT_STREQ(r.wp->url, "/cgi-bin/run.asp?x=%41&y=2");
    EXPECT_STREQ(r.wp->path, "/cgi-bin/run.asp");
    EXPECT_STREQ(r.wp->query, "x=%41&y=2");
    EXPECT_STREQ(r.wp->decodedQuery, "x=A&y=2");
    EXPECT_STREQ(r.wp->protoVersion, "1.1");
    EXPECT_TRUE(r.wp->flags & WEBS_POST_REQUEST);
    EXPECT_TRUE(r.wp->flags & WEBS_CGI_REQUEST);
    EXPECT_TRUE(r.wp->flags & WEBS_ASP);
}

TEST(KitUrl, HeaderParserTakesCredentialsLengthTypeHostAndKeepAlive)
{
    Rec r;
    // "admin:se:cret" in Base64: the password may hold a colon.
    ringqPutStr(&r.wp->header, "Authorization: Basic YWRtaW46c2U6Y3JldA==\nContent-Length: 12\n"
                               "Content-Type: text/plain\nHost: 10.0.0.1:8888\nConnection: Keep-Alive");
    ASSERT_EQ(websParseRequest(r.wp), 0);
    EXPECT_STREQ(r.wp->userName, "admin");
    EXPECT_STREQ(r.wp->password, "se:cret");
    EXPECT_TRUE(r.wp->flags & WEBS_AUTH_BASIC);
    EXPECT_EQ(r.wp->clen, 12);
    EXPECT_STREQ(websGetVar(r.wp, "CONTENT_LENGTH", ""), "12");
    EXPECT_STREQ(websGetVar(r.wp, "CONTENT_TYPE", ""), "text/plain");
    EXPECT_STREQ(websGetVar(r.wp, "HTTP_HOST", ""), "10.0.0.1:8888");
    EXPECT_TRUE(r.wp->flags & WEBS_KEEP_ALIVE);
}

int hA(webs_t, char *, char *, int, char *, char *, char *)
{
    return 0;
}
int hB(webs_t, char *, char *, int, char *, char *, char *)
{
    return 0;
}

TEST(KitHandlers, FirstThenLongerPrefixesThenLast)
{
    websUrlHandlerDefine("", nullptr, 0, hB, WEBS_HANDLER_LAST);
    websUrlHandlerDefine("/", nullptr, 0, hA, 0);
    websUrlHandlerDefine("/goform", nullptr, 0, hA, 0);
    websUrlHandlerDefine("", nullptr, 0, hA, WEBS_HANDLER_FIRST);
    websUrlHandlerDefine("/cgi-bin", nullptr, 0, hA, 0);
    std::vector<std::string> order;
    for (int i = 0; i < websUrlHandlerMax; i++) {
        order.push_back(std::to_string(websUrlHandler[i].flags) + ":" + websUrlHandler[i].urlPrefix);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1:", "0:/goform", "0:/cgi-bin", "0:/", "2:"}));
    EXPECT_EQ(websUrlHandlerDelete(hB), 0);
    EXPECT_EQ(websUrlHandlerMax, 4);
    websUrlHandlerClose();
}

TEST(KitSched, DueEventsRunOnceAndMayReschedule)
{
    static std::vector<int> ran;
    static int again;
    ran.clear();
    again = 0;
    auto cb = [](void *arg, int id) {
        int v = static_cast<int>(reinterpret_cast<intptr_t>(arg));
        ran.push_back(v);
        if (v == 2 && again++ == 0)
            emfReschedCallback(id, 0);
    };
    int a = emfSchedCallback(0, cb, reinterpret_cast<void *>(1));
    emfSchedCallback(0, cb, reinterpret_cast<void *>(2));
    int c = emfSchedCallback(0, cb, reinterpret_cast<void *>(3));
    int later = emfSchedCallback(60000, cb, reinterpret_cast<void *>(4));
    emfUnschedCallback(c);
    emfSchedProcess();
    emfSchedProcess();
    emfSchedProcess();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 2}));
    EXPECT_GT(emfSchedNext(), 50000);
    emfUnschedCallback(later);
    EXPECT_EQ(emfSchedNext(), -1);
    (void)a;
}

TEST(KitAlloc, FailingAllocationIsReportedAndCounted)
{
    bStats_t before{}, after{};
    bstatsGet(&before);
    bFailAfter(1);
    EXPECT_EQ(balloc(B_L, 10), nullptr);
    void *p = balloc(B_L, 10);
    ASSERT_NE(p, nullptr);
    bfree(B_L, p);
    bstatsGet(&after);
    EXPECT_EQ(after.failures, before.failures + 1);
    EXPECT_EQ(after.inUse, before.inUse);
}

} // namespace
