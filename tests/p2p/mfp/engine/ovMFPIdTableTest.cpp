// The id table: lowest free ids, growth by doubling up to 65536 entries,
// retained ids staying reserved, and retain, release, lookup and
// allocation racing across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "p2p/mfp/engine/ovMFPIdTable.h"

namespace {

using Kind = ovMFPIdTable::Kind;

// Something for the table to point at. The tests compare addresses and do not read value.
struct Token {
  int value;
};

TEST(MFPIdTable, GrowsByDoublingAndKeepsEarlierIds) {
  ovMFPIdTable table;
  ASSERT_TRUE(table.IsValid());
  EXPECT_EQ(table.Size(), 1024);
  std::vector<Token> tokens(1025);
  // 1025 objects are one more than the 1024 entries the table starts with, so the allocation of id
  // 1024 is the one that forces the doubling to 2048.
  for (int i = 0; i < 1025; ++i) {
    // The kinds rotate with the index: 0 is a flow, 1 a port, 2 a light-weight port, 3 a flow
    // again. Growth therefore has to carry over the kind of an entry as well as its object.
    Kind kind = i % 3 == 0 ? ovMFPIdTable::kFlow : i % 3 == 1 ? ovMFPIdTable::kPort : ovMFPIdTable::kLightWeightPort;
    ASSERT_EQ(table.Allocate(kind, &tokens[i]), i);
  }
  EXPECT_EQ(table.Size(), 2048);
  for (int i = 0; i < 1025; ++i) {
    EXPECT_EQ(table.Lookup(i, ovMFPIdTable::kAny), &tokens[i]) << i;
    EXPECT_EQ(table.KindOf(i), i % 3 == 0 ? ovMFPIdTable::kFlow
                               : i % 3 == 1 ? ovMFPIdTable::kPort
                                            : ovMFPIdTable::kLightWeightPort);
  }
  // Id 1025 lies inside the grown table but was not allocated, so the added half has to start out
  // empty.
  EXPECT_EQ(table.Lookup(1025, ovMFPIdTable::kAny), nullptr);
}

TEST(MFPIdTable, StopsAt65536EntriesAndReusesTheLowestFreedId) {
  ovMFPIdTable table;
  Token token{0};
  // One object may be bound under many ids; the table does not ask for distinct pointers.
  for (int i = 0; i < ovMFPIdTable::kMaxSize; ++i) ASSERT_EQ(table.Allocate(ovMFPIdTable::kFlow, &token), i);
  EXPECT_EQ(table.Size(), 65536);
  EXPECT_EQ(table.Allocate(ovMFPIdTable::kFlow, &token), -1);
  EXPECT_EQ(table.Size(), 65536);
  // A refused allocation leaves what was there.
  EXPECT_EQ(table.Lookup(65535, ovMFPIdTable::kFlow), &token);
  // The higher id is freed first, so reuse in the order of freeing would give 40000 before 4000.
  // The lowest id has to win instead.
  ASSERT_EQ(table.Free(40000, ovMFPIdTable::kFlow), 0);
  ASSERT_EQ(table.Free(4000, ovMFPIdTable::kFlow), 0);
  EXPECT_EQ(table.Allocate(ovMFPIdTable::kPort, &token), 4000);
  EXPECT_EQ(table.Allocate(ovMFPIdTable::kPort, &token), 40000);
  // Both holes are filled again, so the table is as full as before the two frees.
  EXPECT_EQ(table.Allocate(ovMFPIdTable::kPort, &token), -1);
}

TEST(MFPIdTable, RetainedIdStaysReservedUntilItsLastRelease) {
  ovMFPIdTable table;
  Token a{1}, b{2}, c{3};
  EXPECT_EQ(table.Retain(0), -1) << "an entry with neither object nor count";
  EXPECT_EQ(table.Release(0), -1);
  int id = table.Allocate(ovMFPIdTable::kFlow, &a);
  ASSERT_EQ(id, 0);
  ASSERT_EQ(table.Retain(id), 0);
  ASSERT_EQ(table.Retain(id), 0);
  // Free takes the object away at once, but the two retains go on reserving the id.
  ASSERT_EQ(table.Free(id, ovMFPIdTable::kFlow), 0);
  EXPECT_EQ(table.Lookup(id, ovMFPIdTable::kAny), nullptr);
  EXPECT_EQ(table.Free(id, ovMFPIdTable::kFlow), -1) << "freed twice";
  EXPECT_EQ(table.Allocate(ovMFPIdTable::kPort, &b), 1) << "a retained id is not handed out";
  EXPECT_EQ(table.Retain(id), 0) << "a count alone keeps the entry retainable";
  // Two retains before the free and one after it make 3. Two releases leave 1, so id 0 is still
  // passed over and c gets 2, id 1 being taken by b. The third release brings the count to 0 and
  // opens the id for reuse.
  EXPECT_EQ(table.RetainCount(id), 3);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(table.Release(id), 0);
  EXPECT_EQ(table.Allocate(ovMFPIdTable::kPort, &c), 2) << "one retain is still held";
  ASSERT_EQ(table.Release(id), 0);
  EXPECT_EQ(table.Release(id), -1) << "the count is already 0";
  // With object and count both gone the id can no longer be revived, so a holder has to retain
  // while one of the two still exists.
  EXPECT_EQ(table.Retain(id), -1);
  EXPECT_EQ(table.Allocate(ovMFPIdTable::kLightWeightPort, &a), id);
}

TEST(MFPIdTable, ScanForTheLowestFreeIdPassesRetainedOnes) {
  ovMFPIdTable table;
  Token token{0};
  for (int i = 0; i < 6; ++i) ASSERT_EQ(table.Allocate(ovMFPIdTable::kFlow, &token), i);
  ASSERT_EQ(table.Retain(5), 0);
  ASSERT_EQ(table.Free(5, ovMFPIdTable::kFlow), 0);
  ASSERT_EQ(table.Free(2, ovMFPIdTable::kFlow), 0);
  // Id 2 is the only hole at this point: 5 has no object but still a count. The next search has to
  // step over 5 and go on to 6.
  EXPECT_EQ(table.Allocate(ovMFPIdTable::kPort, &token), 2);
  EXPECT_EQ(table.Allocate(ovMFPIdTable::kPort, &token), 6) << "5 is still retained";
  // The release makes 5 free after 6 was already handed out. A remembered starting point for the
  // search would have to move back on a release too, not only on a free.
  ASSERT_EQ(table.Release(5), 0);
  EXPECT_EQ(table.Allocate(ovMFPIdTable::kPort, &token), 5);
}

TEST(MFPIdTable, RefusesWrongKindsAndIdsOutsideTheTable) {
  ovMFPIdTable table;
  Token token{0};
  ASSERT_EQ(table.Allocate(ovMFPIdTable::kPort, &token), 0);
  // kAny is a filter for lookups and frees, not a kind an entry can be given. A null object is
  // refused as well.
  EXPECT_EQ(table.Allocate(ovMFPIdTable::kAny, &token), -1);
  EXPECT_EQ(table.Allocate(ovMFPIdTable::kFlow, nullptr), -1);
  EXPECT_EQ(table.Lookup(0, ovMFPIdTable::kFlow), nullptr);
  EXPECT_EQ(table.Lookup(0, ovMFPIdTable::kPort), &token);
  // A free with the wrong kind has to leave the binding in place, which the lookup after it
  // confirms.
  EXPECT_EQ(table.Free(0, ovMFPIdTable::kLightWeightPort), -1);
  EXPECT_EQ(table.Lookup(0, ovMFPIdTable::kPort), &token);
  // Below the range, first past the initial 1024 entries, the highest id the table could ever
  // reach, and first past that. 65535 is refused here only because the table has not grown so far.
  for (int id : {-1, 1024, 65535, 65536}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(table.Lookup(id, ovMFPIdTable::kAny), nullptr);
    EXPECT_EQ(table.KindOf(id), ovMFPIdTable::kAny);
    EXPECT_EQ(table.Free(id, ovMFPIdTable::kAny), -1);
    EXPECT_EQ(table.Retain(id), -1);
    EXPECT_EQ(table.Release(id), -1);
  }
}

// Owners bind an id, retain it as a poller would, free the object and let
// the last release race the other threads; allocators must never be handed
// an id an owner still holds, and lookups see an object of the kind asked
// for or nothing.
TEST(MFPIdTable, LastReleaseRacesLookupsAndAllocations) {
  ovMFPIdTable table;
  constexpr int kOwners = 3;
  constexpr int kRounds = 4000;
  std::vector<Token> flows(kOwners), ports(2);
  // The id each owner has under a retain, or -1. It is set after the retain and cleared before the
  // release, so an id seen here is covered by a count.
  std::atomic<int> held[kOwners];
  for (auto& h : held) h = -1;
  std::atomic<bool> done{false};
  std::atomic<int> reusedWhileHeld{0}, wrongObject{0};

  auto isFlow = [&](void* aObject) {
    for (auto& f : flows)
      if (aObject == &f) return true;
    return false;
  };

  std::vector<std::thread> threads;
  for (int o = 0; o < kOwners; ++o) {
    threads.emplace_back([&, o] {
      for (int r = 0; r < kRounds; ++r) {
        int id = table.Allocate(ovMFPIdTable::kFlow, &flows[o]);
        if (id < 0) continue;
        // The count has to exist before the object goes; otherwise an allocator could take the id
        // between the free and the retain.
        table.Retain(id);
        held[o] = id;
        table.Free(id, ovMFPIdTable::kFlow);
        // Cleared while the count still holds. After the release another thread may rightly get
        // this id, and a mark left behind would be counted as an error.
        held[o] = -1;
        table.Release(id);
      }
    });
  }
  for (int a = 0; a < 2; ++a) {
    threads.emplace_back([&, a] {
      while (!done) {
        int id = table.Allocate(ovMFPIdTable::kPort, &ports[a]);
        if (id < 0) continue;
        // The id stays bound to this thread's port until the free below, so no owner can rightly
        // get it during the check. A match means it was handed out while retained.
        for (auto& h : held)
          if (h.load() == id) ++reusedWhileHeld;
        table.Free(id, ovMFPIdTable::kPort);
      }
    });
  }
  threads.emplace_back([&] {
    while (!done) {
      // Three owners, two allocators and this thread's own retain keep at most six ids busy. The
      // lowest free id goes out first, so they stay within 0 to 5 and eight cover them.
      for (int id = 0; id < 8; ++id) {
        void* flow = table.Lookup(id, ovMFPIdTable::kFlow);
        if (flow && !isFlow(flow)) ++wrongObject;
        void* port = table.Lookup(id, ovMFPIdTable::kPort);
        if (port && port != &ports[0] && port != &ports[1]) ++wrongObject;
        // A lookup racing the last release may retain a freed id only while
        // another count still holds it.
        if (table.Retain(id) == 0) table.Release(id);
      }
    }
  });
  // The owners run a fixed number of rounds and come first in the vector. done is set only after
  // they end, so the other threads race them the whole time.
  for (int o = 0; o < kOwners; ++o) threads[o].join();
  done = true;
  for (size_t t = kOwners; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(reusedWhileHeld.load(), 0);
  EXPECT_EQ(wrongObject.load(), 0);
  // Retains and releases have to balance once the threads are gone: a lost release would leave a
  // count above 0 here.
  for (int id = 0; id < table.Size(); ++id) {
    EXPECT_EQ(table.RetainCount(id), 0) << id;
    EXPECT_EQ(table.Lookup(id, ovMFPIdTable::kAny), nullptr) << id;
  }
  EXPECT_EQ(table.Size(), 1024) << "a handful of live ids never grows the table";
}

}  // namespace
