// Classic STUN client (RFC 3489) over UDP: the NAT type and the mapped
// address and port of a local UDP port. Blocking calls with sockets of their
// own; the results are dwStunDetectInetIP and NATTypeStr.
#pragma once

#include <atomic>
#include <cstdint>

// Declares the numbers, message layout and calls shared by the STUN message code and the client
// that runs the tests. A StunMessage is the decoded form on both ways: stunBuildReqSimple fills
// one, stunEncodeMessage turns it into bytes, and stunParseMessage rebuilds one from a received
// datagram. The test calls sit on top of openPort, sendMessage and getMessage, taking the
// credentials from the shared stunusername and stunpassword. ZVStunClient picks the test from its
// number, so other code needs little more than that entry and the two results.
enum : std::uint16_t {
    BindRequestMsg = 0x0001,
    BindResponseMsg = 0x0101,
    BindErrorResponseMsg = 0x0111,
    SharedSecretRequestMsg = 0x0002,
    SharedSecretResponseMsg = 0x0102,
    SharedSecretErrorResponseMsg = 0x0112,
};

enum : std::uint16_t {
    MappedAddress = 0x0001,
    ResponseAddress = 0x0002,
    ChangeRequest = 0x0003,
    SourceAddress = 0x0004,
    ChangedAddress = 0x0005,
    Username = 0x0006,
    Password = 0x0007,
    MessageIntegrity = 0x0008,
    ErrorCode = 0x0009,
    UnknownAttribute = 0x000A,
    ReflectedFrom = 0x000B,
    XorOnly = 0x0021,
    XorMappedAddress = 0x8020,
    // The same attribute under its standard number, as servers send it.
    XorMappedAddressStd = 0x0020,
    ServerName = 0x8022,
    SecondaryAddress = 0x8050,
};

// The two flags are separate bits of one ChangeRequest value, so a request can ask for both
// changes at once: 0x04 | 0x02 = 0x06.
inline constexpr std::uint32_t ChangeIpFlag = 0x04;
inline constexpr std::uint32_t ChangePortFlag = 0x02;
inline constexpr int STUN_MAX_STRING = 256;
inline constexpr int STUN_MAX_UNKNOWN_ATTRIBUTES = 8;
// Size of the send and receive buffers. It must stay above the 1232 bytes stunEncodeMessage asks
// for, and getMessage refuses a datagram that fills it, so 2047 bytes is the longest one accepted.
inline constexpr int STUN_MAX_MESSAGE_SIZE = 2048;

// Both in host byte order.
struct StunAddress4 {
    std::uint16_t port;
    std::uint32_t addr;
};

struct StunAtrAddress4 {
    std::uint8_t pad;
    std::uint8_t family;
    StunAddress4 ipv4;
};

struct StunAtrChangeRequest {
    std::uint32_t value;
};

struct StunAtrError {
    std::uint16_t pad;
    std::uint8_t errorClass;
    std::uint8_t number;
    char reason[STUN_MAX_STRING];
    // Length of the reason without its terminator; the parser cuts longer texts to 255 characters
    // so that the terminator fits.
    std::uint16_t sizeReason;
};

struct StunAtrUnknown {
    std::uint16_t attrType[STUN_MAX_UNKNOWN_ATTRIBUTES];
    std::uint16_t numAttributes;
};

struct StunAtrString {
    char value[STUN_MAX_STRING];
    std::uint16_t sizeValue;
};

struct StunAtrIntegrity {
    unsigned char hash[20];
};

struct StunMsgHdr {
    std::uint16_t msgType;
    // Counts the bytes after the 20-byte header only, so a message of 32 bytes carries 12 here.
    std::uint16_t msgLength;
    std::uint8_t id[16];
};

