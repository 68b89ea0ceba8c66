// STUN messages: parsing with the attribute rules, encoding and the
// binding request.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "RTOS/midware/log/zv_log.h"
#include "iNet/stun/stun.h"

namespace
{

// Reads big-endian. The cast to unsigned char matters: a plain char may be signed, and 0x80 would
// then spread ones over the upper bits. The bytes 80 20 give 0x8020.
unsigned Get16(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return unsigned(u[0]) << 8 | u[1];
}

std::uint32_t Get32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | u[3];
}

// The value is a pad byte, the family, two bytes of port and four of address, 8 in all. With
// family 1 and port bytes 9C 40 the port is 40000. Port and address are stored in host order, and
// other families are refused.
bool ParseAtrAddress(const char *body, unsigned hdrLen, StunAtrAddress4 &result)
{
    if (hdrLen != 8) {
        zv_printf("hdrLen wrong for Address\r\n");
        return false;
    }
    result.pad = static_cast<std::uint8_t>(body[0]);
    result.family = static_cast<std::uint8_t>(body[1]);
    if (result.family == 1) {
        result.ipv4.port = static_cast<std::uint16_t>(Get16(body + 2));
        result.ipv4.addr = Get32(body + 4);
        return true;
    }
    if (result.family == 2)
        zv_printf("ipv6 not supported\r\n");
    else
        zv_printf("bad address family: %d\r\n", result.family);
    return false;
}

bool ParseAtrChangeRequest(const char *body, unsigned hdrLen, StunAtrChangeRequest &result)
{
    if (hdrLen != 4) {
        zv_printf("hdr length = %u expecting %d \r\n", hdrLen, 4);
        zv_printf("Incorrect size for ChangeRequest\r\n");
        return false;
    }
    result.value = Get32(body);
    return true;
}

// Accepts lengths that are a multiple of 4 and below 256, so 252 is the longest. That leaves room
// for the terminator, which sizeValue does not count.
bool ParseAtrString(const char *body, unsigned hdrLen, StunAtrString &result)
{
    if (hdrLen >= STUN_MAX_STRING) {
        zv_printf("String is too large\r\n");
        return false;
    }
    if (hdrLen % 4 != 0) {
        zv_printf("Bad length string %u \r\n", hdrLen);
        return false;
    }
    result.sizeValue = static_cast<std::uint16_t>(hdrLen);
    std::memcpy(result.value, body, hdrLen);
    result.value[hdrLen] = '\0';
    return true;
}

bool ParseAtrIntegrity(const char *body, unsigned hdrLen, StunAtrIntegrity &result)
{
    if (hdrLen != 20) {
        zv_printf("MessageIntegrity must be 20 bytes\r\n");
        return false;
    }
    std::memcpy(result.hash, body, 20);
    return true;
}

// The first four bytes are pad, class and number, and the rest is the reason. A length of 261
// leaves 257 bytes, which are cut to 255 so that the terminator fits.
bool ParseAtrError(const char *body, unsigned hdrLen, StunAtrError &result)
{
    if (hdrLen > 261 || hdrLen < 4) {
        zv_printf("head on Error too large \r\n");
        return false;
    }
    result.pad = static_cast<std::uint16_t>(Get16(body));
    result.errorClass = static_cast<std::uint8_t>(body[2]);
    result.number = static_cast<std::uint8_t>(body[3]);
    unsigned n = hdrLen - 4;
    if (n > STUN_MAX_STRING - 1)
        n = STUN_MAX_STRING - 1;
    result.sizeReason = static_cast<std::uint16_t>(n);
    std::memcpy(result.reason, body + 4, n);
    result.reason[n] = '\0';
    return true;
}

bool ParseAtrUnknown(const char *body, unsigned hdrLen, StunAtrUnknown &result)
{
    if (hdrLen % 4 != 0 || hdrLen > 16)
        return false;
    result.numAttributes = static_cast<std::uint16_t>(hdrLen / 4);
    for (unsigned i = 0; i < result.numAttributes; i++)
        result.attrType[i] = static_cast<std::uint16_t>(Get16(body + 2 * i));
    return true;
}

// Writes big-endian and returns the position after the value, so that calls can be chained. It
// checks no bounds; stunEncodeMessage makes sure of the room beforehand.
char *Put16(char *p, unsigned v)
{
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
    return p + 2;
}

