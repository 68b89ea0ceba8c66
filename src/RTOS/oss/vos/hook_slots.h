// Late-bound calls. A lower layer that must call up declares a table of
// function pointers in its own header and the start wiring fills it. The
// table is declared by the list of its slots, an X-macro of (name, call
// type) pairs, with the count after the type for an array of slots:
//
//   #define BOARD_HOOKS_SLOTS(X) X(LED_RED_ON_OFF, void(int led, int on)) X(FxoParsers, void(), 5)
//   HOOK_TABLE(BoardHooks, BOARD_HOOKS_SLOTS);
//
// Every slot starts null. Beside the instance's definition,
// HOOK_TABLE_REPORT puts the table in the report of empty slots; the slots it
// reads are the ones the list declared, so no slot escapes the report, and
// the report is made of the tables the program links.
#pragma once

#include <cstddef>
#include <cstdio>
#include <type_traits>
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

template <class F> using fn = F *;

template <class F> void read(std::vector<Slot> &out, const char *table, const char *name, F *const &slot)
{
    out.push_back(Slot{table, name, slot != nullptr});
}

// An array of slots reads as "name[0]", "name[1]", ...
template <class F, std::size_t N>
void read(std::vector<Slot> &out, const char *table, const char *name, F *const (&slots)[N])
{
    static char names[N][48];
    for (std::size_t i = 0; i < N; ++i) {
        std::snprintf(names[i], sizeof names[i], "%s[%zu]", name, i);
        out.push_back(Slot{table, names[i], slots[i] != nullptr});
    }
}

} // namespace hook_slots

#define HOOK_SLOT_DECLARE(name, type, ...) ::hook_slots::fn<type> name __VA_OPT__([__VA_ARGS__]){};
#define HOOK_SLOT_READ_ONE(name, ...) ::hook_slots::read(out, table, #name, t.name);

// The struct S of the slots in LIST.
#define HOOK_TABLE(S, LIST)                                                                                  \
    struct S {                                                                                               \
        LIST(HOOK_SLOT_DECLARE)                                                                              \
        static void hook_slots_read(std::vector<::hook_slots::Slot> &out, const char *table, const S &t)     \
        {                                                                                                    \
            LIST(HOOK_SLOT_READ_ONE)                                                                         \
        }                                                                                                    \
    }

// The table `expr` (a HOOK_TABLE struct), reported as `name`.
#define HOOK_TABLE_REPORT_AS(name, expr)                                                                     \
    static const ::hook_slots::Registrar name##_slot_report                                                  \
    {                                                                                                        \
        [](std::vector<::hook_slots::Slot> &out) {                                                           \
            const auto &hook_slots_inst = (expr);                                                            \
            std::remove_cvref_t<decltype(hook_slots_inst)>::hook_slots_read(out, #name, hook_slots_inst);    \
        }                                                                                                    \
    }

// HOOK_TABLE_REPORT(inst): the table inst in the report.
#define HOOK_TABLE_REPORT(inst) HOOK_TABLE_REPORT_AS(inst, inst)

#define HOOK_LOOSE_REPORT(ptr)                                                                               \
    static const ::hook_slots::Registrar ptr##_slot_report                                                   \
    {                                                                                                        \
        [](std::vector<::hook_slots::Slot> &out) {                                                           \
            out.push_back(::hook_slots::Slot{"loose", #ptr, (ptr) != nullptr});                              \
        }                                                                                                    \
    }