// Each attribute is paired with a flag telling whether it is present, and the encoder writes only
// the flagged ones. The parser sets a flag before it checks the value, so flags and values count
// only when stunParseMessage returned true.
struct StunMessage {
    StunMsgHdr msgHdr;
    bool hasMappedAddress;
    StunAtrAddress4 mappedAddress;
    bool hasResponseAddress;
    StunAtrAddress4 responseAddress;
    bool hasChangeRequest;
    StunAtrChangeRequest changeRequest;
    bool hasSourceAddress;
    StunAtrAddress4 sourceAddress;
    bool hasChangedAddress;
    StunAtrAddress4 changedAddress;
    bool hasUsername;
    StunAtrString username;
    bool hasPassword;
    StunAtrString password;
    bool hasMessageIntegrity;
    StunAtrIntegrity messageIntegrity;
    bool hasErrorCode;
    StunAtrError errorCode;
    bool hasUnknownAttributes;
    StunAtrUnknown unknownAttributes;
    bool hasReflectedFrom;
    StunAtrAddress4 reflectedFrom;
    bool hasXorMappedAddress;
    StunAtrAddress4 xorMappedAddress;
    bool xorOnly;
    bool hasServerName;
    StunAtrString serverName;
    bool hasSecondaryAddress;
    StunAtrAddress4 secondaryAddress;
};

// The order matters: ZVStunClient tests for the range from StunTypeIndependentFilter to
// StunTypeDependentMapping to decide whether port preservation and hairpin are worth logging. A
// new type must not land inside that range by accident.
enum NatType {
    StunTypeUnknown = 0,
    StunTypeFailure,
    StunTypeOpen,
    StunTypeBlocked,
    StunTypeIndependentFilter,
    StunTypeDependentFilter,
    StunTypePortDependedFilter,
    StunTypeDependentMapping,
    StunTypeFirewall,
};

extern std::atomic<std::uint32_t> dwStunDetectInetIP; // host order
extern StunAtrString stunusername;
extern StunAtrString stunpassword;
// Server address and port of the stunTest in progress, in host order; an address of 0 means that
// none is running. StunPackgeHook compares against them.
extern std::atomic<std::uint32_t> StunHookAddr;
extern std::atomic<std::uint16_t> StunHookPort;

// The entry: see the test numbers in stun_client.cpp.
void ZVStunClient(char *stunServerName, int testNum, int verbose, char *nicaddr1, char *nicaddr2,
                  char *nicaddr3, unsigned srcPort, short *MapPort);
// The text of a NAT type ("Open", ...).
const char *stunNatTypeText(NatType type);

bool stunParseServerName(const char *name, StunAddress4 &addr);
bool stunParseHostName(const char *peerName, std::uint32_t &ip, std::uint16_t &portVal,
                       std::uint16_t defaultPort);

NatType stunNatType(StunAddress4 &dest, bool verbose, bool *preservePort, bool *hairpin, int port,
                    StunAddress4 *sAddr);
void stunTest(StunAddress4 &dest, int testNum, bool verbose, StunAddress4 *sAddr);
// Returns an open descriptor that the caller must close, or -1. The mapping learned belongs to
// that socket.
int stunOpenSocket(StunAddress4 &dest, StunAddress4 *mapAddr, int port, StunAddress4 *srcAddr, bool verbose);
bool stunOpenSocketPair(StunAddress4 &dest, StunAddress4 *mapAddr, int *fd1, int *fd2, int port,
                        StunAddress4 *srcAddr, bool verbose);

bool stunParseMessage(const char *body, unsigned bufLen, StunMessage &msg, bool verbose);
unsigned stunEncodeMessage(const StunMessage &msg, char *buf, unsigned bufLen, const StunAtrString &password,
                           bool verbose);
// A binding request; id: the test number for the first id byte (0: none).
void stunBuildReqSimple(StunMessage *msg, const StunAtrString &username, bool changePort, bool changeIp,
                        unsigned id = 0);
// Sends a binding request of the test; tid, when given, is its id.
void stunSendTest(int fd, StunAddress4 &dest, const StunAtrString &username, const StunAtrString &password,
                  int testNum, bool verbose, const std::uint8_t *tid = nullptr);

int openPort(std::uint16_t port, std::uint32_t interfaceIp, bool verbose);
bool getMessage(int fd, char *buf, int *len, std::uint32_t *srcIp, std::uint16_t *srcPort, bool verbose);
bool sendMessage(int fd, char *buf, int len, std::uint32_t dstIp, std::uint16_t dstPort, bool verbose);

std::uint32_t stunRand();
int stunRandomPort();
int StunPackgeHook(std::uint16_t port, std::uint32_t addr);
void stunMemini();
