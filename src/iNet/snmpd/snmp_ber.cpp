// The agent's BER codec (definite lengths of at most two bytes). Requests are
// decoded front to back; answers and traps are encoded back to front, so
// that every length is known when its header is written.
#include "iNet/snmpd/snmp.h"

#include <cstring>

using snmpd::value_t;

namespace
{

// Converts between BER bytes and C values for the SNMP agent. A decoder takes the buffer, its size
// and a read position: the header call yields type and length, and a value call given that length
// moves the position past the content. For the backward encoders the position marks the lowest
// byte already written, and they move it down, so content goes in before its header. Values for
// the MIB are encoded forwards into their own buffer instead, and encode_snmp_varbind copies them
// in whole. The two void decoders leave a SET value in the shared SetsnmpValue.
bool accepted_type(int t)
{
    return (t >= 0x01 && t <= 0x06) || t == 0x30 || (t >= 0x41 && t <= 0x43) || (t >= 0x80 && t <= 0x82) ||
           (t >= 0xA0 && t <= 0xA3) || (t >= 0xA5 && t <= 0xA7);
}

// Counts the length field without the type byte: 1 up to 127, 2 (0x81 and one byte) up to 255, 3
// (0x82 and two bytes) up to 65535. Longer content has no form here and gives -1.
int length_bytes(size_t length)
{
    return length < 128 ? 1 : length < 256 ? 2 : length <= 65535 ? 3 : -1;
}

// Picks the fewest bytes that keep the sign: 127 takes one byte but 128 takes two (00 80), because
// 80 alone would read back as -128.
int integer_bytes(int32_t v)
{
    if (v >= -128 && v <= 127)
        return 1;
    if (v >= -32768 && v <= 32767)
        return 2;
    if (v >= -8388608 && v <= 8388607)
        return 3;
    return 4;
}

int ticks_bytes(uint32_t t)
{
    // The bound on n is tested before the shift, since shifting a 32-bit value by 32 is undefined.
    // For 200 the loop leaves n at 1, the top bit is set, and the result is 2 (00 C8).
    int n = 1;
    while (n < 4 && (t >> (8 * n)) != 0)
        ++n;
    // A set top bit would read as negative: one more byte of zero.
    return (t >> (8 * n - 1)) & 1 ? n + 1 : n;
}

int subid_bytes(uint32_t s)
{
    // Seven bits go in each byte, so 127 needs one byte, 128 two, and anything from 2^28 five. The
    // cap of five keeps the largest shift at 28.
    int n = 1;
    while (n < 5 && (s >> (7 * n)) != 0)
        ++n;
    return n;
}

int oid_content_length(const oid_t *oid)
{
    // The first two sub-ids share one byte, which encode_snmp_oid writes even when the OID has
    // fewer than two. This count ends up in the header, so it must agree with what that routine
    // writes.
    if (oid->subid_list_length < 2)
        return 1;
    int n = 1;
    for (int i = 2; i < oid->subid_list_length; ++i)
        n += subid_bytes(oid->subid_list[i]);
    return n;
}

// Writes the type and the length in front of *pos.
int put_header(uint8_t *buffer, int *pos, int type, size_t length, bool long_form)
{
    // The long form skips the range check in length_bytes, which is why length is tested again
    // below. The extra byte of room is for the type. On failure *pos keeps its value.
    const int lb = long_form ? 3 : length_bytes(length);
    if (lb < 0 || length > 65535 || *pos < lb + 1)
        return -1;
    int p = *pos;
    if (lb == 1) {
        buffer[--p] = static_cast<uint8_t>(length);
    } else if (lb == 2) {
        buffer[--p] = static_cast<uint8_t>(length);
        buffer[--p] = 0x81;
    } else {
        // Writing downwards puts the low byte in first: a length of 300 stores 2C, then 01, then
        // 82, and reads 82 01 2C.
        buffer[--p] = static_cast<uint8_t>(length);
        buffer[--p] = static_cast<uint8_t>(length >> 8);
        buffer[--p] = 0x82;
    }
    buffer[--p] = static_cast<uint8_t>(type);
    *pos = p;
    return 0;
}

// Forward form of a header; returns the bytes written or -1.
int put_header_forward(uint8_t *out, size_t room, int type, size_t length)
{
    const int lb = length_bytes(length);
    // Room for the type byte and the length field is checked before the first write; room for the
    // content is left to the caller.
    if (lb < 0 || room < static_cast<size_t>(lb) + 1)
        return -1;
    out[0] = static_cast<uint8_t>(type);
    if (lb == 1) {
        out[1] = static_cast<uint8_t>(length);
    } else if (lb == 2) {
        out[1] = 0x81;
        out[2] = static_cast<uint8_t>(length);
    } else {
        out[1] = 0x82;
        out[2] = static_cast<uint8_t>(length >> 8);
        out[3] = static_cast<uint8_t>(length);
    }
    return lb + 1;
}

} // namespace

