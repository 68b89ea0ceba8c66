// SIP over TCP: one client link per TCP account to the server it uses, kept
// by a scan task (reconnects on a growing interval) and a receive task
// (completes connections, reads, flushes). Each whole SIP message read
// becomes one ReceiveSIPMsgEvent for "SIPPro".
#pragma once

#include <sys/select.h>

#include <cstdint>

#include "RTOS/midware/siptcp/sip_tcp_frame.h"
#include "RTOS/midware/siptcp/sip_tcp_link.h"
#include "RTOS/midware/wyxudp.h"

inline constexpr int SIP_TCP_LINKS = 8;
inline constexpr int SIP_TCP_OUTBUF_SIZE = 8192;
inline constexpr int SIP_TCP_MAX_SEND = 3072;

struct sip_tcp_state {
    int aid;
    char *outbuf;
    uint16_t outlen;
    uint16_t outsize;
};

struct SipTcpAidStruct {
    sip_tcp_state *hs;
    int fd;
    int state; // 0 idle, 1 connecting, 2 connected
};

extern SipTcpAidStruct SipTcpAid[SIP_TCP_LINKS];
extern sip_tcp_state SipTcpHs[SIP_TCP_LINKS];
extern uint16_t SipTcpSendMsgFailCounts[SIP_TCP_LINKS];
extern uint16_t ScanSipTcpCounts[SIP_TCP_LINKS];
extern uint16_t SACN_SIP_TCP_INTERVAL[SIP_TCP_LINKS];

int sip_tcp_lib_init();
int SipTcpSendMsg(int aid, const char *text, int length);
int GetSipTcpConnectState(int aid);

// One pass of each thread body; the threads loop over them. Tests step them.
void SipTcpScanOnce();
void SipTcpProOnce(int waitMs);

int sip_tcp_connect_server(int aid);
int sip_tcp_write(sip_tcp_state *hs, int fd, const char *data, int length);
int sip_tcp_get_write_buf(sip_tcp_state *hs, char **where, int wanted);
int sip_tcp_get_out_data(sip_tcp_state *hs, char **where);
void SipTcpSentData(sip_tcp_state *hs, int sent);
int sip_send_data_to_tcp(sip_tcp_state *hs, int fd);
void SockErrorHandle(int aid, const char *reason);

// Tests: the start without threads, and everything back as at program start
// (sockets closed, pool buffers returned).
int SipTcpStartForTest();
void SipTcpResetForTest();
