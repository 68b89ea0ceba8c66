// Counted singly linked list and the event FIFO built on it. The list owns
// its nodes, never its elements.
#include "SipStack/vsip_port.h"

int vsip_list_init(vsip_list_t *li)
{
    if (!li)
        return -1;
    li->nb_elt = 0;
    li->node = nullptr;
    li->tail = nullptr;
    return 0;
}

int vsip_list_size(const vsip_list_t *li)
{
    return li ? li->nb_elt : -1;
}

// Gives 0 while i is below the count and 1 from there on: with three elements, i = 2 gives 0 and i
// = 3 gives 1. A null list gives -1, which also ends a loop that runs while the result is 0.
int vsip_list_eol(const vsip_list_t *li, int i)
{
    if (!li)
        return -1;
    return i < li->nb_elt ? 0 : 1;
}

// Returns the new count, or -1 when nothing was added. A negative pos, or one at or past the end,
// appends; any other pos puts the element before the one now there.
int vsip_list_add(vsip_list_t *li, void *element, int pos)
{
    if (!li)
        return -1;
    __node_t *n = (__node_t *)vsip_malloc_nozero(sizeof(__node_t));
    if (!n)
        return -1;
    n->element = element;
    if (pos < 0 || pos >= li->nb_elt) {
        n->next = nullptr;
        __node_t *last = li->tail;
        // The tail is a shortcut: when it is null or has a successor, the last node is found by
        // walking from the head.
        if (li->nb_elt > 0 && !(last && last->next == nullptr)) {
            last = li->node;
            while (last->next)
                last = last->next;
        }
        if (li->nb_elt > 0)
            last->next = n;
        else
            li->node = n;
        li->tail = n;
        return ++li->nb_elt;
    }
    // Following the links rather than the nodes makes the head no special case. The tail stays
    // right because the new node lands before an existing one.
    __node_t **link = &li->node;
    for (int i = 0; i < pos; ++i)
        link = &(*link)->next;
    n->next = *link;
    *link = n;
    return ++li->nb_elt;
}

void *vsip_list_get(const vsip_list_t *li, int pos)
{
    if (!li || pos < 0 || pos >= li->nb_elt)
        return nullptr;
    __node_t *n = li->node;
    for (int i = 0; i < pos; ++i)
        n = n->next;
    return n->element;
}

// The node whose next field is link.
static __node_t *node_of_link(__node_t **link)
{
    // The cast holds only while next is the first field. The list's own head link lies in no node
    // and must not be passed.
    static_assert(offsetof(__node_t, next) == 0);
    return reinterpret_cast<__node_t *>(link);
}

// Returns the count left, or -1 for a bad pos. The element is not handed back, so read it with
// vsip_list_get first.
int vsip_list_remove(vsip_list_t *li, int pos)
{
    if (!li || pos < 0 || pos >= li->nb_elt)
        return -1;
    __node_t **link = &li->node;
    for (int i = 0; i < pos; ++i)
        link = &(*link)->next;
    __node_t *n = *link;
    *link = n->next;
    if (li->tail == n)
        li->tail = link == &li->node ? nullptr : node_of_link(link);
    vsip_free(n);
    if (--li->nb_elt == 0)
        li->node = li->tail = nullptr;
    return li->nb_elt;
}

void vsip_list_special_free(vsip_list_t *li, void (*free_func)(void *))
{
    if (!li)
        return;
    __node_t *n = li->nb_elt > 0 ? li->node : nullptr;
    // The list is emptied before the first callback, so a free_func that looks at it finds no
    // half-freed nodes.
    li->nb_elt = 0;
    li->node = nullptr;
    li->tail = nullptr;
    while (n) {
        __node_t *next = n->next;
        void *el = n->element;
        vsip_free(n);
        if (free_func)
            free_func(el);
        n = next;
    }
}

static void free_string(void *p)
{
    vsip_free(p);
}

void vsip_list_ofchar_free(vsip_list_t *li)
{
    vsip_list_special_free(li, free_string);
}

// prev holds the address of the link leading to actual, which lets vsip_list_iterator_remove
// unlink without another walk.
void *vsip_list_get_first(vsip_list_t *li, vsip_list_iterator_t *it)
{
    it->li = li;
    it->prev = &li->node;
    it->pos = 0;
    it->actual = li->node;
    return it->actual ? it->actual->element : nullptr;
}

// Needs a current node: call it only while actual is not null.
void *vsip_list_get_next(vsip_list_iterator_t *it)
{
    it->prev = &it->actual->next;
    it->actual = it->actual->next;
    ++it->pos;
    return it->actual ? it->actual->element : nullptr;
}

// Returns the element after the removed one and keeps pos: removing B at pos 1 from A, B, C leaves
// C current at pos 1. Calling vsip_list_get_next straight afterwards would skip C.
void *vsip_list_iterator_remove(vsip_list_iterator_t *it)
{
    if (!it->actual || it->pos < 0 || it->pos >= it->li->nb_elt)
        return nullptr;
    --it->li->nb_elt;
    __node_t *gone = it->actual;
    *it->prev = gone->next;
    it->actual = gone->next;
    // The node before becomes the tail, so the next append does not walk
    // the list (a transaction list loses its newest often).
    if (it->li->tail == gone)
        it->li->tail = it->prev == &it->li->node ? nullptr : node_of_link(it->prev);
    vsip_free(gone);
    return it->actual ? it->actual->element : nullptr;
}

// ---- FIFO ---------------------------------------------------------------

int vsip_fifo_init(vsip_fifo_t *ff)
{
    vsip_list_init(&ff->queue);
    ff->nb_elt = 0;
    ff->etat = vide;
    return 0;
}

// etat is worked out from the queue's size after each change. The put that reaches VSIP_FIFO_MAX
// still succeeds; the next one is refused, and the caller keeps its element.
static int fifo_put(vsip_fifo_t *ff, void *el, int pos)
{
    if (ff->etat == plein) {
        VSIP_TRACE(VSIP_WARNING, "too much traffic in fifo.\n");
        return -1;
    }
    if (vsip_list_add(&ff->queue, el, pos) < 0)
        return -1;
    ff->etat = vsip_list_size(&ff->queue) >= VSIP_FIFO_MAX ? plein : ok;
    return 0;
}

int vsip_fifo_add(vsip_fifo_t *ff, void *el)
{
    return fifo_put(ff, el, -1);
}
int vsip_fifo_insert(vsip_fifo_t *ff, void *el)
{
    return fifo_put(ff, el, 0);
}
int vsip_fifo_size(vsip_fifo_t *ff)
{
    return vsip_list_size(&ff->queue);
}

// The quiet form for polling: an empty queue gives null without the error trace that vsip_fifo_get
// writes.
void *vsip_fifo_tryget(vsip_fifo_t *ff)
{
    if (ff->etat == vide)
        return nullptr;
    void *el = vsip_list_get(&ff->queue, 0);
    vsip_list_remove(&ff->queue, 0);
    ff->etat = vsip_list_size(&ff->queue) > 0 ? ok : vide;
    return el;
}

void *vsip_fifo_get(vsip_fifo_t *ff)
{
    if (ff->etat == vide) {
        VSIP_TRACE(VSIP_ERROR, "no element in fifo.\n");
        return nullptr;
    }
    return vsip_fifo_tryget(ff);
}

void vsip_fifo_free(vsip_fifo_t *ff)
{
    if (ff)
        *ff = vsip_fifo_t{};
}
