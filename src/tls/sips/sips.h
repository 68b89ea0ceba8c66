// SIP over TLS: one TLS client link per TLS account to the server it uses,
// on the program's TLS layer, trusting only the device's CA file and
// checking the server's name; plus the check and web summary of that file.
#pragma once

#include <cstdint>

#include "tls/tls.h"

inline constexpr int SIPS_LINKS = 8;
inline constexpr int SIPS_MAX_SEND = 8192;

struct SipsAidStruct {
    tlsSession_t *pSsl;
    int fd;
    int aid;
    int32_t bHandshakeComplete; // not used
    int32_t retries;            // not used
    struct sipsConn *conn;
    int state; // 0 idle, 1 TCP connecting, 2 handshake, 3 established
    int tries; // checks spent in state 2
    uint16_t local_port;
};

struct testCipherSpec_t {
    char name[52];
    int32_t cipherId, rsa, dh, psk;
};
extern const testCipherSpec_t ciphers[2];

extern SipsAidStruct SipsAid[SIPS_LINKS];
extern uint16_t SipsSendMsgFailCounts[SIPS_LINKS];
extern uint16_t ScanSipsCounts[SIPS_LINKS];
extern uint16_t SACN_SIPS_INTERVAL[SIPS_LINKS];
extern int SipCAfileCheckOk;
extern char SipCAfileInfo[512];

int SipsOpen();
int SipsSendMsg(int aid, const char *text, int length);
int GetTLSConnectState(int aid);
int SipsGetAidLocalSipPort(int aid);
// A device path, or one already mapped under the device root.
int CheckCAfile(const char *path);

// One pass of each thread body; the threads loop over them. Tests step them.
void SipsScanOnce();
void SipsProOnce(int waitMs);

// The validity time printers (out holds at least 64 bytes).
namespace sips
{
int ASN1_UTCTIME_print(char *out, const char *text);
int ASN1_GENERALIZEDTIME_print(char *out, const char *text);
int ASN1_UTCTIME_to_Time_String(const char *text);
} // namespace sips

int SipsStartForTest();
void SipsResetForTest();
