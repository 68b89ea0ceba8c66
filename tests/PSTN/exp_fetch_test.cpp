// The module's fetches from the phone's web server (a scripted server on
// loopback as the phone): one file, the notices, the photo scan, the
// supervision upkeep, the update check, and the one worker that runs them.
#include "PSTN/fetch/exp_fetch.h"

#include <sys/prctl.h>

#include <fstream>
#include <sstream>

#include "Cfg/CfgRecord.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "iNet/httpc/http_peer.h"
#include "link_fixture.h"
#include "support/temp_dev_root.h"

namespace
{

constexpr uint32_t kLoop = 0x7F000001;

// Fixture with a login, loopback as the phone and a device root of its own, so that Local and Put
// look at the same folder the fetches write to. Each test scripts its replies in an HttpPeer and
// passes that server's port to ExpFetchPortForTest.
class Fetch : public LinkTest
{
  protected:
    void SetUp() override
    {
        // The two arguments are the last octets of this end's link address, here 172.20.3.4.
        StartLink(3, 4);
        ExpFetchResetForTest();
        NeedCmpFileHead = NeedCmpFileName = 0;
        // A fetch that is given no host goes to the link's peer, so the peer must be loopback for
        // the scripted server to be reached.
        ExpM_Cfg.ExpPhyInfo.PeerIpAddr = kLoop;
        std::snprintf(ExpM_Cfg.UserName, sizeof ExpM_Cfg.UserName, "admin");
        std::snprintf(ExpM_Cfg.PassWord, sizeof ExpM_Cfg.PassWord, "s3cret");
    }
    void TearDown() override
    {
        // Taken down in the reverse order of the set-up: fetch state, then the hooks a test
        // installed, then the link itself.
        ExpFetchResetForTest();
        gExpFetchHooks = {};
        LinkTest::TearDown();
    }
    std::string Local(const std::string &name) const
    {
        std::ifstream f(root_.file(std::string("/tmp/LocalPhoto/") + name), std::ios::binary);
        // The marker keeps an absent file apart from one stored empty, which reads back as "".
        if (!f)
            return "(missing)";
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void Put(const std::string &name, const std::string &text)
    {
        // The folder may not exist yet, as nothing makes it until a file is stored.
        std::filesystem::create_directories(root_.file("/tmp/LocalPhoto"));
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the next call looks at it.
        std::ofstream(root_.file("/tmp/LocalPhoto/" + name), std::ios::binary) << text;
    }
    static std::vector<std::string> Lines(HttpPeer &peer)
    {
        // Keeps just the request line of each request, up to the first CR LF, so that tests can
        // compare the order of fetches without their headers.
        std::vector<std::string> first;
        for (const std::string &r : peer.requests())
            first.push_back(r.substr(0, r.find("\r\n")));
        return first;
    }
    // The count runs from the start of the link and is not reset between steps, so tests compare
    // it with totals.
    static size_t Redraws() { return To("LCMEntry", EV_LCM_EXP_REDRAW).size(); }

    // As a member it is made before SetUp and removed after TearDown, so the paths stay valid for
    // as long as the link runs.
    TempDevRoot root_{"zxf", {"/tmp"}};
};

TEST_F(Fetch, OneFileIsStoredUnderItsNameWithTheLinksLogin)
{
    const std::string body(100, 'p');
    // One reply for each connection, in order: a stored body, a 404, and a 200 with an empty body.
    HttpPeer peer({{{Ok(body)}}, {{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}}, {{Ok("")}}});
    ExpFetchPortForTest(peer.port());
    EXPECT_EQ(ExpGetFileFromPhone("/LocalFile/zvfs/photo", "b.png", nullptr, 0), 0);
    EXPECT_EQ(Local("b.png"), body);
    // Not found, then an empty reply: the stored file stays.
    EXPECT_EQ(ExpGetFileFromPhone("/LocalFile/zvfs/photo", "b.png", nullptr, 0), -1);
    // An empty 200 returns 0, unlike the 404, so a result of 0 does not prove that a file was
    // written. This call also names host and port itself instead of using the link's.
    EXPECT_EQ(ExpGetFileFromPhone("/LocalFile/zvfs/photo", "b.png", "127.0.0.1", peer.port()), 0);
    EXPECT_EQ(Local("b.png"), body);
    const auto req = peer.requests();
    ASSERT_EQ(req.size(), 3u);
    // The double slash is expected: the folder already begins with one and the request puts
    // another before it. Searching from position 0 backwards makes this a test of the beginning
    // only.
    EXPECT_EQ(req[0].rfind("GET //LocalFile/zvfs/photo/b.png HTTP/1.1\r\n", 0), 0u);
    // The line breaks on both sides make this match a whole header line, the Basic login made from
    // the user name and password of SetUp.
    EXPECT_NE(req[0].find("\r\nAuthorization: Basic YWRtaW46czNjcmV0\r\n"), std::string::npos);
}

TEST_F(Fetch, NamesThatAreNoPlainFileNameFetchNothing)
{
    HttpPeer peer({});
    ExpFetchPortForTest(peer.port());
    // The name goes both into a local path and into the request line. Separators and dot names
    // would leave the folder, a space would end the request target early, and CR LF would add a
    // header line of its own.
    for (const char *bad : {"", ".", "..", "../x", "a/b", "a b", "a\r\nX: y", "\x7f", "tab\tx"}) {
        EXPECT_FALSE(ExpPhotoNameOk(bad)) << bad;
        EXPECT_EQ(ExpGetFileFromPhone("/LocalFile/zvfs/photo", bad, nullptr, 0), -1) << bad;
    }
    EXPECT_EQ(ExpGetFileFromPhone(nullptr, "a.png", nullptr, 0), -1);
    // All 120 characters are allowed ones, so it is the length that is refused here.
    EXPECT_EQ(ExpGetFileFromPhone("/LocalFile/zvfs/photo", std::string(120, 'n').c_str(), nullptr, 0), -1);
    EXPECT_TRUE(peer.requests().empty());
    // Even the folder is absent, which shows that the name is checked before any file work starts.
    EXPECT_FALSE(std::filesystem::exists(root_.file("/tmp/LocalPhoto")));
}

TEST_F(Fetch, WithoutAPasswordNoLoginIsSentAndAFailedConnectionIsMinusOne)
{
    // The user name is still set: an empty password alone is enough to leave the login out.
    ExpM_Cfg.PassWord[0] = '\0';
    HttpPeer peer({{{Ok("x")}}});
    ExpFetchPortForTest(peer.port());
    EXPECT_EQ(ExpGetFileFromPhone("/LocalFile/zvcfg", "phonebook.xml", nullptr, 0), 0);
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].find("Authorization"), std::string::npos);
    // A port on which nothing listens, so the connection itself fails; the caller gets the same -1
    // as for a 404.
    ExpFetchPortForTest(FreeLoopbackPort(SOCK_STREAM));
    EXPECT_EQ(ExpGetFileFromPhone("/LocalFile/zvcfg", "phonebook.xml", nullptr, 0), -1);
}

