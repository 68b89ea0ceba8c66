/*
 * Collects the readers that tables register during static initialisation and, on request, runs
 * them to list each slot as filled or empty.
 */
#include "RTOS/oss/vos/hook_slots.h"

#include <algorithm>
#include <cstring>

namespace hook_slots
{
namespace
{

// Filled before main, read after: no lock.
std::vector<Reader> &readers()
{
    // Built on first use, so a Registrar in another source file can run first.
    static std::vector<Reader> r;
    return r;
}

} // namespace

Registrar::Registrar(Reader r) noexcept
{
    readers().push_back(r);
}

std::vector<Slot> all()
{
    std::vector<Slot> out;
    for (Reader r : readers())
        r(out);
    std::stable_sort(out.begin(), out.end(),
                     [](const Slot &a, const Slot &b) { return std::strcmp(a.table, b.table) < 0; });
    return out;
}

} // namespace hook_slots
