// TLS sessions on OpenSSL memory BIOs: the network side of each session is a
// pair of memory buffers, so the callers keep their own sockets and loops.
#include "tls/tls.h"

#include "host/paths.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>

#include <cstring>

#include <arpa/inet.h>
#include <vector>

namespace
{

constexpr int kReadBufSize = 18 * 1024;         // one full record and its header
constexpr int kWriteBufMax = 16 * 1024;         // room always offered
constexpr uint32_t kWriteBufLimit = 256 * 1024; // largest single write

// Returns out, which is empty when the path cannot be mapped; opening it then fails like a missing
// file.
const char *mapPath(const char *path, char *out, int outSize)
{
    if (host::path_into(path, out, static_cast<size_t>(outSize)) < 0)
        out[0] = '\0';
    return out;
}

} // namespace

// Owns the context and one reference to firstCa; tlsDeleteKeys releases both.
struct tlsKeys_t {
    SSL_CTX *ctx = nullptr;
    // Running total over the CA files loaded into this set.
    int caCount = 0;
    X509 *firstCa = nullptr; // first trusted certificate, in file order
};

// Incoming bytes go from readBuf through rbio to OpenSSL and come out decrypted in appBuf.
// Outgoing text goes from writeBuf through OpenSSL to wbio and waits in outBuf until the caller
// reports it sent.
struct tlsSession_t {
    SSL *ssl = nullptr;
    // Both BIOs belong to ssl once SSL_set_bio has run and must not be freed separately after
    // that.
    BIO *rbio = nullptr; // network bytes in
    BIO *wbio = nullptr; // network bytes out
    bool server = false;
    bool handshakeDone = false;
    bool reportComplete = false; // handshake finished while out data waited
    // Set by tlsEncodeClosureAlert; tlsSentData then asks for the close once the output is gone.
    bool closeAfterSend = false;
    tlsCertCb_t certCb = nullptr;
    std::vector<unsigned char> readBuf;
    std::vector<unsigned char> outBuf; // copy of wbio contents handed out
    std::vector<unsigned char> appBuf; // last decrypted record
    std::vector<unsigned char> writeBuf;
    // Holds the two alert bytes that readRecord hands out, so the pointer stays valid after it
    // returns.
    unsigned char alert[2] = {0, 0};
};

namespace
{

// The slot in which an SSL object keeps its tlsSession_t. It is reserved at the first call and
// reused from then on.
int sessionIndex()
{
    static int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return idx;
}

// OpenSSL calls this during certificate verification and takes 1 as accepted, 0 as refused. The
// session's callback uses the opposite sense, with 0 for accepted, hence the comparisons with 0.
int verifyCb(int preverify, X509_STORE_CTX *store)
{
    SSL *s = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *ts = s ? static_cast<tlsSession_t *>(SSL_get_ex_data(s, sessionIndex())) : nullptr;
    // Only the verdict on the leaf goes to the caller; the chain is checked by
    // the library against the key set's own trust store.
    if (ts == nullptr || ts->certCb == nullptr)
        return preverify;
    // A failed check at any depth reaches the callback with its error code; 1 is used if no code
    // is set, so that a failure cannot look like success.
    if (!preverify)
        return ts->certCb(ts, X509_STORE_CTX_get_current_cert(store),
                          X509_STORE_CTX_get_error(store) ? X509_STORE_CTX_get_error(store) : 1) == 0;
    // Depth 0 is the server's own certificate. Issuers that passed are accepted without asking the
    // callback.
    if (X509_STORE_CTX_get_error_depth(store) != 0)
        return 1;
    return ts->certCb(ts, X509_STORE_CTX_get_current_cert(store), 0) == 0;
}

// Output sits in two places: new bytes in wbio and bytes already handed out but not sent in
// outBuf. Counting one alone could report an empty queue too early.
int pending(tlsSession_t *ts)
{
    return static_cast<int>(BIO_ctrl_pending(ts->wbio)) + static_cast<int>(ts->outBuf.size());
}

// Drives the handshake after new input.
int stepHandshake(tlsSession_t *ts)
{
    int r = SSL_do_handshake(ts->ssl);
    if (r == 1) {
        ts->handshakeDone = true;
        // The last flight still has to go out, so sending is asked for first and the completion is
        // remembered for a later call.
        if (pending(ts) > 0) {
            ts->reportComplete = true;
            return TLS_REQUEST_SEND;
        }
        return TLS_HANDSHAKE_COMPLETE;
    }
    int e = SSL_get_error(ts->ssl, r);
    // Usual while the peer's next message has not arrived: the read BIO has simply run empty.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        return pending(ts) > 0 ? TLS_REQUEST_SEND : TLS_REQUEST_RECV;
    }
    // OpenSSL keeps errors in a per-thread queue, and a leftover entry would distort a later
    // SSL_get_error, even for another session.
    ERR_clear_error();
    // An alert the library produced stays in out data for the caller to send.
    return TLS_ERR_HANDSHAKE;
}