// ---- decoding ----------------------------------------------------------------

int decode_snmp_element_type_length(const uint8_t *buffer, size_t size, size_t *pos, int *type,
                                    size_t *length)
{
    if (*pos >= size) {
        lprintf(7, "underflow for element type\n");
        return -1;
    }
    // *pos advances as bytes are read and is not put back on failure, while *type and *length are
    // set only on success. After -1 the position does not mark the start of an element.
    const int t = buffer[(*pos)++];
    if (!accepted_type(t)) {
        lprintf(7, "unsupported element type %02X\n", static_cast<unsigned>(t));
        return -1;
    }
    if (*pos >= size) {
        lprintf(7, "underflow for element length\n");
        return -1;
    }
    size_t l = buffer[(*pos)++];
    if (l & 0x80) {
        // The low seven bits give the number of length bytes that follow: 82 01 2C means two
        // bytes, length 300. A count of zero is BER's indefinite form, which is refused.
        const size_t n = l & 0x7F;
        if (n == 0 || n > 2) {
            lprintf(7, "overflow for element length\n");
            return -1;
        }
        // *pos is at most size here, so the subtraction cannot wrap.
        if (size - *pos < n) {
            lprintf(7, "underflow for element length\n");
            return -1;
        }
        l = 0;
        for (size_t i = 0; i < n; ++i)
            l = (l << 8) | buffer[(*pos)++];
    }
    // Ensures that the whole content lies inside the buffer before a value decoder is given this
    // length.
    if (l > size - *pos) {
        lprintf(7, "underflow for element length\n");
        return -1;
    }
    *type = t;
    *length = l;
    return 0;
}

int decode_snmp_element_value_integer(const uint8_t *buffer, size_t size, size_t *pos, size_t length,
                                      int32_t *value)
{
    if (length < 1 || length > 4 || length > size - *pos)
        return -1;
    // Starting with all ones for a negative first byte extends the sign: FF 38 ends as FFFFFF38,
    // which is -200. The shifts are done unsigned and converted at the end.
    uint32_t v = buffer[*pos] & 0x80 ? 0xFFFFFFFFu : 0u;
    for (size_t i = 0; i < length; ++i)
        v = (v << 8) | buffer[*pos + i];
    *pos += length;
    *value = static_cast<int32_t>(v);
    return 0;
}

int decode_snmp_element_value_string(const uint8_t *buffer, size_t size, size_t *pos, size_t length,
                                     char *str, size_t max_length)
{
    // Equality is refused too, to keep one byte for the terminator: a max_length of 64 takes at
    // most 63 characters.
    if (length >= max_length || length > size - *pos)
        return -1;
    std::memcpy(str, buffer + *pos, length);
    str[length] = '\0';
    *pos += length;
    return 0;
}

