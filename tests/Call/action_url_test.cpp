// Action URL: expansion of the variables, the queue and its cut, the log
// lines of a request that is not sent.
#include "call_fixture.h"

#include "Cfg/CfgProduct.h"

namespace
{

class ActionUrl : public CallFixture
{
  protected:
    void SetUp() override
    {
        CallFixture::SetUp();
        ActionUrlStart();
    }
    void TearDown() override
    {
        ActionUrlReset();
        gCallPeers = CallPeerStandIns();
        CallFixture::TearDown();
    }
    static std::string Expand(const char *conf, const char *remoteName = nullptr, int did = -1,
                              const char *active = nullptr)
    {
        std::snprintf(CfgBuffer.ActionURL[8], sizeof CfgBuffer.ActionURL[8], "%s", conf);
        char out[512] = {};
        if (ParseActionURL(8, out, active, nullptr, nullptr, nullptr, remoteName, did) != 0)
            return "FAIL";
        return out;
    }
};

TEST_F(ActionUrl, TaskNotStartedOnlyLogs)
{
    ActionUrlReset();
    std::snprintf(CfgBuffer.ActionURL[26], 128, "%s", "http://127.0.0.1/busy");
    EXPECT_EQ(ActionURLReq(26, nullptr, nullptr, nullptr, nullptr, nullptr, -1), -1);
    EXPECT_TRUE(Logged("ActionURL: type - 26, ActionUrl Task NOT ACTIVE !!!!"));
    EXPECT_EQ(ActionUrlListCount(), 0);
}

TEST_F(ActionUrl, Variables)
{
    EXPECT_EQ(Expand("http://127.0.0.1/x?n=$display_remote", "A B&C"), "http://127.0.0.1/x?n=A%20B%26C");
    EXPECT_EQ(Expand("http://127.0.0.1/x?n=$display_remote", "a\r\nb#c"),
              "http://127.0.0.1/x?n=a%0D%0Ab%23c");
    const std::string ip = Expand("http://127.0.0.1/$ip/$ip");
    EXPECT_EQ(ip.find("$ip"), ip.rfind("$ip"));
    EXPECT_NE(ip.find("/$ip"), std::string::npos);
    EXPECT_EQ(ip.find("$ip"), ip.size() - 3);
    EXPECT_EQ(Expand("http://127.0.0.1/d?$callDirection&t=$duration", nullptr, 0),
              "http://127.0.0.1/d?unknown&t=");
    EXPECT_EQ(Expand("http://127.0.0.1/u?$active_user@$active_host", nullptr, -1, "sip:100@example.org"),
              "http://127.0.0.1/u?100@example.org");
}

TEST_F(ActionUrl, CallDetailsFromTheScreen)
{
    gCallPeers.GetActionURLAddItem = [](int did, TActionURLAddItem *item) {
        if (did != 5)
            return -1;
        *item = TActionURLAddItem{42, 2, "Ann %s", "100"};
        return 0;
    };
    EXPECT_EQ(Expand("http://127.0.0.1/c?$callDirection/$duration/$callerID", nullptr, 5),
              "http://127.0.0.1/c?out/42/Ann%20%25s");
    EXPECT_TRUE(Logged("ActionURL: did 5, duration 42, direction 2, CID Ann %s, calledNumber 100"));
    EXPECT_EQ(Expand("http://127.0.0.1/c?$callDirection", nullptr, 6), "http://127.0.0.1/c?unknown");
    EXPECT_TRUE(Logged("ActionURL: did 6, Get CallInfo form GUI Fail!!!"));
}

TEST_F(ActionUrl, ShortUrlsAndSecretsInTheLog)
{
    std::snprintf(CfgBuffer.ActionURL[3], 128, "%s", "abcdef");
    EXPECT_EQ(ActionURLReq(3, nullptr, nullptr, nullptr, nullptr, nullptr, -1), -1);
    EXPECT_TRUE(Logged("ActionURL: type - 3, URL: abcdef"));
    std::snprintf(CfgBuffer.ActionURL[4], 128, "%s", "abcdefg");
    EXPECT_EQ(ActionURLReq(4, nullptr, nullptr, nullptr, nullptr, nullptr, -1), 0);
    std::snprintf(CfgBuffer.ActionURL[5], 128, "%s", "http://admin:s3cret@127.0.0.1/on");
    EXPECT_EQ(ActionURLReq(5, nullptr, nullptr, nullptr, nullptr, nullptr, -1), 0);
    EXPECT_TRUE(Logged("ActionURL: type 5, Add (http://***@127.0.0.1/on) to ActionUrl List"));
    EXPECT_FALSE(Logged("s3cret"));
    EXPECT_EQ(ActionURLReq(33, nullptr, nullptr, nullptr, nullptr, nullptr, -1), -1);
    EXPECT_TRUE(Logged("ActionURL: type - 33, Error"));
}

TEST_F(ActionUrl, QueueCutAndSend)
{
    static std::vector<std::string> fetched;
    fetched.clear();
    gCallPeers.HTTPCRecordURL = [](const char *host, uint32_t, uint16_t port, const char *path, char *buf) {
        // The client asks for "/" + path.
        fetched.push_back(std::string(host) + ":" + std::to_string(port) + "/" + path);
        std::snprintf(buf, 64, "%s", "HTTP/1.0 200 OK %s");
        return 17;
    };
    for (int i = 0; i < 26; ++i) {
        std::snprintf(CfgBuffer.ActionURL[9], 128, "http://127.0.0.1/n%d", i);
        ASSERT_EQ(ActionURLReq(9, nullptr, nullptr, nullptr, nullptr, nullptr, -1), 0);
    }
    ActionUrlListPro();
    EXPECT_TRUE(Logged("ActionURL: ###### ActionUrl ListCounts is 26"));
    EXPECT_EQ(ActionUrlListCount(), 6);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0], "127.0.0.1:80/n19"); // the oldest of the 7 kept
    EXPECT_TRUE(Logged("Http_ActionUrl: response:HTTP/1.0 200 OK %s"));
}

} // namespace