// Reads the next decrypted record, if any.
int readRecord(tlsSession_t *ts, unsigned char **ptbuf, uint32_t *ptlen)
{
    // Large enough for any record, so one SSL_read takes a whole one. The result stays valid only
    // until the next call, which reuses this buffer.
    ts->appBuf.resize(kReadBufSize);
    int n = SSL_read(ts->ssl, ts->appBuf.data(), static_cast<int>(ts->appBuf.size()));
    if (n > 0) {
        ts->appBuf.resize(static_cast<size_t>(n));
        *ptbuf = ts->appBuf.data();
        *ptlen = static_cast<uint32_t>(n);
        return TLS_APP_DATA;
    }
    ts->appBuf.clear();
    int e = SSL_get_error(ts->ssl, n);
    // No complete record is available. Output may still be waiting, for instance a reply that
    // OpenSSL produced while reading.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        return pending(ts) > 0 ? TLS_REQUEST_SEND : TLS_REQUEST_RECV;
    }
    // The peer's close_notify comes back from OpenSSL as a return code, so the two alert bytes the
    // caller expects are filled in here.
    if (e == SSL_ERROR_ZERO_RETURN) {
        ts->alert[0] = TLS_ALERT_LEVEL_WARNING;
        ts->alert[1] = TLS_ALERT_CLOSE_NOTIFY;
        *ptbuf = ts->alert;
        *ptlen = 2;
        return TLS_RECEIVED_ALERT;
    }
    ERR_clear_error();
    return TLS_ERR_PROTOCOL;
}

} // namespace

int tlsOpen(void)
{
    return OPENSSL_init_ssl(0, nullptr) == 1 ? 0 : TLS_ERR_FAILURE;
}

void tlsClose(void) {}

// The caller owns the new set and ends it with tlsDeleteKeys. The output pointer is written on
// success alone.
int tlsNewKeys(tlsKeys_t **keys)
{
    if (keys == nullptr)
        return TLS_ERR_ARG;
    auto *k = new (std::nothrow) tlsKeys_t;
    if (k == nullptr)
        return TLS_ERR_MEM;
    k->ctx = SSL_CTX_new(TLS_method());
    if (k->ctx == nullptr) {
        delete k;
        return TLS_ERR_MEM;
    }
    // Older protocol versions are refused for each session made from this set.
    SSL_CTX_set_min_proto_version(k->ctx, TLS1_2_VERSION);
    // Trust comes only from the files given to this key set.
    SSL_CTX_set_verify(k->ctx, SSL_VERIFY_NONE, nullptr);
    *keys = k;
    return 0;
}

// Sessions hold their own reference to the context, so it lasts until the final one is freed.
void tlsDeleteKeys(tlsKeys_t *keys)
{
    if (keys == nullptr)
        return;
    SSL_CTX_free(keys->ctx);
    X509_free(keys->firstCa);
    delete keys;
}

