// Symbol tables: named values with an integer tag, looked up by name.
#include "webkit/uemf.h"

#include <cstring>
#include <map>
#include <string>

using webkit::value_t;

namespace
{

struct SymTab {
    std::map<std::string, sym_t *> entries;
    // The table's single cursor, shared by symFirst and symNext, so two walks over one table
    // disturb each other. It must be a valid iterator or end().
    std::map<std::string, sym_t *>::iterator walk;
};

// Slots indexed by handle. A null slot is free and symOpen may hand its number out again.
SymTab **gTabs = nullptr;
int gTabMax = 0;

SymTab *tab(sym_fd_t sd)
{
    if (sd < 0 || sd >= gTabMax || gTabs == nullptr)
        return nullptr;
    return gTabs[sd];
}

void freeSym(sym_t *s)
{
    valueFree(&s->name);
    valueFree(&s->content);
    bfree(B_L, s);
}

} // namespace

value_t valueString(const char *s, int flags)
{
    value_t v{};
    v.type = VT_STRING;
    // Without VALUE_ALLOCATE the value merely borrows the pointer. valueFree releases any
    // VT_STRING, so it must not be given a borrowed one.
    v.value.string = (flags & VALUE_ALLOCATE) ? bstrdup(B_L, s) : const_cast<char *>(s);
    return v;
}

value_t valueInteger(long n)
{
    value_t v{};
    v.type = VT_INTEGER;
    v.value.integer = n;
    return v;
}

void valueFree(value_t *v)
{
    if (v->type == VT_STRING)
        bfree(B_L, v->value.string);
    v->type = VT_UNDEFINED;
    v->value.string = nullptr;
}

void symSubOpen(void) {}

void symSubClose(void)
{
    for (int i = 0; i < gTabMax; i++)
        symFreeTable(i);
    delete[] gTabs;
    gTabs = nullptr;
    gTabMax = 0;
}

sym_fd_t symOpen(int)
{
    int sd = 0;
    while (sd < gTabMax && gTabs[sd] != nullptr)
        sd++;
    if (sd == gTabMax) {
        int n = gTabMax + 16;
        // The trailing parentheses zero the new slots, which marks them as free. With 16 tables
        // open, the array grows to 32 and the new table gets handle 16.
        auto **nt = new SymTab *[n]();
        for (int i = 0; i < gTabMax; i++)
            nt[i] = gTabs[i];
        delete[] gTabs;
        gTabs = nt;
        gTabMax = n;
    }
    gTabs[sd] = new SymTab;
    gTabs[sd]->walk = gTabs[sd]->entries.end();
    return sd;
}

int symTableCount(void)
{
    // This is the length of the slot array, free slots included: 16 after the first symOpen, even
    // with one table open.
    return gTabMax;
}

void symFreeTable(sym_fd_t sd)
{
    SymTab *t = tab(sd);
    if (t == nullptr)
        return;
    for (auto &e : t->entries)
        freeSym(e.second);
    delete t;
    gTabs[sd] = nullptr;
}

sym_t *symLookup(sym_fd_t sd, const char *name)
{
    SymTab *t = tab(sd);
    if (t == nullptr || name == nullptr)
        return nullptr;
    auto it = t->entries.find(name);
    return it == t->entries.end() ? nullptr : it->second;
}

sym_t *symEnter(sym_fd_t sd, const char *name, value_t v, int arg)
{
    SymTab *t = tab(sd);
    if (t == nullptr || name == nullptr)
        return nullptr;
    auto it = t->entries.find(name);
    if (it != t->entries.end()) {
        // Replacing keeps the sym_t, so pointers from symLookup stay valid, but the old content is
        // released first: v must not share its string.
        valueFree(&it->second->content);
        it->second->content = v;
        it->second->arg = arg;
        return it->second;
    }
    auto *s = static_cast<sym_t *>(balloc(B_L, sizeof(sym_t)));
    // On failure v has not been taken over and still belongs to the caller.
    if (s == nullptr)
        return nullptr;
    s->forw = nullptr;
    s->name = valueString(name, VALUE_ALLOCATE);
    s->content = v;
    s->arg = arg;
    t->entries.emplace(name, s);
    // Adding a name ends a walk in progress, whereas replacing a value above leaves the cursor
    // alone.
    t->walk = t->entries.end();
    return s;
}

int symDelete(sym_fd_t sd, const char *name)
{
    SymTab *t = tab(sd);
    if (t == nullptr || name == nullptr)
        return -1;
    auto it = t->entries.find(name);
    if (it == t->entries.end())
        return -1;
    freeSym(it->second);
    t->entries.erase(it);
    // The cursor may have pointed at the erased entry, so it is reset; a walk that deletes must
    // begin again with symFirst.
    t->walk = t->entries.end();
    return 0;
}

sym_t *symFirst(sym_fd_t sd)
{
    SymTab *t = tab(sd);
    if (t == nullptr)
        return nullptr;
    // The map is sorted, so a walk runs in name order and not in order of entry.
    t->walk = t->entries.begin();
    return t->walk == t->entries.end() ? nullptr : t->walk->second;
}

sym_t *symNext(sym_fd_t sd)
{
    SymTab *t = tab(sd);
    // Stops at the end, since stepping past end() is undefined. It also makes symNext return null
    // when symFirst was not called.
    if (t == nullptr || t->walk == t->entries.end())
        return nullptr;
    ++t->walk;
    return t->walk == t->entries.end() ? nullptr : t->walk->second;
}
