/*
 * Exercises the doubly linked list by running the same operations on a std::list model or by
 * comparing with fixed expected values. Records embed their node, so the list links caller-owned
 * storage and a node may be in one list at a time. Most checks go through expect_matches, which
 * walks the links in both directions, while Fixture supplies eight records with the first n
 * already listed. The random test covers mixed operations; the others pin down edge cases such as
 * empty lists, bounds, moved runs and freeing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <random>
#include <vector>

#include "RTOS/midware/lstLib.h"

namespace
{

struct Rec {
    NODE node; // first, as every listed record
    int value;
};

// The cast is valid only because node sits at offset 0 of Rec; a field placed before it would make
// this read the wrong bytes.
int val(NODE *n)
{
    return reinterpret_cast<Rec *>(n)->value;
}

// Walks the list both ways and checks every link against the model.
void expect_matches(LIST *l, const std::list<int> &model)
{
    // A failed ASSERT here returns from this helper only, so the calling test carries on with its
    // next step.
    ASSERT_EQ(lstCount(l), static_cast<int>(model.size()));
    std::vector<int> fwd, back;
    NODE *prev = nullptr;
    for (NODE *n = lstFirst(l); n; n = lstNext(n)) {
        // Checking the back link at each forward step finds a broken one at the node where it
        // occurs, not just as a wrong order later.
        ASSERT_EQ(lstPrevious(n), prev);
        fwd.push_back(val(n));
        prev = n;
    }
    ASSERT_EQ(lstLast(l), prev);
    for (NODE *n = lstLast(l); n; n = lstPrevious(n))
        back.insert(back.begin(), val(n));
    EXPECT_EQ(fwd, std::vector<int>(model.begin(), model.end()));
    EXPECT_EQ(back, fwd);
}

struct Fixture {
    Rec recs[8];
    LIST l;
    // n may be at most 8. All eight records get a value but only the first n are listed, which
    // leaves the rest as spare nodes for inserts and for failed searches. The list points into
    // recs, so a Fixture must not be copied.
    Fixture(int n)
    {
        lstInit(&l);
        for (int i = 0; i < 8; ++i)
            recs[i].value = i;
        for (int i = 0; i < n; ++i)
            lstAdd(&l, &recs[i].node);
    }
    NODE *at(int i) { return &recs[i].node; }
};

} // namespace

TEST(LstLib, AgainstAModelUnderRandomOperations)
{
    // The fixed seed gives the same sequence of operations on every run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    Rec recs[32];
    for (int i = 0; i < 32; ++i)
        recs[i].value = i;
    LIST l;
    lstInit(&l);
    std::list<int> model;
    // Records which nodes are listed. Adding a listed node again, or deleting one that is not
    // listed, would corrupt the links, so such draws are skipped.
    std::vector<bool> in(32, false);
    for (int step = 0; step < 5000; ++step) {
        int op = static_cast<int>(rng() % 4);
        int k = static_cast<int>(rng() % 32);
        if (op == 0 && !in[k]) {
            lstAdd(&l, &recs[k].node);
            model.push_back(k);
            in[k] = true;
        } else if (op == 1 && !in[k]) {
            // Insert after a random member, or at the head.
            int pos = model.empty() ? 0 : static_cast<int>(rng() % (model.size() + 1));
            // lstNth counts from 1, so node number pos is the one before the gap, while the model
            // index pos is the gap itself. With {4, 9} and pos 1 both sides insert after 4.
            NODE *prev = pos == 0 ? nullptr : lstNth(&l, pos);
            lstInsert(&l, prev, &recs[k].node);
            auto it = model.begin();
            std::advance(it, pos);
            model.insert(it, k);
            in[k] = true;
        } else if (op == 2 && in[k]) {
            lstDelete(&l, &recs[k].node);
            model.remove(k);
            in[k] = false;
        } else if (op == 3) {
            NODE *n = lstGet(&l);
            if (model.empty()) {
                ASSERT_EQ(n, nullptr);
            } else {
                ASSERT_EQ(val(n), model.front());
                // The flag is cleared before pop_front, because the index is read from the element
                // about to go.
                in[model.front()] = false;
                model.pop_front();
            }
        }
        expect_matches(&l, model);
        if (!model.empty()) {
            int pos = 1;
            for (int v : model) {
                ASSERT_EQ(lstNth(&l, pos), &recs[v].node);
                ASSERT_EQ(lstFind(&l, &recs[v].node), pos);
                ++pos;
            }
        }
    }
}

TEST(LstLib, EmptyAndSingleNode)
{
    Fixture f(0);
    EXPECT_EQ(lstGet(&f.l), nullptr);
    EXPECT_EQ(lstCount(&f.l), 0);
    lstAdd(&f.l, f.at(0));
    lstDelete(&f.l, f.at(0));
    EXPECT_EQ(lstFirst(&f.l), nullptr);
    EXPECT_EQ(lstLast(&f.l), nullptr);
    EXPECT_EQ(lstCount(&f.l), 0);
}

TEST(LstLib, InsertAtTheHeadAndDeleteTheFirstOfTwo)
{
    Fixture f(2);
    lstInsert(&f.l, nullptr, f.at(5));
    expect_matches(&f.l, {5, 0, 1});
    EXPECT_EQ(lstPrevious(f.at(5)), nullptr);
    EXPECT_EQ(lstPrevious(f.at(0)), f.at(5));

    Fixture g(2);
    lstDelete(&g.l, g.at(0));
    EXPECT_EQ(lstFirst(&g.l), g.at(1));
    EXPECT_EQ(lstLast(&g.l), g.at(1));
    EXPECT_EQ(lstPrevious(g.at(1)), nullptr);
}

TEST(LstLib, NthStepAndFindBounds)
{
    Fixture f(5);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(lstNth(&f.l, n), f.at(n - 1));
    EXPECT_EQ(lstNth(&f.l, 0), nullptr);
    EXPECT_EQ(lstNth(&f.l, 6), nullptr);
    // Only one node follows at(3) in a list of five, so two steps run off the end and give null
    // instead of stopping at the tail.
    EXPECT_EQ(lstNStep(f.at(3), 2), nullptr); // from the second-to-last
    EXPECT_EQ(lstNStep(f.at(0), -1), nullptr);
    EXPECT_EQ(lstNStep(f.at(1), 3), f.at(4));
    EXPECT_EQ(lstNStep(f.at(4), -4), f.at(0));
    EXPECT_EQ(lstNStep(f.at(2), 0), f.at(2));
    EXPECT_EQ(lstFind(&f.l, f.at(0)), 1);
    // Record 6 exists in the fixture but was never added, so the search ends with -1.
    EXPECT_EQ(lstFind(&f.l, f.at(6)), -1);
}

TEST(LstLib, ConcatAndExtract)
{
    Fixture a(3), empty(0);
    lstConcat(&a.l, &empty.l);
    expect_matches(&a.l, {0, 1, 2});

    Fixture src(4);
    LIST dst;
    lstInit(&dst);
    lstConcat(&dst, &src.l);
    expect_matches(&dst, {0, 1, 2, 3});
    // The nodes are moved, not copied: the source must be empty afterwards, or two lists would
    // share the same links.
    expect_matches(&src.l, {});

    Fixture b(2);
    Rec more[2] = {{{nullptr, nullptr}, 10}, {{nullptr, nullptr}, 11}};
    LIST add;
    lstInit(&add);
    lstAdd(&add, &more[0].node);
    lstAdd(&add, &more[1].node);
    lstConcat(&b.l, &add);
    expect_matches(&b.l, {0, 1, 10, 11});
    EXPECT_EQ(lstCount(&add), 0);

    Fixture c(6);
    LIST run;
    lstInit(&run);
    // Both ends of the run are included. The second extract below reuses run while it still holds
    // 1, 2, 3 and ends with just {1, 2}, so the target is overwritten and not appended to.
    lstExtract(&c.l, c.at(1), c.at(3), &run);
    expect_matches(&c.l, {0, 4, 5});
    expect_matches(&run, {1, 2, 3});
    Fixture d(3);
    lstExtract(&d.l, d.at(1), d.at(2), &run); // the tail run
    expect_matches(&d.l, {0});
    expect_matches(&run, {1, 2});
}

TEST(LstLib, FreeReleasesEveryNode)
{
    LIST l;
    lstInit(&l);
    // Each node has its own heap block because lstFree releases them one by one; the array records
    // of the other tests must never be passed to it.
    for (int i = 0; i < 4; ++i)
        lstAdd(&l, static_cast<NODE *>(std::calloc(1, sizeof(Rec))));
    lstFree(&l); // the sanitizer build reports a leak otherwise
    EXPECT_EQ(lstCount(&l), 0);
    EXPECT_EQ(lstFirst(&l), nullptr);
    // Freeing the emptied list again must not touch the released nodes.
    lstFree(&l);
}

TEST(LstLib, MediaServerNamesForwardOneToOne)
{
    Fixture f(0);
    MSlstInit(&f.l);
    MSlstAdd(&f.l, f.at(0));
    MSlstAdd(&f.l, f.at(1));
    EXPECT_EQ(MSlstCount(&f.l), 2);
    EXPECT_EQ(MSlstFirst(&f.l), f.at(0));
    EXPECT_EQ(MSlstLast(&f.l), f.at(1));
    EXPECT_EQ(MSlstNext(f.at(0)), f.at(1));
    EXPECT_EQ(MSlstPrevious(f.at(1)), f.at(0));
    MSlstDelete(&f.l, f.at(1));
    EXPECT_EQ(MSlstGet(&f.l), f.at(0));
    EXPECT_EQ(MSlstCount(&f.l), 0);
}