// Each of the three files is optional and null skips it. A later failure does not undo what was
// loaded before it.
int tlsLoadRsaKeys(tlsKeys_t *keys, const char *certFile, const char *privFile, const char *privPass,
                   const char *caFile)
{
    if (keys == nullptr)
        return TLS_ERR_ARG;
    char buf[512];
    if (certFile != nullptr) {
        if (SSL_CTX_use_certificate_chain_file(keys->ctx, mapPath(certFile, buf, sizeof buf)) != 1) {
            ERR_clear_error();
            return TLS_ERR_FAILURE;
        }
    }
    if (privFile != nullptr) {
        if (privPass != nullptr) {
            // OpenSSL's default password callback takes this pointer as the password for an
            // encrypted key file.
            SSL_CTX_set_default_passwd_cb_userdata(keys->ctx, const_cast<char *>(privPass));
        }
        int ok = SSL_CTX_use_PrivateKey_file(keys->ctx, mapPath(privFile, buf, sizeof buf), SSL_FILETYPE_PEM);
        // Cleared whether or not the load worked, so the context keeps no pointer to the caller's
        // string.
        SSL_CTX_set_default_passwd_cb_userdata(keys->ctx, nullptr);
        // The key must match the certificate loaded above, which is why the certificate comes
        // first.
        if (ok != 1 || SSL_CTX_check_private_key(keys->ctx) != 1) {
            ERR_clear_error();
            return TLS_ERR_FAILURE;
        }
    }
    if (caFile != nullptr) {
        const char *p = mapPath(caFile, buf, sizeof buf);
        STACK_OF(X509_INFO) *infos = nullptr;
        if (BIO *in = BIO_new_file(p, "r")) {
            // Reads all PEM objects in the file. The list stays null if the file cannot be opened,
            // and the loop below is then skipped.
            infos = PEM_X509_INFO_read_bio(in, nullptr, nullptr, nullptr);
            BIO_free(in);
        }
        int added = 0;
        X509_STORE *store = SSL_CTX_get_cert_store(keys->ctx);
        for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); i++) {
            X509_INFO *info = sk_X509_INFO_value(infos, i);
            // Entries without a certificate, such as a key on its own, are passed over.
            if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) {
                // The list is freed below, so the remembered certificate needs a reference of its
                // own.
                if (keys->firstCa == nullptr && X509_up_ref(info->x509) == 1)
                    keys->firstCa = info->x509;
                added++;
            }
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
        ERR_clear_error();
        // A missing file, an unreadable one and one without usable certificates all end here.
        if (added == 0)
            return TLS_ERR_FAILURE;
        keys->caCount += added;
    }
    return 0;
}

int tlsKeysCaCount(const tlsKeys_t *keys)
{
    return keys ? keys->caCount : 0;
}

static void dnFields(X509_NAME *name, char (*out)[128])
{
    static const int nids[TLS_DN_FIELDS] = {
        NID_countryName,      NID_stateOrProvinceName,    NID_localityName,
        NID_organizationName, NID_organizationalUnitName, NID_commonName};
    for (int i = 0; i < TLS_DN_FIELDS; i++) {
        out[i][0] = '\0';
        // A field the name does not contain gives a negative result and becomes an empty string; a
        // long one is cut to 127 characters.
        if (name != nullptr && X509_NAME_get_text_by_NID(name, nids[i], out[i], 128) < 0)
            out[i][0] = '\0';
    }
}

static void timeField(const ASN1_TIME *t, char *out, size_t size, int *type)
{
    out[0] = '\0';
    *type = 0;
    if (t == nullptr)
        return;
    *type = ASN1_STRING_type(t);
    // The length comes from the ASN.1 object and the terminator is added below, because the data
    // is not treated as a C string. Text too long for out is cut to size - 1.
    int n = ASN1_STRING_length(t);
    if (n < 0 || static_cast<size_t>(n) >= size)
        n = static_cast<int>(size) - 1;
    std::memcpy(out, ASN1_STRING_get0_data(t), static_cast<size_t>(n));
    out[n] = '\0';
}

// Returns -1 when no CA certificate has been loaded; otherwise it copies the text, so info does
// not depend on the key set afterwards.
int tlsKeysFirstCaInfo(const tlsKeys_t *keys, tlsCaInfo_t *info)
{
    if (keys == nullptr || keys->firstCa == nullptr || info == nullptr)
        return -1;
    dnFields(X509_get_issuer_name(keys->firstCa), info->issuer);
    dnFields(X509_get_subject_name(keys->firstCa), info->subject);
    timeField(X509_get0_notBefore(keys->firstCa), info->notBefore, sizeof info->notBefore,
              &info->notBeforeType);
    timeField(X509_get0_notAfter(keys->firstCa), info->notAfter, sizeof info->notAfter, &info->notAfterType);
    return 0;
}

