// TLS sessions under a buffer model: the caller moves the network bytes
// itself. Received bytes are copied into the session's read buffer and
// reported; bytes the session wants sent are taken from its out data and
// reported as sent. Plain text goes in through the write buffer. One layer
// serves the HTTPS listener, SIP over TLS and the HTTPS download client.
#pragma once

#include <cstdint>

// Results of tlsReceivedData / tlsProcessedData / tlsSentData.
enum {
    TLS_SUCCESS = 0,
    TLS_REQUEST_SEND = 1,  // out data waits to be sent
    TLS_REQUEST_RECV = 2,  // more network data needed
    TLS_REQUEST_CLOSE = 3, // everything sent, the session wants to close
    TLS_APP_DATA = 4,      // a decrypted record is handed out
    TLS_HANDSHAKE_COMPLETE = 5,
    TLS_RECEIVED_ALERT = 6, // two bytes handed out: level, description
};

// Failures (negative).
enum {
    TLS_ERR_FAILURE = -1,
    TLS_ERR_ARG = -6,
    TLS_ERR_HANDSHAKE = -4,
    TLS_ERR_MEM = -8,
    TLS_ERR_LIMIT = -7,
    TLS_ERR_PROTOCOL = -12,
};

enum { TLS_ALERT_LEVEL_WARNING = 1, TLS_ALERT_LEVEL_FATAL = 2 };
enum { TLS_ALERT_CLOSE_NOTIFY = 0 };

// Cipher suite numbers a client may ask for (0: no preference).
enum { TLS_RSA_WITH_AES_128_CBC_SHA = 47 };

struct tlsKeys_t;
struct tlsSession_t;

// Remembers a client session for resumption; clear it before first use.
struct tlsSessionId_t {
    int cipherId;
    void *saved; // library session kept between connections
};

// Certificate verdict for client sessions: alert is 0 when the peer's chain
// verified against the key set's trusted certificates, non-zero otherwise.
// Return 0 to accept, anything else to refuse.
typedef int (*tlsCertCb_t)(tlsSession_t *ssl, void *cert, int alert);

int tlsOpen(void);
void tlsClose(void);

int tlsNewKeys(tlsKeys_t **keys);
void tlsDeleteKeys(tlsKeys_t *keys);
// PEM files; certFile/privFile for a server, caFile for trusted peers. Any may
// be null. Paths are device paths (mapped under the device root). Returns 0 or a negative failure.
int tlsLoadRsaKeys(tlsKeys_t *keys, const char *certFile, const char *privFile, const char *privPass,
                   const char *caFile);
// Number of trusted certificates loaded into the key set.
int tlsKeysCaCount(const tlsKeys_t *keys);

// Fields of a certificate: country, state, locality, organization, unit and
// common name of issuer and subject ("" when absent), and the validity
// times as stored with their ASN.1 types (23 UTC time, 24 generalized).
enum {
    TLS_DN_COUNTRY,
    TLS_DN_STATE,
    TLS_DN_LOCALITY,
    TLS_DN_ORG,
    TLS_DN_ORG_UNIT,
    TLS_DN_COMMON_NAME,
    TLS_DN_FIELDS
};
struct tlsCaInfo_t {
    char issuer[TLS_DN_FIELDS][128];
    char subject[TLS_DN_FIELDS][128];
    char notBefore[32];
    char notAfter[32];
    int notBeforeType;
    int notAfterType;
};
// The first trusted certificate of the file loaded into the key set: 0 and
// its fields, or -1 when none was loaded.
int tlsKeysFirstCaInfo(const tlsKeys_t *keys, tlsCaInfo_t *info);

// Returns 0 and the session, or a negative failure.
int tlsNewServerSession(tlsSession_t **ssl, tlsKeys_t *keys);
// Returns TLS_REQUEST_SEND (the first handshake message is waiting) or a
// negative failure. sid may be null; cipherSuite 0 means no preference.
int tlsNewClientSession(tlsSession_t **ssl, tlsKeys_t *keys, tlsSessionId_t *sid, int cipherSuite,
                        tlsCertCb_t certCb);
// As tlsNewClientSession, and the server's certificate must also name
// peerName: an IP address entry for a literal IPv4 address, else the DNS
// name (sent as the server name). A ":port" suffix is ignored. Null or
// empty: the chain alone is checked. A mismatch refuses the server as an
// untrusted chain does.
int tlsNewClientSessionNamed(tlsSession_t **ssl, tlsKeys_t *keys, tlsSessionId_t *sid, int cipherSuite,
                             tlsCertCb_t certCb, const char *peerName);
void tlsDeleteSession(tlsSession_t *ssl);
// Keeps the session's resumption data in sid (client side).
void tlsGetSessionId(tlsSession_t *ssl, tlsSessionId_t *sid);
void tlsFreeSessionId(tlsSessionId_t *sid);

// Room in the read buffer; *buf points at it.
int tlsGetReadbuf(tlsSession_t *ssl, unsigned char **buf);
int tlsReceivedData(tlsSession_t *ssl, int bytes, unsigned char **ptbuf, uint32_t *ptlen);
int tlsProcessedData(tlsSession_t *ssl, unsigned char **ptbuf, uint32_t *ptlen);

// Bytes waiting to be sent; *buf points at them.
int tlsGetOutdata(tlsSession_t *ssl, unsigned char **buf);
int tlsSentData(tlsSession_t *ssl, uint32_t bytes);

// Room for len plain bytes (at least len, at most 256 KB) or a negative failure.
int tlsGetWritebuf(tlsSession_t *ssl, unsigned char **buf, uint32_t len);
// Encodes len bytes of the write buffer into out data; returns the number of
// encoded bytes waiting, or a negative failure.
int tlsEncodeWritebuf(tlsSession_t *ssl, uint32_t len);
// Encodes a close-notify alert into out data.
int tlsEncodeClosureAlert(tlsSession_t *ssl);

int tlsHandshakeDone(const tlsSession_t *ssl);

// What a client checks of the certificate handed to its tlsCertCb_t.
struct tlsCertInfo_t {
    char commonName[128]; // subject's common name, "" when none
    char notBefore[32];   // validity texts as encoded (YYMMDDhhmmssZ or YYYYMMDDhhmmssZ)
    char notAfter[32];
    int notBeforeType; // ASN.1 time type: 23 UTCTime, 24 GeneralizedTime
    int notAfterType;
};
// 0 and the fields, or TLS_ERR_ARG.
int tlsGetCertInfo(void *cert, tlsCertInfo_t *info);
// 1 when the certificate names the dotted IPv4 address `ip` in an IP address
// entry, 0 otherwise.
int tlsCertHasIpAddress(void *cert, const char *ip);