TEST_F(Fetch, LocalInfoFetchesTheBookThenThePhotoThenRedraws)
{
    HttpPeer peer({{{Ok("<book/>")}}, {{Ok("PNG")}}, {{Ok("<book2/>")}}});
    ExpFetchPortForTest(peer.port());
    char text[] = "NOFIGY_GET_LOCAL_INFO\nHEAD_PHOTO_NAME:b.png";
    ExpRevGetLocalInfo(text, kLoop, EXP_LINK_PORT);
    // The notice handler hands the work to the worker, so replies and files can be checked only
    // once the worker is idle.
    ASSERT_TRUE(ExpFetchIdleForTest(5000));
    EXPECT_EQ(Lines(peer), (std::vector<std::string>{"GET //LocalFile/zvcfg/phonebook.xml HTTP/1.1",
                                                     "GET //LocalFile/zvfs/photo/b.png HTTP/1.1"}));
    EXPECT_EQ(Local("phonebook.xml"), "<book/>");
    EXPECT_EQ(Local("b.png"), "PNG");
    // One redraw for book and photo together. It comes as a message to the screen process, hence
    // the polling.
    EXPECT_TRUE(Eventually([] { return Redraws() == 1; }));
    char bad[] = "NOFIGY_GET_LOCAL_INFO\nHEAD_PHOTO_NAME:../x";
    ExpRevGetLocalInfo(bad, kLoop, EXP_LINK_PORT);
    ASSERT_TRUE(ExpFetchIdleForTest(5000));
    // A refused photo name does not stop the book: two requests from the first notice and one more
    // for the book make three.
    EXPECT_EQ(Lines(peer).size(), 3u);
    EXPECT_EQ(Local("phonebook.xml"), "<book2/>");
}