// Common part of server and client sessions. It sets the role but starts no handshake.
static int newSession(tlsSession_t **out, tlsKeys_t *keys, bool server)
{
    if (out == nullptr || keys == nullptr)
        return TLS_ERR_ARG;
    auto *ts = new (std::nothrow) tlsSession_t;
    if (ts == nullptr)
        return TLS_ERR_MEM;
    ts->ssl = SSL_new(keys->ctx);
    ts->rbio = BIO_new(BIO_s_mem());
    ts->wbio = BIO_new(BIO_s_mem());
    if (ts->ssl == nullptr || ts->rbio == nullptr || ts->wbio == nullptr) {
        SSL_free(ts->ssl);
        if (ts->ssl == nullptr) {
            BIO_free(ts->rbio);
            BIO_free(ts->wbio);
        }
        delete ts;
        return TLS_ERR_MEM;
    }
    // An empty read BIO means that more may come later, not that the connection has ended, so
    // SSL_read asks for more input.
    BIO_set_mem_eof_return(ts->rbio, -1);
    SSL_set_bio(ts->ssl, ts->rbio, ts->wbio);
    // Lets verifyCb find this session from the SSL object alone.
    SSL_set_ex_data(ts->ssl, sessionIndex(), ts);
    ts->server = server;
    ts->readBuf.resize(kReadBufSize);
    if (server) {
        SSL_set_accept_state(ts->ssl);
    } else {
        SSL_set_connect_state(ts->ssl);
    }
    *out = ts;
    return 0;
}

// Nothing is produced yet, as the server waits for the client's first message. Verification stays
// as the key set has it, so no client certificate is requested.
int tlsNewServerSession(tlsSession_t **ssl, tlsKeys_t *keys)
{
    return newSession(ssl, keys, true);
}

// Passes no name, so expectPeer adds no name check. Callers that need the certificate tied to a
// server use the named form.
int tlsNewClientSession(tlsSession_t **ssl, tlsKeys_t *keys, tlsSessionId_t *sid, int cipherSuite,
                        tlsCertCb_t certCb)
{
    return tlsNewClientSessionNamed(ssl, keys, sid, cipherSuite, certCb, nullptr);
}

// The name the server's certificate must carry.
static int expectPeer(SSL *s, const char *peerName)
{
    if (peerName == nullptr || peerName[0] == '\0')
        return 0;
    char name[256];
    size_t n = std::strlen(peerName);
    // A name that does not fit is refused, not cut, since a cut name could match another host.
    if (n >= sizeof name)
        return TLS_ERR_ARG;
    std::memcpy(name, peerName, n + 1);
    // Drops a port, so host:5061 becomes host. With more than one colon, as in an IPv6 literal,
    // the text is left whole.
    if (char *colon = std::strrchr(name, ':'); colon != nullptr && std::strchr(name, ':') == colon)
        *colon = '\0';
    in_addr a{};
    // A dotted IPv4 address is compared with the certificate's address entries. It is not sent as
    // a server name, because that extension carries host names only.
    if (inet_pton(AF_INET, name, &a) == 1) {
        X509_VERIFY_PARAM *vp = SSL_get0_param(s);
        return X509_VERIFY_PARAM_set1_ip_asc(vp, name) == 1 ? 0 : TLS_ERR_ARG;
    }
    // The first call tells the server which host is wanted; the second makes verification fail
    // when the certificate does not carry that name.
    if (SSL_set_tlsext_host_name(s, name) != 1 || SSL_set1_host(s, name) != 1)
        return TLS_ERR_ARG;
    return 0;
}