char *Put32(char *p, std::uint32_t v)
{
    p = Put16(p, v >> 16);
    return Put16(p, v & 0xFFFF);
}

// Takes 12 bytes: 4 of attribute header and 8 of value. The family is written as IPv4 whatever
// a.family holds, so callers need not set it.
char *PutAddress(char *p, unsigned type, const StunAtrAddress4 &a)
{
    p = Put16(p, type);
    p = Put16(p, 8);
    *p++ = static_cast<char>(a.pad);
    *p++ = 1; // IPv4
    p = Put16(p, a.ipv4.port);
    return Put32(p, a.ipv4.addr);
}

// Copies sizeValue bytes with no terminator or padding. The size must not exceed STUN_MAX_STRING
// and should be a multiple of 4, which ParseAtrString demands of what it reads.
char *PutString(char *p, unsigned type, const StunAtrString &s)
{
    p = Put16(p, type);
    p = Put16(p, s.sizeValue);
    std::memcpy(p, s.value, s.sizeValue);
    return p + s.sizeValue;
}

} // namespace

// Decodes one datagram and returns false at the first thing that does not fit. The type is stored
// but not checked, so requests are accepted as well; the client needs this for its hairpin test.
bool stunParseMessage(const char *body, unsigned bufLen, StunMessage &msg, bool)
{
    // Callers reuse one message for several datagrams, so without this the flags and values of an
    // earlier one would show through. Absent attributes read as 0.
    std::memset(&msg, 0, sizeof msg);
    if (body == nullptr || bufLen < 20) {
        zv_printf("Bad message\r\n");
        return false;
    }
    msg.msgHdr.msgType = static_cast<std::uint16_t>(Get16(body));
    msg.msgHdr.msgLength = static_cast<std::uint16_t>(Get16(body + 2));
    std::memcpy(msg.msgHdr.id, body + 4, 16);
    // The sizes must agree exactly: a datagram of 32 bytes needs a length field of 12. This also
    // makes it valid to use the field as the bound of the loop below.
    if (msg.msgHdr.msgLength + 20u != bufLen) {
        zv_printf("Message header length doesn't match message size: %d -%u\r\n", msg.msgHdr.msgLength,
                  bufLen);
        return false;
    }
    const char *p = body + 20;
    unsigned size = msg.msgHdr.msgLength;
    while (size > 0) {
        // Fewer than 4 bytes cannot hold an attribute header, and reading one would run past the
        // datagram.
        if (size < 4)
            return false;
        const unsigned type = Get16(p);
        const unsigned len = Get16(p + 2);
        // Keeps the value inside the message and the subtraction from size below zero impossible.
        // With 12 bytes left, a length of 8 fits (8 + 4 = 12), while 9 is refused.
        if (len + 4 > size) {
            zv_printf("claims attribute is larger than size of message (attribute type=%u)\r\n", type);
            return false;
        }
        p += 4;
        size -= 4;
        // Logs the attribute and returns false, so that each case can leave the parser in one
        // statement.
        auto fail = [](const char *what) {
            zv_printf("problem parsing %s\r\n", what);
            return false;
        };
        // The flag goes up before the value is checked, which does no harm because a bad value
        // makes the whole parse fail. If an attribute comes twice, the later one replaces the
        // earlier.
        switch (type) {
        case MappedAddress:
            msg.hasMappedAddress = true;
            if (!ParseAtrAddress(p, len, msg.mappedAddress))
                return fail("MappedAddress");
            break;
        case ResponseAddress:
            msg.hasResponseAddress = true;
            if (!ParseAtrAddress(p, len, msg.responseAddress))
                return fail("ResponseAddress");
            break;
        case ChangeRequest:
            msg.hasChangeRequest = true;
            if (!ParseAtrChangeRequest(p, len, msg.changeRequest))
                return fail("ChangeRequest");
            break;
        case SourceAddress:
            msg.hasSourceAddress = true;
            if (!ParseAtrAddress(p, len, msg.sourceAddress))
                return fail("SourceAddress");
            break;
        case ChangedAddress:
            msg.hasChangedAddress = true;
            if (!ParseAtrAddress(p, len, msg.changedAddress))
                return fail("ChangedAddress");
            break;
        case Username:
            msg.hasUsername = true;
            if (!ParseAtrString(p, len, msg.username))
                return fail("Username");
            break;
        case Password:
            msg.hasPassword = true;
            if (!ParseAtrString(p, len, msg.password))
                return fail("Password");
            break;
        case MessageIntegrity:
            msg.hasMessageIntegrity = true;
            if (!ParseAtrIntegrity(p, len, msg.messageIntegrity))
                return fail("MessageIntegrity");
            break;
        case ErrorCode:
            msg.hasErrorCode = true;
            if (!ParseAtrError(p, len, msg.errorCode))
                return fail("ErrorCode ");
            break;
        case UnknownAttribute:
            msg.hasUnknownAttributes = true;
            if (!ParseAtrUnknown(p, len, msg.unknownAttributes))
                return fail("UnknownAttribute");
            break;
        case ReflectedFrom:
            msg.hasReflectedFrom = true;
            if (!ParseAtrAddress(p, len, msg.reflectedFrom))
                return fail("ReflectedFrom ");
            break;
        // Both numbers fill the same field; if a server sends both, the later one stays.
        case XorMappedAddress:
        case XorMappedAddressStd:
            msg.hasXorMappedAddress = true;
            if (!ParseAtrAddress(p, len, msg.xorMappedAddress))
                return fail("XorMappedAddress ");
            break;
        // The presence of this attribute is the whole message. Any value bytes it carries are
        // skipped by the common step at the end of the loop.
        case XorOnly:
            msg.xorOnly = true;
            break;
        case ServerName:
            msg.hasServerName = true;
            if (!ParseAtrString(p, len, msg.serverName))
                return fail("ServerName");
            break;
        case SecondaryAddress:
            msg.hasSecondaryAddress = true;
            if (!ParseAtrAddress(p, len, msg.secondaryAddress))
                return fail("secondaryAddress");
            break;
        default:
            // Types up to 0x7FFF must be understood by the receiver, so an unknown one rejects the
            // message; unknown types from 0x8000 up are optional and skipped.
            if (type <= 0x7FFF)
                return false; // a mandatory attribute this client does not know
            break;
        }
        // Goes by the length in the attribute header, not by what a case read, so skipped
        // attributes move on in the same way.
        p += len;
        size -= len;
    }
    return true;
}

