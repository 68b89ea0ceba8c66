/*
 * Links caller-owned records into a list by rewiring the NODE at their start, with the header's
 * own node standing in as predecessor of the first record. Removal and insertion thereby need no
 * special case for the front. The first node's previous is nonetheless null, never the header, and
 * the last node's next is null; count must follow every change, since lookups and lstFree rely on
 * it.
 */
#include "RTOS/midware/lstLib.h"

#include <cstdlib>

// The header's node works as the predecessor of the first node.
#define HEAD node.next
#define TAIL node.previous

// Nothing to set up: all state lives in each LIST.
void lstLibInit() {}

void lstInit(LIST *pList)
{
    pList->HEAD = nullptr;
    pList->TAIL = nullptr;
    pList->count = 0;
}

// On an empty list the tail is null, which lstInsert takes as insertion at the front.
void lstAdd(LIST *pList, NODE *pNode)
{
    lstInsert(pList, pList->TAIL, pNode);
}

void lstInsert(LIST *pList, NODE *pPrev, NODE *pNode)
{
    NODE *pred = pPrev ? pPrev : &pList->node;
    // Read before pred->next is overwritten, or the rest of the list would be lost.
    NODE *succ = pred->next;
    pred->next = pNode;
    if (succ)
        succ->previous = pNode;
    else
        pList->TAIL = pNode;
    pNode->next = succ;
    // Stores pPrev, not pred, so a new first node gets null instead of the header's address.
    pNode->previous = pPrev;
    pList->count++;
}

// pNode must be in this list; that is not checked. Its own links stay as they were.
void lstDelete(LIST *pList, NODE *pNode)
{
    NODE *pred = pNode->previous ? pNode->previous : &pList->node;
    pred->next = pNode->next;
    if (pNode->next)
        pNode->next->previous = pNode->previous;
    else
        pList->TAIL = pNode->previous;
    pList->count--;
}

NODE *lstGet(LIST *pList)
{
    NODE *n = pList->HEAD;
    if (!n)
        return nullptr;
    pList->HEAD = n->next;
    if (n->next)
        n->next->previous = nullptr;
    else
        pList->TAIL = nullptr;
    pList->count--;
    return n;
}

int lstCount(const LIST *pList)
{
    return pList->count;
}
NODE *lstFirst(const LIST *pList)
{
    return pList->HEAD;
}
NODE *lstLast(const LIST *pList)
{
    return pList->TAIL;
}
NODE *lstNext(const NODE *pNode)
{
    return pNode->next;
}
NODE *lstPrevious(const NODE *pNode)
{
    return pNode->previous;
}

NODE *lstNth(LIST *pList, int nodenum)
{
    if (nodenum < 1 || nodenum > pList->count)
        return nullptr;
    NODE *n;
    // Walks from the nearer end, counting from 1: of 10 nodes, the 4th takes 3 steps from the
    // head, the 5th takes 5 from the tail.
    if (nodenum < (pList->count >> 1)) {
        n = pList->HEAD;
        while (--nodenum > 0)
            n = n->next;
    } else {
        n = pList->TAIL;
        for (int k = pList->count - nodenum; k > 0; --k)
            n = n->previous;
    }
    return n;
}

// Negative steps go backwards, 0 returns pNode, and running off either end gives null.
NODE *lstNStep(NODE *pNode, int nStep)
{
    for (int k = nStep < 0 ? -nStep : nStep; k > 0 && pNode; --k)
        pNode = nStep < 0 ? pNode->previous : pNode->next;
    return pNode;
}

int lstFind(LIST *pList, NODE *pNode)
{
    int pos = 1;
    for (NODE *n = pList->HEAD; n; n = n->next, ++pos)
        if (n == pNode)
            return pos;
    return -1;
}

void lstConcat(LIST *pDstList, LIST *pAddList)
{
    // The lists must be two different ones; the added list ends up empty. Plain copying works
    // because no node points back to its header.
    if (pAddList->count == 0)
        return;
    if (pDstList->count == 0) {
        *pDstList = *pAddList;
    } else {
        pDstList->TAIL->next = pAddList->HEAD;
        pAddList->HEAD->previous = pDstList->TAIL;
        pDstList->TAIL = pAddList->TAIL;
        pDstList->count += pAddList->count;
    }
    lstInit(pAddList);
}

// pStartNode must not come after pEndNode in pSrcList. Whatever pDstList held before is
// overwritten.
void lstExtract(LIST *pSrcList, NODE *pStartNode, NODE *pEndNode, LIST *pDstList)
{
    NODE *pred = pStartNode->previous ? pStartNode->previous : &pSrcList->node;
    pred->next = pEndNode->next;
    if (pEndNode->next)
        pEndNode->next->previous = pStartNode->previous;
    else
        pSrcList->TAIL = pStartNode->previous;

    pDstList->HEAD = pStartNode;
    pDstList->TAIL = pEndNode;
    pStartNode->previous = nullptr;
    // Only now, as the relinking above needed the old next; the null also ends the counting loop.
    pEndNode->next = nullptr;
    int n = 0;
    for (NODE *p = pStartNode; p; p = p->next)
        ++n;
    pSrcList->count -= n;
    pDstList->count = n;
}

void lstFree(LIST *pList)
{
    if (pList->count <= 0)
        return;
    NODE *n = pList->HEAD;
    while (n) {
        // Fetched before the free, after which n must not be read. Nodes must come from malloc.
        NODE *next = n->next;
        std::free(n);
        n = next;
    }
    lstInit(pList);
}

void MSlstInit(LIST *pList)
{
    lstInit(pList);
}
void MSlstAdd(LIST *pList, NODE *pNode)
{
    lstAdd(pList, pNode);
}
int MSlstCount(const LIST *pList)
{
    return lstCount(pList);
}
NODE *MSlstGet(LIST *pList)
{
    return lstGet(pList);
}
NODE *MSlstFirst(const LIST *pList)
{
    return lstFirst(pList);
}
NODE *MSlstLast(const LIST *pList)
{
    return lstLast(pList);
}
NODE *MSlstNext(const NODE *pNode)
{
    return lstNext(pNode);
}
NODE *MSlstPrevious(const NODE *pNode)
{
    return lstPrevious(pNode);
}
void MSlstDelete(LIST *pList, NODE *pNode)
{
    lstDelete(pList, pNode);
}