// Sets up checking, cipher and resumption, then produces the client's first message. On success
// the caller fetches that message with tlsGetOutdata; on failure no session is left behind.
int tlsNewClientSessionNamed(tlsSession_t **ssl, tlsKeys_t *keys, tlsSessionId_t *sid, int cipherSuite,
                             tlsCertCb_t certCb, const char *peerName)
{
    int r = newSession(ssl, keys, false);
    if (r < 0)
        return r;
    tlsSession_t *ts = *ssl;
    ts->certCb = certCb;
    // Without trusted certificates no server is accepted.
    SSL_set_verify(ts->ssl, SSL_VERIFY_PEER, verifyCb);
    if (expectPeer(ts->ssl, peerName) != 0) {
        tlsDeleteSession(ts);
        *ssl = nullptr;
        return TLS_ERR_ARG;
    }
    if (cipherSuite == TLS_RSA_WITH_AES_128_CBC_SHA) {
        // Resumption by the session-id record only, no tickets.
        SSL_set_options(ts->ssl, SSL_OP_NO_TICKET);
        // The cipher list does not govern TLS 1.3 suites, so without this cap the handshake could
        // settle on a different cipher.
        SSL_set_max_proto_version(ts->ssl, TLS1_2_VERSION);
        if (SSL_set_cipher_list(ts->ssl, "AES128-SHA:@SECLEVEL=1") != 1) {
            tlsDeleteSession(ts);
            *ssl = nullptr;
            return TLS_ERR_ARG;
        }
    }
    if (sid != nullptr && sid->saved != nullptr) {
        // OpenSSL takes its own reference, so the record stays the caller's. The server may
        // decline, and a full handshake follows.
        SSL_set_session(ts->ssl, static_cast<SSL_SESSION *>(sid->saved));
    }
    int h = stepHandshake(ts);
    // A client has to speak first, so any result other than output to send means the handshake
    // could not start.
    if (h != TLS_REQUEST_SEND) {
        tlsDeleteSession(ts);
        *ssl = nullptr;
        return h < 0 ? h : TLS_ERR_FAILURE;
    }
    return TLS_REQUEST_SEND;
}

void tlsDeleteSession(tlsSession_t *ssl)
{
    if (ssl == nullptr)
        return;
    SSL_free(ssl->ssl); // frees both BIOs
    delete ssl;
}

// sid must be zeroed or hold an earlier result, because what it has saved is released first. The
// new session reference belongs to sid until tlsFreeSessionId.
void tlsGetSessionId(tlsSession_t *ssl, tlsSessionId_t *sid)
{
    if (ssl == nullptr || sid == nullptr)
        return;
    tlsFreeSessionId(sid);
    sid->saved = SSL_get1_session(ssl->ssl);
    const SSL_CIPHER *c = SSL_get_current_cipher(ssl->ssl);
    sid->cipherId = c ? static_cast<int>(SSL_CIPHER_get_protocol_id(c)) : 0;
}

void tlsFreeSessionId(tlsSessionId_t *sid)
{
    if (sid == nullptr)
        return;
    SSL_SESSION_free(static_cast<SSL_SESSION *>(sid->saved));
    // Makes a second call harmless, since freeing a null session does nothing.
    sid->saved = nullptr;
}

// The caller writes at most the returned number of bytes here and passes the real count to
// tlsReceivedData. The buffer is reused for each read.
int tlsGetReadbuf(tlsSession_t *ssl, unsigned char **buf)
{
    if (ssl == nullptr || buf == nullptr)
        return TLS_ERR_ARG;
    *buf = ssl->readBuf.data();
    return static_cast<int>(ssl->readBuf.size());
}

