// The delegate registry and the routing of session callbacks to delegate records.
#include <gtest/gtest.h>

#include <vector>

#include "iPhoneSimulatorRemoteClient-CPP.h"

namespace {

using namespace iPhoneSimulatorRemoteClient_CPP;

// One callback as it arrived, with the record it was routed to.
struct Call {
    DTiPhoneSimulatorSessionDelegate* record;
    const char* kind;
    id session;
    // -1 for an end callback, which has no such value.
    int started;
    id error;
};
// Global because the callbacks are plain functions with no place for test state; SetUp empties it.
std::vector<Call> g_calls;

void RecordEnd(DTiPhoneSimulatorSessionDelegate* record, id session, id error) {
    g_calls.push_back({record, "end", session, -1, error});
}

void RecordStart(DTiPhoneSimulatorSessionDelegate* record, id session, int8_t started, id error) {
    g_calls.push_back({record, "start", session, started, error});
}

id Obj(uintptr_t n) {
    return reinterpret_cast<id>(n * 16);
}

// Counts the records in the ring around the list head Item1, which is not counted itself, and
// checks on the way that each next link is matched by a prev link.
int RegistrySize() {
    int n = 0;
    for (Item* item = Item1.next; item != &Item1; item = item->next) {
        EXPECT_EQ(item->next->prev, item);
        ++n;
    }
    return n;
}

class QuillrunRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        g_calls.clear();
        Init(&a_, &RecordEnd, &RecordStart);
        Init(&b_, &RecordEnd, &RecordStart);
    }
    // The records are members of the fixture but are linked into a global ring, so they have to
    // leave it before they are destroyed.
    void TearDown() override {
        DetachInstance(&a_);
        DetachInstance(&b_);
        EXPECT_EQ(RegistrySize(), 0);
    }
    DTiPhoneSimulatorSessionDelegate a_{};
    DTiPhoneSimulatorSessionDelegate b_{};
};

TEST_F(QuillrunRegistry, InitLeavesRecordUnbound) {
    EXPECT_EQ(a_.instance, nullptr);
    EXPECT_EQ(a_.didEnd, &RecordEnd);
    EXPECT_EQ(a_.didStart, &RecordStart);
    EXPECT_EQ(RegistrySize(), 0);
    // The registry links the embedded item, so getting from it back to its record has to work.
    EXPECT_EQ(CastFromMember_item(&a_.item), &a_);
}

TEST_F(QuillrunRegistry, AttachingTwiceToOneObjectLinksOnce) {
    AttachInstance(&a_, Obj(1));
    AttachInstance(&a_, Obj(1));
    EXPECT_EQ(RegistrySize(), 1);
    EXPECT_EQ(FindDelegate(Obj(1)), &a_);
}

TEST_F(QuillrunRegistry, AttachingToSecondObjectMovesTheRecord) {
    AttachInstance(&a_, Obj(1));
    // The second attach has to drop the first binding, or callbacks for the old object would still
    // reach this record.
    AttachInstance(&a_, Obj(2));
    EXPECT_EQ(RegistrySize(), 1);
    EXPECT_EQ(FindDelegate(Obj(1)), nullptr);
    EXPECT_EQ(FindDelegate(Obj(2)), &a_);
    EXPECT_EQ(a_.instance, Obj(2));
}

TEST_F(QuillrunRegistry, DetachUnlinksAndClearsInstance) {
    AttachInstance(&a_, Obj(1));
    AttachInstance(&b_, Obj(2));
    DetachInstance(&a_);
    EXPECT_EQ(a_.instance, nullptr);
    EXPECT_EQ(RegistrySize(), 1);
    EXPECT_EQ(FindDelegate(Obj(1)), nullptr);
    EXPECT_EQ(FindDelegate(Obj(2)), &b_);
    DetachInstance(&a_);  // unbound already: nothing
    EXPECT_EQ(RegistrySize(), 1);
}

TEST_F(QuillrunRegistry, CallbacksReachTheRecordOfTheirObjectOnly) {
    AttachInstance(&a_, Obj(1));
    AttachInstance(&b_, Obj(2));
    SessionDidStart(Obj(2), nullptr, Obj(20), 1, nullptr);
    SessionDidEnd(Obj(1), nullptr, Obj(10), Obj(11));
    SessionDidStart(Obj(1), nullptr, Obj(10), 0, Obj(12));
    // No record is attached to Obj(3), so its two callbacks are dropped: five calls, three
    // entries.
    SessionDidEnd(Obj(3), nullptr, Obj(30), nullptr);
    SessionDidStart(Obj(3), nullptr, Obj(30), 1, nullptr);
    // An assertion, because the lines below index the entries.
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].record, &b_);
    EXPECT_STREQ(g_calls[0].kind, "start");
    EXPECT_EQ(g_calls[0].session, Obj(20));
    EXPECT_EQ(g_calls[0].started, 1);
    EXPECT_EQ(g_calls[1].record, &a_);
    EXPECT_STREQ(g_calls[1].kind, "end");
    EXPECT_EQ(g_calls[1].session, Obj(10));
    EXPECT_EQ(g_calls[1].error, Obj(11));
    EXPECT_EQ(g_calls[2].record, &a_);
    EXPECT_EQ(g_calls[2].started, 0);
    EXPECT_EQ(g_calls[2].error, Obj(12));
}

TEST(QuillrunRegistryLinks, InitBeforeKeepsRingOrderAndFreeUnlinks) {
    Item head, x, y;
    Init(&head);
    Init(&x);
    Init(&y);
    // Inserting before the head appends, since the ring closes there.
    InitBefore(&x, &head);
    InitBefore(&y, &head);  // tail insert: head -> x -> y
    EXPECT_EQ(head.next, &x);
    EXPECT_EQ(x.next, &y);
    EXPECT_EQ(y.next, &head);
    EXPECT_EQ(head.prev, &y);
    Free(&x);
    EXPECT_EQ(head.next, &y);
    EXPECT_EQ(y.prev, &head);
    // A freed item points to itself, so it keeps no link into the ring.
    EXPECT_EQ(x.next, &x);
    Free(&y);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
}

}  // namespace
