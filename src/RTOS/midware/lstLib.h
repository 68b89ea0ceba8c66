// Intrusive doubly linked list: a listed record begins with a NODE. The
// library never allocates (lstFree frees nodes) and does no locking; each
// list is guarded by its owner.
#pragma once

struct node {
    node *next;
    node *previous;
};
using NODE = node;

struct LIST {
    NODE node; // next = first, previous = last
    int count;
};

void lstLibInit();
void lstInit(LIST *pList);
void lstAdd(LIST *pList, NODE *pNode);
void lstInsert(LIST *pList, NODE *pPrev, NODE *pNode);
void lstDelete(LIST *pList, NODE *pNode);
NODE *lstGet(LIST *pList);
int lstCount(const LIST *pList);
NODE *lstFirst(const LIST *pList);
NODE *lstLast(const LIST *pList);
NODE *lstNext(const NODE *pNode);
NODE *lstPrevious(const NODE *pNode);
NODE *lstNth(LIST *pList, int nodenum);
NODE *lstNStep(NODE *pNode, int nStep);
int lstFind(LIST *pList, NODE *pNode);
void lstConcat(LIST *pDstList, LIST *pAddList);
void lstExtract(LIST *pSrcList, NODE *pStartNode, NODE *pEndNode, LIST *pDstList);
void lstFree(LIST *pList);

// The media server's names for the same operations.
void MSlstInit(LIST *pList);
void MSlstAdd(LIST *pList, NODE *pNode);
int MSlstCount(const LIST *pList);
NODE *MSlstGet(LIST *pList);
NODE *MSlstFirst(const LIST *pList);
NODE *MSlstLast(const LIST *pList);
NODE *MSlstNext(const NODE *pNode);
NODE *MSlstPrevious(const NODE *pNode);
void MSlstDelete(LIST *pList, NODE *pNode);