int tlsReceivedData(tlsSession_t *ssl, int bytes, unsigned char **ptbuf, uint32_t *ptlen)
{
    if (ssl == nullptr || ptbuf == nullptr || ptlen == nullptr)
        return TLS_ERR_ARG;
    *ptbuf = nullptr;
    *ptlen = 0;
    // Zero bytes is allowed and continues with input already held in the read BIO.
    if (bytes < 0 || bytes > static_cast<int>(ssl->readBuf.size()))
        return TLS_ERR_ARG;
    if (bytes > 0 && BIO_write(ssl->rbio, ssl->readBuf.data(), bytes) != bytes)
        return TLS_ERR_MEM;
    if (!ssl->handshakeDone) {
        int h = stepHandshake(ssl);
        // Either more handshake messages are needed or it failed; there is no application data to
        // look for yet.
        if (!ssl->handshakeDone)
            return h;
        // Application data may have come with the last handshake flight; it is
        // handed out first, the completion follows.
        if (BIO_ctrl_pending(ssl->rbio) == 0)
            return h;
        // The completion code in h is not returned on this path, so it is remembered.
        ssl->reportComplete = true;
    }
    int r = readRecord(ssl, ptbuf, ptlen);
    // Completion is reported once no record and no output is left. Until then the flag stays set,
    // for this function or tlsSentData to report.
    if (r == TLS_REQUEST_RECV && ssl->reportComplete && pending(ssl) == 0) {
        ssl->reportComplete = false;
        return TLS_HANDSHAKE_COMPLETE;
    }
    return r;
}

// Call it after each record until it stops returning TLS_APP_DATA, since one network read may hold
// several. It overwrites the text handed out before.
int tlsProcessedData(tlsSession_t *ssl, unsigned char **ptbuf, uint32_t *ptlen)
{
    if (ssl == nullptr || ptbuf == nullptr || ptlen == nullptr)
        return TLS_ERR_ARG;
    *ptbuf = nullptr;
    *ptlen = 0;
    int r = readRecord(ssl, ptbuf, ptlen);
    if (r == TLS_REQUEST_RECV)
        return TLS_SUCCESS; // nothing more decoded
    return r;               // TLS_REQUEST_SEND: nothing more decoded, out data waits
}

int tlsGetOutdata(tlsSession_t *ssl, unsigned char **buf)
{
    if (ssl == nullptr || buf == nullptr)
        return TLS_ERR_ARG;
    // New output is moved behind bytes still unsent, which keeps the order on the wire. The
    // returned pointer is valid until the next call that changes outBuf.
    size_t more = BIO_ctrl_pending(ssl->wbio);
    if (more > 0) {
        size_t old = ssl->outBuf.size();
        ssl->outBuf.resize(old + more);
        int got = BIO_read(ssl->wbio, ssl->outBuf.data() + old, static_cast<int>(more));
        // Trims the buffer to what was really read, so no filler bytes are sent.
        ssl->outBuf.resize(old + static_cast<size_t>(got > 0 ? got : 0));
    }
    *buf = ssl->outBuf.data();
    return static_cast<int>(ssl->outBuf.size());
}

// Reports how much of the last tlsGetOutdata was sent and says what comes next: more to send, then
// a requested close, then a remembered completion. With 1000 bytes handed out and 600 sent, 400
// remain and the answer is TLS_REQUEST_SEND.
int tlsSentData(tlsSession_t *ssl, uint32_t bytes)
{
    if (ssl == nullptr)
        return TLS_ERR_ARG;
    // More than was handed out cannot have been sent, and erasing it would run past the buffer.
    if (bytes > ssl->outBuf.size())
        return TLS_ERR_ARG;
    ssl->outBuf.erase(ssl->outBuf.begin(), ssl->outBuf.begin() + bytes);
    if (pending(ssl) > 0)
        return TLS_REQUEST_SEND;
    if (ssl->closeAfterSend)
        return TLS_REQUEST_CLOSE;
    if (ssl->reportComplete) {
        ssl->reportComplete = false;
        return TLS_HANDSHAKE_COMPLETE;
    }
    return TLS_SUCCESS;
}

int tlsGetWritebuf(tlsSession_t *ssl, unsigned char **buf, uint32_t len)
{
    if (ssl == nullptr || buf == nullptr)
        return TLS_ERR_ARG;
    if (!ssl->handshakeDone)
        return TLS_ERR_FAILURE;
    if (len > kWriteBufLimit)
        return TLS_ERR_LIMIT;
    // A request for 5000 bytes gets 16384, one for 20000 gets 20000. The buffer does not shrink,
    // so the returned size can be larger than len.
    size_t room = len > kWriteBufMax ? len : kWriteBufMax;
    if (ssl->writeBuf.size() < room)
        ssl->writeBuf.resize(room);
    *buf = ssl->writeBuf.data();
    return static_cast<int>(ssl->writeBuf.size());
}

