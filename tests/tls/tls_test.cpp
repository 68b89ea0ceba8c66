// A client and a server session talking through the buffer model in memory,
// with keys made by openssl.
#include "tls/tls.h"

#include "host/paths.h"
#include "support/temp_dev_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace
{

// Client and server live in one thread with no sockets: pass() copies one side's output buffer
// into the other's input buffer, and pump() repeats that in both directions. SetUp() makes the
// server only; a test creates the client with newClient(), since trust file and cipher suite
// differ.
class TlsPair : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        dir_.emplace("tls");
        // The server certificate is self-signed, so its copy in zvcfg/sip.pem is the trust file
        // that accepts it, while other.pem is an unrelated one. other.key is left at the top of
        // the directory, where the key mismatch test finds it.
        std::string cmd = "cd '" + dir_->str() +
                          "' && mkdir -p zvcfg etc_ro && "
                          "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=sip.test "
                          "-keyout etc_ro/key.pem -out etc_ro/cert.pem >/dev/null 2>&1 && "
                          "cp etc_ro/cert.pem zvcfg/sip.pem && "
                          "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other "
                          "-keyout other.key -out zvcfg/other.pem >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override
    {
        // Must come before the keys are loaded, because paths such as /etc_ro/cert.pem are looked
        // up under this root.
        host::set_root(dir_->str());
        ASSERT_EQ(tlsOpen(), 0);
        ASSERT_EQ(tlsNewKeys(&serverKeys_), 0);
        ASSERT_EQ(tlsLoadRsaKeys(serverKeys_, "/etc_ro/cert.pem", "/etc_ro/key.pem", nullptr, nullptr), 0);
        ASSERT_EQ(tlsNewServerSession(&server_, serverKeys_), 0);
    }
    void TearDown() override
    {
        // Sessions go before the key sets they were created with.
        tlsDeleteSession(client_);
        tlsDeleteSession(server_);
        tlsDeleteKeys(clientKeys_);
        tlsDeleteKeys(serverKeys_);
    }

    // Returns the result of creating the session; TLS_REQUEST_SEND means the ClientHello is
    // already waiting to be sent. With a null ca no trust file is loaded, and the session is still
    // created.
    int newClient(const char *ca, int suite)
    {
        EXPECT_EQ(tlsNewKeys(&clientKeys_), 0);
        if (ca) {
            EXPECT_EQ(tlsLoadRsaKeys(clientKeys_, nullptr, nullptr, nullptr, ca), 0);
        }
        return tlsNewClientSession(&client_, clientKeys_, nullptr, suite, certCb);
    }

    // Moves from's out data to `to` and runs it; returns the last result and
    // appends decoded text to *app.
    static int pass(tlsSession_t *from, tlsSession_t *to, std::string *app)
    {
        unsigned char *out = nullptr;
        int n = tlsGetOutdata(from, &out);
        // Nothing to move is reported as waiting for input, so pump() does not take it for a
        // failure.
        if (n <= 0)
            return TLS_REQUEST_RECV;
        unsigned char *rb = nullptr;
        int room = tlsGetReadbuf(to, &rb);
        // If the output is larger than the room in the receiver, only this part is copied and
        // reported as sent; the rest stays with the sender for the next pass.
        int take = n < room ? n : room;
        memcpy(rb, out, static_cast<size_t>(take));
        tlsSentData(from, static_cast<uint32_t>(take));
        unsigned char *pt = nullptr;
        uint32_t len = 0;
        int r = tlsReceivedData(to, take, &pt, &len);
        // The copied bytes may hold several records, and each one with application data gives its
        // own result and piece of text.
        while (r == TLS_APP_DATA) {
            app->append(reinterpret_cast<char *>(pt), len);
            r = tlsProcessedData(to, &pt, &len);
        }
        return r;
    }

    // Runs both directions until neither side has anything to send.
    int pump(std::string *atServer, std::string *atClient)
    {
        int last = 0;
        // The limit of 20 rounds keeps two sides that go on answering each other from hanging the
        // test.
        for (int i = 0; i < 20; i++) {
            unsigned char *o = nullptr;
            if (tlsGetOutdata(client_, &o) <= 0 && tlsGetOutdata(server_, &o) <= 0)
                break;
            last = pass(client_, server_, atServer);
            // A negative result ends the pump at once, so a refused handshake comes back to the
            // test as the return value.
            if (last < 0)
                return last;
            last = pass(server_, client_, atClient);
            if (last < 0)
                return last;
        }
        return last;
    }

    static void send(tlsSession_t *s, const std::string &text)
    {
        unsigned char *wb = nullptr;
        // The layer may offer more room than asked for, hence at least. A failed assert leaves
        // only this function, not the calling test.
        ASSERT_GE(tlsGetWritebuf(s, &wb, static_cast<uint32_t>(text.size())), static_cast<int>(text.size()));
        memcpy(wb, text.data(), text.size());
        ASSERT_GT(tlsEncodeWritebuf(s, static_cast<uint32_t>(text.size())), 0);
    }

    // Returns the alert unchanged, so the verdict of the certificate check stands: 0 accepts the
    // server and any other value is the reason for refusing it.
    static int certCb(tlsSession_t *, void *, int alert)
    {
        lastCertAlert_ = alert;
        return alert;
    }

    static inline std::optional<TempDir> dir_;
    static int lastCertAlert_;
    tlsKeys_t *serverKeys_ = nullptr, *clientKeys_ = nullptr;
    tlsSession_t *server_ = nullptr, *client_ = nullptr;
};

// -1 means the callback has not run. The value is static and outlives a test, so a test that
// depends on it from the start sets it again.
int TlsPair::lastCertAlert_ = -1;

