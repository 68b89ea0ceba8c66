/*
 * Looks up table entries by key number with a binary search, and turns an entry's byte offset into
 * an address inside a given record.
 */
#include "Cfg/CfgKeyTable.h"

#include <algorithm>

const CfgKeyEntry *CfgFindKey(uint16_t key)
{
    const CfgKeyEntry *end = CfgKeyTable + CfgKeyCount;
    const CfgKeyEntry *e =
        std::lower_bound(CfgKeyTable, end, key, [](const CfgKeyEntry &a, uint16_t k) { return a.key < k; });
    // When the key is absent, lower_bound stops at the next higher one.
    return (e != end && e->key == key) ? e : nullptr;
}

void *CfgKeyMember(CfgStructTg *rec, const CfgKeyEntry *e)
{
    if (rec == nullptr || e == nullptr || e->offset < 0)
        return nullptr;
    return reinterpret_cast<char *>(rec) + e->offset;
}

const void *CfgKeyMember(const CfgStructTg *rec, const CfgKeyEntry *e)
{
    return CfgKeyMember(const_cast<CfgStructTg *>(rec), e);
}