TEST_F(Fetch, ABookOfAnotherSizeIsFetchedAgain)
{
    HttpPeer peer({{{Ok("<new book/>")}}});
    ExpFetchPortForTest(peer.port());
    // The stored book is 7 bytes long, the size that the first notice below repeats.
    Put("phonebook.xml", "<book/>");
    // The requests column is a running total. Size 7 equals the stored file and a notice without a
    // size is ignored, so both leave it at 0; size 9 differs and brings the one fetch.
    const struct {
        const char *text;
        size_t requests;
    } cases[] = {{"NOTIFY_LOCAL_PB_MODIFY\nLOCAL_PB_SIZE:7", 0},
                 {"NOTIFY_LOCAL_PB_MODIFY\n", 0},
                 {"NOTIFY_LOCAL_PB_MODIFY\nLOCAL_PB_SIZE:9", 1}};
    for (const auto &c : cases) {
        std::string t = c.text;
        ExpRevLocalPbModify(t.data(), kLoop, EXP_LINK_PORT);
        ASSERT_TRUE(ExpFetchIdleForTest(5000));
        EXPECT_EQ(peer.requests().size(), c.requests) << c.text;
    }
    // The new book has 11 bytes although the notice said 9: the announced size decides whether to
    // fetch, not whether to keep the reply.
    EXPECT_EQ(Local("phonebook.xml"), "<new book/>");
}

TEST_F(Fetch, TheScanFetchesEachContactsMissingPhotoAtMostFourTimes)
{
    // Of five contacts only a and e lead to a request: b's photo is already stored, c names none
    // and d's name is no plain file name. The scan therefore returns 2.
    Put("phonebook.xml", "<contact name=\"a\" photoSelect=\"Config:a.png\"/>\n"
                         "<contact name=\"b\" photoSelect=\"Config:have.png\"/>\n"
                         "<contact name=\"c\"/>\n"
                         "<contact name=\"d\" photoSelect=\"Config:../etc/passwd\"/>\n"
                         "<contact name=\"e\" photoSelect=\"Config:e.png\"/>\n");
    Put("have.png", "old");
    HttpPeer peer({{{Ok("A")}}, {{Ok("E")}}});
    ExpFetchPortForTest(peer.port());
    EXPECT_EQ(GetLocalPBPhoto(), 2);
    EXPECT_EQ(Lines(peer), (std::vector<std::string>{"GET //LocalFile/zvfs/photo/a.png HTTP/1.1",
                                                     "GET //LocalFile/zvfs/photo/e.png HTTP/1.1"}));
    EXPECT_EQ(Local("a.png"), "A");
    EXPECT_EQ(Local("have.png"), "old");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(GetLocalPBPhoto(), 0);
    // A scan counts even if it finds nothing to fetch: one with two photos and three with none
    // make 4.
    EXPECT_EQ(LocalPBGetFlag.load(), 4);
    // With a.png gone there is work again, so the 0 that follows comes from the limit of four and
    // not from a complete folder.
    std::filesystem::remove(root_.file("/tmp/LocalPhoto/a.png"));
    EXPECT_EQ(GetLocalPBPhoto(), 0); // the fifth: nothing
    EXPECT_EQ(peer.requests().size(), 2u);
}

TEST_F(Fetch, UpkeepFetchesAMissingBookThenScansAtItsFifthToTwentiethSecond)
{
    HttpPeer peer({{{Ok("<contact photoSelect=\"Config:p.png\"/>")}}, {{Ok("P")}}});
    ExpFetchPortForTest(peer.port());
    ExpFetchUpkeep(); // before the page sync: nothing
    ASSERT_TRUE(ExpFetchIdleForTest(5000));
    EXPECT_TRUE(peer.requests().empty());
    HaveRcvLocal = 1;
    // This call fetches the missing book and does not count towards the scans: the loop's fifth
    // call, the sixth since HaveRcvLocal was set, makes the first one.
    ExpFetchUpkeep();
    ASSERT_TRUE(ExpFetchIdleForTest(5000));
    EXPECT_EQ(Local("phonebook.xml"), "<contact photoSelect=\"Config:p.png\"/>");
    int scans_at[4] = {}, n = 0;
    for (int sec = 1; sec <= 30; ++sec) {
        const int before = LocalPBGetFlag.load();
        ExpFetchUpkeep();
        ASSERT_TRUE(ExpFetchIdleForTest(5000));
        // A scan shows as a change of the counter. The bound on n protects the array; a fifth scan
        // would still fail the check for 4 below.
        if (LocalPBGetFlag.load() != before && n < 4)
            scans_at[n++] = sec;
    }
    EXPECT_EQ(std::vector<int>(scans_at, scans_at + 4), (std::vector<int>{5, 10, 15, 20}));
    EXPECT_EQ(LocalPBGetFlag.load(), 4);
    EXPECT_EQ(Local("p.png"), "P");
    EXPECT_TRUE(Eventually([] { return Redraws() == 4; }));
    // One request for the book and one for p.png: the three later scans find the photo stored.
    EXPECT_EQ(peer.requests().size(), 2u);
}

