// SIP plug-and-play: a SUBSCRIBE for "ua-profile" to the SIP multicast group
// asks a provisioning service for the device's configuration URL, which its
// NOTIFY carries. Runs in the caller's thread; this build never starts it.
#pragma once

#include <cstdint>

extern char *mcast_Via_Ptr;
extern char *mcast_From_Ptr;
extern char *mcast_To_Ptr;
extern char *mcast_CallID_Ptr;
extern char *mcast_CSeq_Ptr;
extern char *mcast_server_url; // the URL of the last accepted NOTIFY

void send_subscribe_mcast();
// Sends one datagram and, when wait is set, reads and handles one reply 300
// ms later: 0 when a reply was handled (or none was waited for), else -1.
// Addresses are IPv4 in host order.
int SipUdpSocketSend(uint32_t srcIp, uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const char *data,
                     int length, bool wait = true);
int RecSipMcastCallBack(const char *payload, int length);
void send_Notify_response(int status);
void mem_ini_sip_mcast();
// Tests: the URL buffer returned, every global empty.
void SipMcastResetForTest();