// Writes the flagged attributes in a fixed order and returns the number of bytes, or 0 if the
// buffer is missing or too small. The integrity depends on the password alone; the
// messageIntegrity field of msg is not looked at.
unsigned stunEncodeMessage(const StunMessage &msg, char *buf, unsigned bufLen, const StunAtrString &password,
                           bool)
{
    // Every attribute present at its largest, plus the integrity.
    constexpr unsigned kMax = 20 + 12 * 9 + 8 + 4 + 3 * (4 + STUN_MAX_STRING) + 4 + 4 + STUN_MAX_STRING + 4 +
                              2 * STUN_MAX_UNKNOWN_ATTRIBUTES + 4 + 24;
    // Comes to 1232 bytes and is asked for even when the message is short. None of the writes
    // below checks for room, so a new attribute has to be added to this sum.
    if (buf == nullptr || bufLen < kMax)
        return 0;
    char *p = Put16(buf, msg.msgHdr.msgType);
    // The length is known only at the end, so its place is remembered and filled with 0 for now.
    char *const lengthp = p;
    p = Put16(p, 0);
    std::memcpy(p, msg.msgHdr.id, 16);
    p += 16;
    if (msg.hasMappedAddress)
        p = PutAddress(p, MappedAddress, msg.mappedAddress);
    if (msg.hasResponseAddress)
        p = PutAddress(p, ResponseAddress, msg.responseAddress);
    if (msg.hasChangeRequest) {
        p = Put16(p, ChangeRequest);
        p = Put16(p, 4);
        p = Put32(p, msg.changeRequest.value);
    }
    if (msg.hasSourceAddress)
        p = PutAddress(p, SourceAddress, msg.sourceAddress);
    if (msg.hasChangedAddress)
        p = PutAddress(p, ChangedAddress, msg.changedAddress);
    if (msg.hasUsername)
        p = PutString(p, Username, msg.username);
    if (msg.hasPassword)
        p = PutString(p, Password, msg.password);
    if (msg.hasErrorCode) {
        // An oversized reason is left out altogether, while class and number are still sent. The
        // copy therefore stays inside the reason array.
        const unsigned n = msg.errorCode.sizeReason < STUN_MAX_STRING ? msg.errorCode.sizeReason : 0;
        p = Put16(p, ErrorCode);
        p = Put16(p, 4 + n);
        p = Put16(p, msg.errorCode.pad);
        *p++ = static_cast<char>(msg.errorCode.errorClass);
        *p++ = static_cast<char>(msg.errorCode.number);
        std::memcpy(p, msg.errorCode.reason, n);
        p += n;
    }
    if (msg.hasUnknownAttributes) {
        unsigned n = msg.unknownAttributes.numAttributes;
        if (n > STUN_MAX_UNKNOWN_ATTRIBUTES)
            n = STUN_MAX_UNKNOWN_ATTRIBUTES;
        // Each entry takes 2 bytes, so an odd count is rounded up and the last type is written
        // twice: 3 entries become 4 and the length 8. With no entries the loop does not run, and n
        // - 1 is not reached.
        const unsigned padded = n % 2 != 0 ? n + 1 : n; // a multiple of 4 bytes
        p = Put16(p, UnknownAttribute);
        p = Put16(p, 2 * padded);
        for (unsigned i = 0; i < padded; i++)
            p = Put16(p, msg.unknownAttributes.attrType[i < n ? i : n - 1]);
    }
    if (msg.hasReflectedFrom)
        p = PutAddress(p, ReflectedFrom, msg.reflectedFrom);
    if (msg.hasXorMappedAddress)
        p = PutAddress(p, XorMappedAddress, msg.xorMappedAddress);
    if (msg.xorOnly) {
        p = Put16(p, XorOnly);
        p = Put16(p, 0);
    }
    if (msg.hasServerName)
        p = PutString(p, ServerName, msg.serverName);
    if (msg.hasSecondaryAddress)
        p = PutAddress(p, SecondaryAddress, msg.secondaryAddress);
    // Without a password the message goes out without integrity. The attribute has to stay the
    // last one, since bytes added after it would not be covered by the hash.
    if (password.sizeValue > 0) {
        // The integrity covers the message up to itself, its length included.
        Put16(lengthp, unsigned(p - buf) - 20 + 24);
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned maclen = 0;
        // HMAC with SHA-1 yields 20 bytes, which is the attribute length written below; another
        // digest would change that length and the 24 above.
        HMAC(EVP_sha1(), password.value, int(password.sizeValue),
             reinterpret_cast<const unsigned char *>(buf), std::size_t(p - buf), mac, &maclen);
        p = Put16(p, MessageIntegrity);
        p = Put16(p, 20);
        std::memcpy(p, mac, 20);
        p += 20;
    }
    // Final length without the header. After an integrity attribute it repeats the hashed value,
    // 52 - 20 = 32 in the example above; without one this is where the length is first set, as 28
    // - 20 = 8.
    Put16(lengthp, unsigned(p - buf) - 20);
    return unsigned(p - buf);
}