// The hook writes the list on the worker while the test clears and reads it, so both sides take
// this lock. A lambda without captures can reach only globals like these.
std::mutex g_seen_lock;
std::vector<std::string> g_seen;

TEST_F(Fetch, ANewVersionCallsTheUpdateCheckFromTheWorker)
{
    gExpFetchHooks.get_extra_source = [](const char *host, uint32_t addr, uint16_t port, const char *path) {
        // The kernel gives at most 16 bytes with the terminator. The name goes into the record to
        // prove which thread made the call.
        char thread[17] = {};
        prctl(PR_GET_NAME, thread, 0, 0, 0);
        std::lock_guard<std::mutex> g(g_seen_lock);
        g_seen.push_back(std::string(thread) + " " + host + " " + std::to_string(addr) + " " +
                         std::to_string(port) + " " + path);
        return 0;
    };
    const struct {
        const char *text;
        int self;
        const char *want;
    } cases[] = {
        {"CHECK_VERSION_EVENT_ACK\n HAS_VERSION:1\nEXP_NO:3", 1, "ExpFetch 127.0.0.1 2130706433 80 extra"},
        {"CHECK_VERSION_EVENT_ACK\n HAS_VERSION:1\nEXP_NO:3", 0, "ExpFetch 192.0.2.7 3221225991 80 extra"},
        {"CHECK_VERSION_EVENT_ACK\n HAS_VERSION:0\nEXP_NO:3", 1, nullptr},
        {"CHECK_VERSION_EVENT_ACK\nEXP_NO:3", 1, nullptr},
    };
    std::snprintf(ExpM_Cfg.HostAddr, sizeof ExpM_Cfg.HostAddr, "192.0.2.7");
    for (const auto &c : cases) {
        {
            std::lock_guard<std::mutex> g(g_seen_lock);
            g_seen.clear();
        }
        ExpM_Cfg.SelfHost = static_cast<uint16_t>(c.self);
        std::string t = c.text;
        ExpRevCheckVersionAck(t.data(), kLoop, EXP_LINK_PORT);
        ASSERT_TRUE(ExpFetchIdleForTest(5000));
        std::lock_guard<std::mutex> g(g_seen_lock);
        EXPECT_EQ(g_seen, c.want ? std::vector<std::string>{c.want} : std::vector<std::string>{}) << c.text;
    }
}

TEST_F(Fetch, WorkAlreadyWaitingIsNotQueuedTwiceAndRunsInOrder)
{
    // The first fetch stalls; what is asked meanwhile waits its turn, once.
    HttpPeer peer(
        {{{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nAB", "CD"}, 300}, {{Ok("<b/>")}}, {{Ok("X")}}});
    ExpFetchPortForTest(peer.port());
    EXPECT_TRUE(ExpFetchAsk(ExpFetchKind::Photo, "slow.png"));
    // Once the first request has arrived the worker is busy with slow.png, so what is asked next
    // is sure to be waiting when it is asked again.
    EXPECT_TRUE(Eventually([&] { return peer.requests().size() == 1; }));
    EXPECT_TRUE(ExpFetchAsk(ExpFetchKind::PhoneBook));
    EXPECT_FALSE(ExpFetchAsk(ExpFetchKind::PhoneBook));
    EXPECT_TRUE(ExpFetchAsk(ExpFetchKind::Photo, "x.png"));
    // Photos are told apart by name: x.png was accepted beside slow.png and is refused only as a
    // second x.png.
    EXPECT_FALSE(ExpFetchAsk(ExpFetchKind::Photo, "x.png"));
    ASSERT_TRUE(ExpFetchIdleForTest(5000));
    EXPECT_EQ(Lines(peer), (std::vector<std::string>{"GET //LocalFile/zvfs/photo/slow.png HTTP/1.1",
                                                     "GET //LocalFile/zvcfg/phonebook.xml HTTP/1.1",
                                                     "GET //LocalFile/zvfs/photo/x.png HTTP/1.1"}));
    // The body came in two parts with a pause between them, and the file holds both joined.
    EXPECT_EQ(Local("slow.png"), "ABCD");
}

} // namespace