int decode_snmp_element_value_oid(const uint8_t *buffer, size_t size, size_t *pos, size_t length, oid_t *oid)
{
    if (length < 1 || length > size - *pos)
        return -1;
    const size_t start = *pos, end = *pos + length;
    const uint8_t first = buffer[start];
    if (first >= 128) {
        lprintf(7, "unsupported OID startbyte %02X\n", first);
        return -1;
    }
    // Reverses the a * 40 + b of encode_snmp_oid: 43 gives 1 and 3.
    oid->subid_list[0] = first / 40;
    oid->subid_list[1] = first % 40;
    int n = 2;
    size_t p = start + 1;
    while (p < end) {
        if (n >= SNMP_MAX_OIDS) {
            lprintf(7, "overflow for OID byte\n");
            return -1;
        }
        uint64_t v = 0;
        int bytes = 0;
        for (;;) {
            // Five groups carry up to 35 bits, hence the 64-bit v and the range check after the
            // loop. Content that ends while the continuation bit is still set fails here.
            if (p >= end || ++bytes > 5)
                return -1;
            const uint8_t b = buffer[p++];
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        if (v > 0xFFFFFFFFu)
            return -1;
        oid->subid_list[n++] = static_cast<uint32_t>(v);
    }
    oid->subid_list_length = static_cast<uint16_t>(n);
    // Computed afresh instead of taken from length: the field also counts the header, and a sub-id
    // received with leading 80 bytes gets shorter when encoded again.
    oid->encoded_length = static_cast<uint16_t>(get_oid_length(oid));
    *pos = end;
    return 0;
}

// Any value but an INTEGER: its bytes are what a set routine compares.
int decode_snmp_element_value_void(const uint8_t *buffer, size_t size, size_t *pos, size_t length)
{
    if (length > size - *pos)
        return -1;
    // Cleared first so that no bytes of an earlier SET remain behind a shorter value. A value too
    // long for the buffer leaves it zeroed, not cut, and the position still moves on.
    std::memset(SetsnmpValue, 0, sizeof SetsnmpValue);
    if (length < sizeof SetsnmpValue)
        std::memcpy(SetsnmpValue, buffer + *pos, length);
    *pos += length;
    return 0;
}

// An INTEGER value: big-endian in the first four bytes.
int decode_snmp_element_value_Integer_void(const uint8_t *buffer, size_t size, size_t *pos, size_t length)
{
    int32_t v = 0;
    if (decode_snmp_element_value_integer(buffer, size, pos, length, &v) != 0)
        return -1;
    std::memset(SetsnmpValue, 0, sizeof SetsnmpValue);
    // The value is widened to four bytes whatever its size on the wire: a one-byte 1 is stored as
    // 00 00 00 01, and the rest of the buffer stays zero.
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        SetsnmpValue[i] = static_cast<uint8_t>(u >> (24 - 8 * i));
    return 0;
}

// ---- lengths -----------------------------------------------------------------

int get_integer_length(int32_t value)
{
    return 2 + integer_bytes(value);
}

int get_string_length(size_t length)
{
    // Size of the whole element: 200 characters need 1 + 2 + 200 = 203 bytes.
    const int lb = length_bytes(length);
    return lb < 0 ? -1 : 1 + lb + static_cast<int>(length);
}

int get_sequence_header_length(size_t length)
{
    const int lb = length_bytes(length);
    return lb < 0 ? -1 : 1 + lb;
}

int get_oid_length(const oid_t *oid)
{
    const int n = oid_content_length(oid);
    return 1 + length_bytes(static_cast<size_t>(n)) + n;
}

// ---- encoding, backwards -------------------------------------------------------

int encode_snmp_integer(uint8_t *buffer, int *pos, int32_t value)
{
    const int n = integer_bytes(value);
    // Checking the room for the complete element here lets the writes below go without tests. The
    // value 300 is stored as 2C, 01, length 02, type 02.
    if (*pos < n + 2)
        return -1;
    int p = *pos;
    uint32_t u = static_cast<uint32_t>(value);
    for (int i = 0; i < n; ++i, u >>= 8)
        buffer[--p] = static_cast<uint8_t>(u);
    buffer[--p] = static_cast<uint8_t>(n);
    buffer[--p] = BER_TYPE_INTEGER;
    *pos = p;
    return 0;
}

int encode_snmp_ticks(uint8_t *buffer, int *pos, uint32_t ticks)
{
    // Unsigned, unlike an INTEGER, so n can reach 5; the fifth byte is the zero left once u has
    // been shifted out.
    const int n = ticks_bytes(ticks);
    if (*pos < n + 2)
        return -1;
    int p = *pos;
    uint64_t u = ticks;
    for (int i = 0; i < n; ++i, u >>= 8)
        buffer[--p] = static_cast<uint8_t>(u);
    buffer[--p] = static_cast<uint8_t>(n);
    buffer[--p] = BER_TYPE_TIME_TICKS;
    *pos = p;
    return 0;
}

int encode_snmp_string(uint8_t *buffer, int *pos, const char *str, size_t length)
{
    const int total = get_string_length(length);
    if (total < 0 || *pos < total)
        return -1;
    // The text goes in first, at its final place, and put_header then works down from its start.
    // Only the local p moves until both have succeeded.
    int p = *pos - static_cast<int>(length);
    std::memcpy(buffer + p, str, length);
    if (put_header(buffer, &p, BER_TYPE_OCTET_STRING, length, false) != 0)
        return -1;
    *pos = p;
    return 0;
}

int encode_snmp_oid(uint8_t *buffer, int *pos, const oid_t *oid)
{
    const int n = oid_content_length(oid);
    if (*pos < get_oid_length(oid))
        return -1;
    int p = *pos;
    // Sub-ids go in from last to first, and within each the lowest seven bits first, without the
    // continuation bit. For 300 that stores 2C and then 82 in front of it, which reads 82 2C.
    for (int i = oid->subid_list_length - 1; i >= 2; --i) {
        uint32_t s = oid->subid_list[i];
        buffer[--p] = static_cast<uint8_t>(s & 0x7F);
        for (s >>= 7; s != 0; s >>= 7)
            buffer[--p] = static_cast<uint8_t>(0x80 | (s & 0x7F));
    }
    // Missing leading sub-ids count as zero, which matches the one byte that oid_content_length
    // reserves.
    const uint32_t a = oid->subid_list_length > 0 ? oid->subid_list[0] : 0;
    const uint32_t b = oid->subid_list_length > 1 ? oid->subid_list[1] : 0;
    buffer[--p] = static_cast<uint8_t>(a * 40 + b);
    if (put_header(buffer, &p, BER_TYPE_OID, static_cast<size_t>(n), false) != 0)
        return -1;
    *pos = p;
    return 0;
}

int encode_snmp_sequence_header(uint8_t *buffer, int *pos, int type, size_t length)
{
    return put_header(buffer, pos, type, length, false);
}

int encode_snmp_trap_header(uint8_t *buffer, int *pos, int type, size_t length)
{
    // The length always takes three bytes, so the header is four bytes long even for short
    // content: a length of 5 becomes 82 00 05.
    return put_header(buffer, pos, type, length, true);
}

int encode_snmp_varbind(uint8_t *buffer, int *pos, const value_t *value)
{
    const int end = *pos;
    int p = end;
    const uint16_t n = value->data.encoded_length;
    if (p < n) {
        lprintf(2, "could not encode '%s': DATA overflow\n", oid_ntoa(&value->oid));
        return -1;
    }
    // data.buffer already holds a complete element with its own header, so it is copied unchanged,
    // and the OID then goes in front of it.
    p -= n;
    std::memcpy(buffer + p, value->data.buffer, n);
    if (encode_snmp_oid(buffer, &p, &value->oid) != 0) {
        lprintf(2, "could not encode '%s': OID overflow\n", oid_ntoa(&value->oid));
        return -1;
    }
    // Everything written since end is the content: a 6-byte value and an 11-byte OID give a length
    // of 17. The caller's position changes only after this last step.
    if (encode_snmp_sequence_header(buffer, &p, BER_TYPE_SEQUENCE, static_cast<size_t>(end - p)) != 0) {
        lprintf(2, "could not encode '%s': VARBIND overflow\n", oid_ntoa(&value->oid));
        return -1;
    }
    *pos = p;
    return 0;
}

// ---- encoding, forwards into a value buffer --------------------------------------

int encode_snmp_element_integer(data_t *data, int32_t value)
{
    const int n = integer_bytes(value);
    if (data->max_length < n + 2)
        return -1;
    data->buffer[0] = BER_TYPE_INTEGER;
    data->buffer[1] = static_cast<uint8_t>(n);
    uint32_t u = static_cast<uint32_t>(value);
    // Filled from the last byte to the first, since the low byte of u is the one at hand: 300
    // gives 02 02 01 2C.
    for (int i = n - 1; i >= 0; --i, u >>= 8)
        data->buffer[2 + i] = static_cast<uint8_t>(u);
    data->encoded_length = static_cast<uint16_t>(n + 2);
    return 0;
}

int encode_snmp_element_string(data_t *data, const char *str, size_t length)
{
    if (length > 65535)
        return -1;
    const int h = put_header_forward(data->buffer, data->max_length, BER_TYPE_OCTET_STRING, length);
    // h is tested first, because a negative value converted to size_t would spoil the subtraction.
    // encoded_length then counts header and text together, as encode_snmp_varbind expects.
    if (h < 0 || data->max_length - static_cast<size_t>(h) < length)
        return -1;
    std::memcpy(data->buffer + h, str, length);
    data->encoded_length = static_cast<uint16_t>(static_cast<size_t>(h) + length);
    return 0;
}