// Fills a binding request with a new random id on each call. A caller that wants to resend under
// the same id has to keep it and put it back, as stunSendTest does through tid.
void stunBuildReqSimple(StunMessage *msg, const StunAtrString &username, bool changePort, bool changeIp,
                        unsigned id)
{
    // Clears all the presence flags, so the encoder writes only what is switched on below.
    std::memset(msg, 0, sizeof *msg);
    msg->msgHdr.msgType = BindRequestMsg;
    // Four random words fill the 16 id bytes, four at a time.
    for (int i = 0; i < 16; i += 4) {
        const std::uint32_t r = stunRand();
        msg->msgHdr.id[i + 0] = static_cast<std::uint8_t>(r);
        msg->msgHdr.id[i + 1] = static_cast<std::uint8_t>(r >> 8);
        msg->msgHdr.id[i + 2] = static_cast<std::uint8_t>(r >> 16);
        msg->msgHdr.id[i + 3] = static_cast<std::uint8_t>(r >> 24);
    }
    // Gives up one random byte so that the answer tells which test it belongs to; 15 random bytes
    // remain. Only the low 8 bits of the number are kept, so tests in flight together must differ
    // in them.
    if (id != 0)
        msg->msgHdr.id[0] = static_cast<std::uint8_t>(id);
    // Present in each request, with value 0 when no change is wanted. Changing only the address
    // gives 4, only the port 2, and both 6.
    msg->hasChangeRequest = true;
    msg->changeRequest.value = (changeIp ? ChangeIpFlag : 0) | (changePort ? ChangePortFlag : 0);
    // An empty user name is left out rather than sent as an attribute of length 0.
    if (username.sizeValue > 0) {
        msg->hasUsername = true;
        msg->username = username;
    }
}