TEST_F(TlsPair, HandshakeThenDataBothWaysThenCloseNotify)
{
    ASSERT_EQ(newClient("/zvcfg/sip.pem", 0), TLS_REQUEST_SEND);
    EXPECT_EQ(tlsKeysCaCount(clientKeys_), 1);
    std::string atServer, atClient;
    pump(&atServer, &atClient);
    ASSERT_TRUE(tlsHandshakeDone(client_));
    ASSERT_TRUE(tlsHandshakeDone(server_));
    EXPECT_EQ(lastCertAlert_, 0);

    send(client_, "REGISTER sip:x SIP/2.0\r\n\r\n");
    // A TLS record carries at most 16384 bytes of plain text, so 40000 bytes need at least three.
    std::string big(40000, 'z'); // more than one record
    send(server_, big);
    pump(&atServer, &atClient);
    EXPECT_EQ(atServer, "REGISTER sip:x SIP/2.0\r\n\r\n");
    // Compared as a bool so that a failure does not print 40000 characters.
    EXPECT_TRUE(atClient == big);

    ASSERT_EQ(tlsEncodeClosureAlert(client_), 0);
    unsigned char *o = nullptr;
    int n = tlsGetOutdata(client_, &o);
    ASSERT_GT(n, 0);
    // The alert is moved by hand instead of with pass(), which drops the result of tlsSentData();
    // here that result must tell the client to close once the alert is out.
    unsigned char *rb = nullptr;
    ASSERT_GE(tlsGetReadbuf(server_, &rb), n);
    memcpy(rb, o, static_cast<size_t>(n));
    EXPECT_EQ(tlsSentData(client_, static_cast<uint32_t>(n)), TLS_REQUEST_CLOSE);
    unsigned char *pt = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(tlsReceivedData(server_, n, &pt, &len), TLS_RECEIVED_ALERT);
    // An alert is handed over as two bytes, first the level and then the description.
    ASSERT_EQ(len, 2u);
    EXPECT_EQ(pt[0], TLS_ALERT_LEVEL_WARNING);
    EXPECT_EQ(pt[1], TLS_ALERT_CLOSE_NOTIFY);
}

TEST_F(TlsPair, ClientAskingForAes128ShaGetsIt)
{
    ASSERT_EQ(newClient("/zvcfg/sip.pem", TLS_RSA_WITH_AES_128_CBC_SHA), TLS_REQUEST_SEND);
    std::string a, b;
    pump(&a, &b);
    ASSERT_TRUE(tlsHandshakeDone(client_));
    tlsSessionId_t sid{};
    tlsGetSessionId(client_, &sid);
    EXPECT_EQ(sid.cipherId, TLS_RSA_WITH_AES_128_CBC_SHA);
    EXPECT_NE(sid.saved, nullptr);
    // The saved session data belongs to the id and is released through this call.
    tlsFreeSessionId(&sid);
}

TEST_F(TlsPair, ServerIsRefusedWithoutOrWithTheWrongTrustFile)
{
    // The cast gives both list entries the same type; a bare nullptr next to a string would not
    // compile in this loop.
    for (const char *ca : {static_cast<const char *>(nullptr), "/zvcfg/other.pem"}) {
        tlsDeleteSession(client_);
        tlsDeleteKeys(clientKeys_);
        tlsDeleteSession(server_);
        // Set to null after the delete so that, if an assert below ends the test early, TearDown()
        // does not delete the same objects a second time.
        client_ = nullptr;
        clientKeys_ = nullptr;
        ASSERT_EQ(tlsNewServerSession(&server_, serverKeys_), 0);
        lastCertAlert_ = -1;
        ASSERT_EQ(newClient(ca, 0), TLS_REQUEST_SEND);
        std::string a, b;
        EXPECT_LT(pump(&a, &b), 0) << (ca ? ca : "no CA");
        EXPECT_FALSE(tlsHandshakeDone(client_));
        EXPECT_NE(lastCertAlert_, 0);
    }
}

TEST_F(TlsPair, PlainTextToTheServerIsAnError)
{
    const char req[] = "GET / HTTP/1.0\r\n\r\n";
    unsigned char *rb = nullptr;
    ASSERT_GT(tlsGetReadbuf(server_, &rb), static_cast<int>(sizeof req));
    // Without the terminating zero these are 18 bytes. The first, 'G' (0x47), is not a TLS record
    // type; a handshake record starts with 0x16.
    memcpy(rb, req, sizeof req - 1);
    unsigned char *pt = nullptr;
    uint32_t len = 0;
    EXPECT_LT(tlsReceivedData(server_, sizeof req - 1, &pt, &len), 0);
    // Nothing can be written on a session that never shook hands.
    unsigned char *wb = nullptr;
    EXPECT_LT(tlsGetWritebuf(server_, &wb, 10), 0);
}

// Each load fails for a different reason: a missing file, a key that does not match the
// certificate, and a trust file that holds a key. All three use the same key set, which is deleted
// once at the end.
TEST_F(TlsPair, MissingOrBrokenKeyFilesFail)
{
    tlsKeys_t *k = nullptr;
    ASSERT_EQ(tlsNewKeys(&k), 0);
    EXPECT_LT(tlsLoadRsaKeys(k, "/etc_ro/none.pem", "/etc_ro/key.pem", nullptr, nullptr), 0);
    EXPECT_LT(tlsLoadRsaKeys(k, "/etc_ro/cert.pem", "/other.key", nullptr, nullptr), 0); // another cert's key
    EXPECT_LT(tlsLoadRsaKeys(k, nullptr, nullptr, nullptr, "/etc_ro/key.pem"), 0); // no certificate in it
    tlsDeleteKeys(k);
}

} // namespace
