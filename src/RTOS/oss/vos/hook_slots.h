// Late-bound calls. A lower layer that must call up declares a table of
// function pointers in its own header and the start wiring fills it. Beside
// each table's struct stands the list of its slots, an X-macro of the member
// names, in member order:
//
//   #define BOARD_HOOKS_SLOTS(X) X(LED_RED_ON_OFF) X(SetLedOff) ...
//   HOOK_TABLE_CHECK(BoardHooks, BOARD_HOOKS_SLOTS);
//
// The check fails to compile when the struct holds a member the list lacks.
// Beside the instance's definition, HOOK_TABLE_REPORT puts the table in the
// report of empty slots; a single pointer outside a table is reported with
// HOOK_LOOSE_REPORT. The report is thus made of the tables the program links,
// with nothing to add to it by hand.
#pragma once

#include <cstddef>
#include <vector>

namespace hook_slots
{

struct Slot {
    const char *table; // the instance's name, or "loose"
    const char *name;
    bool filled;
};

using Reader = void (*)(std::vector<Slot> &out);

// Adds a table to the report; made at static initialisation by the macros.
struct Registrar {
    explicit Registrar(Reader r) noexcept;
};

// Every slot of every table the program links: tables sorted by name, the
// slots of one table in list order.
std::vector<Slot> all();

} // namespace hook_slots

#define HOOK_SLOT_COUNT(m) +1
#define HOOK_SLOT_READ(m)                                                                                    \
    out.push_back(::hook_slots::Slot{hook_slots_table, #m, hook_slots_inst.m != nullptr});

// Every member of S is a function pointer named in LIST.
#define HOOK_TABLE_CHECK(S, LIST)                                                                            \
    static_assert(sizeof(S) == (0 LIST(HOOK_SLOT_COUNT)) * sizeof(void (*)()),                               \
                  #S ": list every slot of the table")

// The table `expr`, reported as `name`.
#define HOOK_TABLE_REPORT_AS(name, expr, LIST)                                                               \
    static const ::hook_slots::Registrar name##_slot_report                                                  \
    {                                                                                                        \
        [](std::vector<::hook_slots::Slot> &out) {                                                           \
            const char *hook_slots_table = #name;                                                            \
            const auto &hook_slots_inst = (expr);                                                            \
            LIST(HOOK_SLOT_READ)                                                                             \
        }                                                                                                    \
    }
#define HOOK_TABLE_REPORT(inst, LIST) HOOK_TABLE_REPORT_AS(inst, inst, LIST)

#define HOOK_LOOSE_REPORT(ptr)                                                                               \
    static const ::hook_slots::Registrar ptr##_slot_report                                                   \
    {                                                                                                        \
        [](std::vector<::hook_slots::Slot> &out) {                                                           \
            out.push_back(::hook_slots::Slot{"loose", #ptr, (ptr) != nullptr});                              \
        }                                                                                                    \
    }
