// How the getters of CfgAccess.h pick an entry of the record: by the
// account's or the channel's profile, or by the account itself. Out of range
// picks read as 0 or null, never past an array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Cfg/CfgRecord.h"

namespace cfg_pick
{

constexpr unsigned kNone = 0xFFFF;

inline unsigned PidOfAid(int aid)
{
    return aid >= 0 && aid < 8 ? Aid2Pid[aid] : kNone;
}
inline unsigned PidOfChn(unsigned Chn)
{
    uint16_t c = static_cast<uint16_t>(Chn);
    return c < 8 ? Chn2Pid[c] : kNone;
}
inline unsigned Self(int aid)
{
    return aid >= 0 ? static_cast<unsigned>(aid) : kNone;
}

// Entry i of an array; 0 past its end.
template <class T, size_t N> T At(const T (&a)[N], unsigned i)
{
    return i < N ? a[i] : T{};
}

// Text entry i of an array of texts; null past its end or when empty.
template <size_t N, size_t M> char *Txt(char (&a)[N][M], unsigned i)
{
    return i < N && a[i][0] != '\0' ? a[i] : nullptr;
}

template <size_t M> char *Txt(char (&a)[M])
{
    return a[0] != '\0' ? a : nullptr;
}

} // namespace cfg_pick