// Encrypts the first len bytes of the buffer from tlsGetWritebuf and returns how many bytes now
// wait to be sent, older ones included.
int tlsEncodeWritebuf(tlsSession_t *ssl, uint32_t len)
{
    if (ssl == nullptr)
        return TLS_ERR_ARG;
    if (!ssl->handshakeDone)
        return TLS_ERR_FAILURE;
    if (len == 0)
        return pending(ssl);
    if (len > ssl->writeBuf.size())
        return TLS_ERR_ARG;
    int n = SSL_write(ssl->ssl, ssl->writeBuf.data(), static_cast<int>(len));
    // The memory BIO grows as needed, so a full write is expected and anything less is an error.
    if (n != static_cast<int>(len)) {
        ERR_clear_error();
        return TLS_ERR_MEM;
    }
    return pending(ssl);
}

int tlsEncodeClosureAlert(tlsSession_t *ssl)
{
    if (ssl == nullptr)
        return TLS_ERR_ARG;
    if (!ssl->handshakeDone)
        return TLS_ERR_FAILURE;
    // Queues the close_notify as output and does not wait for the peer's. The caller still has to
    // send it, after which tlsSentData returns TLS_REQUEST_CLOSE.
    SSL_shutdown(ssl->ssl);
    ERR_clear_error();
    ssl->closeAfterSend = true;
    return 0;
}

// Lets a caller notice completion even if the code that reported it was not looked at.
int tlsHandshakeDone(const tlsSession_t *ssl)
{
    return ssl != nullptr && ssl->handshakeDone ? 1 : 0;
}

namespace
{

void timeText(const ASN1_TIME *t, char *out, std::size_t size, int *type)
{
    out[0] = '\0';
    *type = 0;
    if (t == nullptr)
        return;
    const int n = ASN1_STRING_length(t);
    // Leaves room for the terminator: longer text is cut to size - 1, and an empty value gives an
    // empty string.
    const std::size_t len = n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), size - 1) : 0;
    std::memcpy(out, ASN1_STRING_get0_data(t), len);
    out[len] = '\0';
    *type = ASN1_STRING_type(t);
}

} // namespace

// cert must point to an X509, such as the one given to the certificate callback. It is only read
// and stays the caller's.
int tlsGetCertInfo(void *cert, tlsCertInfo_t *info)
{
    if (cert == nullptr || info == nullptr)
        return TLS_ERR_ARG;
    X509 *x = static_cast<X509 *>(cert);
    std::memset(info, 0, sizeof *info);
    // A certificate without a common name leaves the field empty and is not an error.
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, info->commonName,
                                  sizeof info->commonName) < 0)
        info->commonName[0] = '\0';
    timeText(X509_get0_notBefore(x), info->notBefore, sizeof info->notBefore, &info->notBeforeType);
    timeText(X509_get0_notAfter(x), info->notAfter, sizeof info->notAfter, &info->notAfterType);
    return 0;
}

// Returns 1 if the certificate lists this IPv4 address among its alternative names. Text that is
// no IPv4 address, host names included, gives 0.
int tlsCertHasIpAddress(void *cert, const char *ip)
{
    if (cert == nullptr || ip == nullptr)
        return 0;
    unsigned char want[4];
    if (inet_pton(AF_INET, ip, want) != 1)
        return 0;
    // Null when the certificate has no such extension; otherwise a decoded copy that must be freed
    // here.
    auto *names = static_cast<GENERAL_NAMES *>(
        X509_get_ext_d2i(static_cast<X509 *>(cert), NID_subject_alt_name, nullptr, nullptr));
    int found = 0;
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names) && !found; i++) {
        const GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
        // Address entries hold raw bytes, 4 for IPv4 and 16 for IPv6, so the length is tested
        // before the comparison.
        if (g->type == GEN_IPADD && ASN1_STRING_length(g->d.iPAddress) == 4 &&
            std::memcmp(ASN1_STRING_get0_data(g->d.iPAddress), want, 4) == 0)
            found = 1;
    }
    GENERAL_NAMES_free(names);
    return found;
}
