// The P-key table: one entry per key, sorted by key number. Built from
// cfg_keys.txt by gen_cfg_keys.py at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Cfg/CfgRecord.h"

// How the setter converts a value for the key.
enum CfgSetCode : uint8_t {
    CFG_SET_NONE, // not settable
    CFG_SET_T,    // text of at most `bound` characters
    CFG_SET_T2,   // exactly two characters, no terminator
    CFG_SET_NUM1, // decimal number stored in 1, 2 or 4 bytes
    CFG_SET_NUM2,
    CFG_SET_NUM4,
    CFG_SET_F,   // 1 when the value begins with "1", else 0
    CFG_SET_F2,  // the same in 16 bits
    CFG_SET_C2,  // "1" 1, "2" 2, else 0
    CFG_SET_C3,  // also "3" 3
    CFG_SET_D8,  // first character "1".."8" gives 1..8, else 0
    CFG_SET_M3,  // number; above 3 gives 0
    CFG_SET_M8,  // number; above 8 gives 0
    CFG_SET_VOL, // number; a byte above 14 gives 8
    CFG_SET_X,   // passed on to another part, not a record member
};

// Width and kind of the member a key names.
enum CfgValueKind : uint8_t {
    CFG_KIND_NONE, // outside the record
    CFG_KIND_TEXT,
    CFG_KIND_U8,
    CFG_KIND_U16,
    CFG_KIND_U32,
    CFG_KIND_I32,
};

// What an empty value stores.
enum CfgEmptyKind : uint8_t {
    CFG_EMPTY_ZERO,    // 0 or the empty text
    CFG_EMPTY_KEEP,    // member unchanged
    CFG_EMPTY_VALUE,   // emptyText / emptyNum
    CFG_EMPTY_DEFAULT, // the member's factory default
};

enum : uint8_t {
    CFG_KEY_PHONE = 0x01,   // written only when the device is a phone
    CFG_KEY_NOSHARE = 0x02, // refused in files shared by many devices
    CFG_KEY_SPACES = 0x04,  // all blanks removed before conversion
    CFG_KEY_QMARK = 0x08,   // a value of only "?" keeps the member
    CFG_KEY_SIDE = 0x10,    // side effect besides storing
};

// The setter's special handler of a key (column handler of the key table);
// CFG_HANDLER_NONE: a plain member converted by its set code.
enum CfgKeyHandler : uint8_t {
    CFG_HANDLER_NONE,
    CFG_HANDLER_LOGIN_PASSWORD, // argument: login type of the web user
    CFG_HANDLER_ACCOUNT_ACTIVE, // argument: profile
    CFG_HANDLER_FONT_SIZE,
    CFG_HANDLER_VPN,
    CFG_HANDLER_SNMP,        // argument: value index
    CFG_HANDLER_FORWARD_ALL, // argument: account
    CFG_HANDLER_FORWARD_BUSY,
    CFG_HANDLER_FORWARD_DELAY,
    CFG_HANDLER_FORWARD_RINGS,
    CFG_HANDLER_SMS_AID,
    CFG_HANDLER_SMS_NUMBER,
    CFG_HANDLER_SMS_MSG,
    CFG_HANDLER_COUNT,
};

struct CfgKeyEntry {
    uint16_t key; // number after "P"
    uint16_t pos; // place in the written text, 1..1039; 0 never written
    CfgSetCode set;
    uint8_t flags; // CFG_KEY_*
    CfgEmptyKind empty;
    CfgValueKind kind;
    int32_t offset;        // byte offset in CfgStructTg; -1 outside the record
    uint16_t size;         // member element size (text capacity)
    uint16_t bound;        // CFG_SET_T: most characters kept
    uint16_t zeroGives;    // a converted 0 is stored as this, when not 0
    int32_t emptyNum;      // CFG_EMPTY_VALUE of a numeric key
    const char *emptyText; // CFG_EMPTY_VALUE of a text key
    const char *member;    // member path, for diagnostics
    CfgKeyHandler handler;
    uint8_t handlerArg;
};

extern const CfgKeyEntry CfgKeyTable[];
extern const size_t CfgKeyCount;

// Indexes into CfgKeyTable of every written key, in the order of writing.
extern const uint16_t CfgKeyWriteOrder[];
extern const size_t CfgKeyWriteCount;

// The entry of a key, or null for an unknown key.
const CfgKeyEntry *CfgFindKey(uint16_t key);

// Address of the key's member in `rec`, or null for keys outside the record.
void *CfgKeyMember(CfgStructTg *rec, const CfgKeyEntry *e);
const void *CfgKeyMember(const CfgStructTg *rec, const CfgKeyEntry *e);

// Kind of a record member type; the generated table takes it from the record
// itself so that the table cannot disagree with the declarations.
template <class T> constexpr CfgValueKind CfgKindOf()
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_array_v<U>) {
        static_assert(std::is_same_v<std::remove_extent_t<U>, char>);
        return CFG_KIND_TEXT;
    } else if constexpr (std::is_enum_v<U>) {
        static_assert(std::is_same_v<std::underlying_type_t<U>, int32_t>);
        return CFG_KIND_I32;
    } else if constexpr (std::is_same_v<U, uint8_t>) {
        return CFG_KIND_U8;
    } else if constexpr (std::is_same_v<U, uint16_t>) {
        return CFG_KIND_U16;
    } else if constexpr (std::is_same_v<U, uint32_t>) {
        return CFG_KIND_U32;
    } else {
        static_assert(std::is_same_v<U, int32_t>);
        return CFG_KIND_I32;
    }
}
