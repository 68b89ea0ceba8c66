// The page template keys that show a stored setting: one entry per key,
// sorted by key number. Built from asp_keys.txt by gen_asp_keys.py.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Cfg/CfgKeyTable.h"

// How a key prints its member (see asp_keys.txt).
enum AspClass : uint8_t {
    ASP_TEXT,
    ASP_WINDOW,
    ASP_EXACT,
    ASP_MASK,
    ASP_MAC2,
    ASP_NUM,
    ASP_NUMZ,
    ASP_INT,
    ASP_INTZ,
    ASP_MAX7,
    ASP_FIX7,
    ASP_ZSET,
    ASP_CHOICE,
    ASP_SPECIAL,
    ASP_EVEN,
    ASP_T1,
    ASP_T2,
    ASP_TZ64,
    ASP_TZ69,
    ASP_DSSTYPE,
    ASP_DSSAID,
    ASP_CODEC,
    ASP_DHCPNAME,
    ASP_LANMODE,
};

enum AspMark : uint8_t {
    ASP_MARK_NONE,
    ASP_MARK_CHECKED,       // "checked"
    ASP_MARK_CHECKED_SPACE, // "checked "
    ASP_MARK_SELECTED,      // "selected"
    ASP_MARK_SECRET,        // a secret: "????????"
};

struct AspKeyEntry {
    uint16_t key;
    AspClass cls;
    AspMark mark;
    uint16_t lo; // window or choice range
    uint16_t hi; // its top; text cut (0: size less one), exact length, zero replacement
    CfgValueKind kind;
    int32_t offset; // in CfgStructTg
    uint16_t size;  // member size
    const char *member;
};

extern const AspKeyEntry AspKeyTable[];
extern const size_t AspKeyCount;

const AspKeyEntry *AspFindKey(uint16_t key);
