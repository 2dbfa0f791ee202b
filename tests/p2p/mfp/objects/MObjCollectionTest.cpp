// The MObj collections: list handles, growth and rotation, pointer mode,
// sparse arrays, sets, dictionaries and the sorted collection.
#include <gtest/gtest.h>

#include <vector>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjEnumerator.h"
#include "p2p/mfp/objects/MObjList.h"
#include "p2p/mfp/objects/MObjNumber.h"
#include "p2p/mfp/objects/MObjSLDict.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjSet.h"
#include "p2p/mfp/objects/MObjSortedCollection.h"
#include "p2p/mfp/objects/MObjSparseArray.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

// Exercises the MObj containers with small integers and strings, comparing order, handles, retain
// counts and encoded bytes with fixed expectations. The fixture opens an autorelease pool before
// each test and releases it afterwards. Integers made through Int belong to that pool, so they can
// be passed inline and outlive the container under test, which each test releases itself. Values
// follows a list's links from the first handle onwards, so its result shows the list order
// whatever the handle numbers are.
class MObjCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = MObjAutoreleasePool_new(); }
  void TearDown() override { MObj_release((MObj)pool_); }
  // The pool takes over the reference from MObjInteger_new, so a caller must not release the
  // result unless it was given a further reference.
  MObj Int(int v) { return MObj_autorelease((MObj)MObjInteger_new(v)); }
  std::vector<int> Values(MObjList* l) {
    std::vector<int> out;
    // Handle 0 means "no element" and ends the walk, both for an empty list and after the last
    // element.
    for (int32_t h = MObjList_first(l); h; h = MObjList_next(l, h)) out.push_back((int)MObjNumber_int64Value(MObjList_at(l, h)));
    return out;
  }
  MObjAutoreleasePool* pool_ = nullptr;
};

TEST_F(MObjCollectionTest, AListFromHintZeroHoldsFourThenGrowsToSixteenKeepingHandles) {
  MObjList* l = MObjList_new(0, 0);
  // Two slots are not available to elements: a capacity of 6 holds 4, so the fifth append is the
  // first that has to grow the list.
  EXPECT_EQ(l->capacity, 6);
  std::vector<int32_t> handles;
  for (int i = 0; i < 4; ++i) handles.push_back(MObjList_append(l, Int(i)));
  EXPECT_EQ(l->capacity, 6);
  handles.push_back(MObjList_append(l, Int(4)));
  EXPECT_EQ(l->capacity, 16);
  // The first four handles were given out before the growth and must still lead to the same
  // integers.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(MObjNumber_int64Value(MObjList_at(l, handles[i])), i);
  // Removing others leaves a handle valid.
  EXPECT_EQ(MObjList_removeAt(l, handles[1]), 0);
  // The handle is already free and nothing was appended since, so the second removal must report
  // failure with -1.
  EXPECT_EQ(MObjList_removeAt(l, handles[1]), -1);
  EXPECT_EQ(MObjNumber_int64Value(MObjList_at(l, handles[3])), 3);
  EXPECT_EQ(Values(l), (std::vector<int>{0, 2, 3, 4}));
  // 16 slots hold 14; the next growth is 3/2 x 16 + 2.
  for (int i = 5; i < 16; ++i) MObjList_append(l, Int(i));
  // The removal left 4 elements and the loop adds 11. That makes 15, one more than 16 slots can
  // hold, so the list grows once, to 24 + 2 = 26.
  EXPECT_EQ(l->capacity, 26);
  EXPECT_EQ(MObjList_count(l), 15);
  MObj_release((MObj)l);
}

TEST_F(MObjCollectionTest, RotationKeepsTheCyclicOrderAndEveryHandle) {
  MObjList* l = MObjList_new(8, 0);
  int32_t h[5];
  for (int i = 0; i < 5; ++i) h[i] = MObjList_append(l, Int(i));
  // Round robin: the one served last goes last, the next comes first.
  ASSERT_EQ(MObjList_rotateToLast(l, h[1]), 0);
  // Only the start of the cycle moves: with 1 last, its successor 2 leads and 0 still follows 4.
  EXPECT_EQ(Values(l), (std::vector<int>{2, 3, 4, 0, 1}));
  ASSERT_EQ(MObjList_rotateToFirst(l, h[4]), 0);
  EXPECT_EQ(Values(l), (std::vector<int>{4, 0, 1, 2, 3}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(MObjNumber_int64Value(MObjList_at(l, h[i])), i);
  // Handle 0 stands for the list's ends: inserting after it puts 9 at the front, inserting before
  // it puts 8 at the back.
  EXPECT_EQ(MObjList_insertAfter(l, 0, Int(9)) > 0, true);
  EXPECT_EQ(MObjList_insertBefore(l, 0, Int(8)) > 0, true);
  EXPECT_EQ(MObjList_insertBefore(l, h[1], Int(7)) > 0, true);
  EXPECT_EQ(Values(l), (std::vector<int>{9, 4, 0, 7, 1, 2, 3, 8}));
  // The 7 searched for is a separate object from the one inserted, so find has to compare by
  // value.
  EXPECT_EQ(MObjList_find(l, Int(7)), MObjList_previous(l, h[1]));
  EXPECT_STREQ(MObj_describe((MObj)l), "[9, 4, 0, 7, 1, 2, 3, 8]");
  MObj_release((MObj)l);
}

TEST_F(MObjCollectionTest, PointerModeNeitherRetainsNorReleases) {
  // Made without the pool, so the test holds the only reference and the count of 1 can be checked
  // exactly.
  MObj n = (MObj)MObjInteger_new(3);
  MObjList* l = MObjList_new(0, MOBJ_POINTERS);
  MObjList_append(l, n);
  MObjList_append(l, n);
  EXPECT_EQ(MObj_retainCount(n), 1);
  MObjList_removeAll(l);
  EXPECT_EQ(MObj_retainCount(n), 1);
  // The list was just emptied; it needs an element again so that the refusal to encode is tested
  // on a list with a pointer in it.
  MObjList_append(l, n);
  MObjSerializer* s = MObjSerializer_new();
  EXPECT_EQ(MObjSerializer_encode(s, (MObj)l), nullptr);
  MObj_release((MObj)s);
  MObj_release((MObj)l);
  EXPECT_EQ(MObj_retainCount(n), 1);
  MObj_release(n);
}

TEST_F(MObjCollectionTest, EnumeratorsEndForGoodAndSafeOnesSurviveChanges) {
  MObjList* l = MObjList_new(0, 0);
  for (int i = 0; i < 3; ++i) MObjList_append(l, Int(i));
  MObj e = (MObj)MObj_send((MObj)l, "reverseObjectEnumerator");
  std::vector<int> seen;
  while (MObj x = MObjEnumerator_next(e)) seen.push_back((int)MObjNumber_int64Value(x));
  EXPECT_EQ(seen, (std::vector<int>{2, 1, 0}));
  MObjList_append(l, Int(3));
  // An enumerator that has returned null stays finished, even though the list has gained an
  // element since.
  EXPECT_EQ(MObjEnumerator_next(e), nullptr);
  MObj safe = (MObj)MObj_send((MObj)MObj_send((MObj)l, "objectEnumerator"), "safeEnumerator");
  seen.clear();
  while (MObj x = MObjEnumerator_next(safe)) {
    seen.push_back((int)MObjNumber_int64Value(x));
    // The list is empty from the first pass on, yet the safe enumerator must still deliver 1, 2
    // and 3.
    MObjList_removeAll(l);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  MObj_release((MObj)l);
}

TEST_F(MObjCollectionTest, DictionariesSetsAndSparseArrays) {
  MObjSLDict* d = MObjSLDict_new(0, nullptr, nullptr);
  for (int i = 0; i < 200; ++i) {
    MObjString* k = MObjString_newWithFormat("key%d", i);
    ASSERT_EQ(MObjSLDict_set(d, k, Int(i)), 0);
    // The dictionary must hold on to the key by itself, since the test gives up its reference
    // right after the insertion.
    MObj_release((MObj)k);
  }
  MObjLocalString probe;
  // The probe is a local string with the same text as a stored key, so lookup and removal work by
  // content, not by address.
  EXPECT_EQ(MObjNumber_int64Value((MObj)MObjSLDict_get(d, MObjLocalString_init(&probe, "key77"))), 77);
  EXPECT_EQ(MObjSLDict_remove(d, MObjLocalString_init(&probe, "key77")), 0);
  EXPECT_EQ(MObjSLDict_get(d, MObjLocalString_init(&probe, "key77")), nullptr);
  EXPECT_EQ(MObjSLDict_count(d), 199);
  MObj_release((MObj)d);

  MObjSet* set = MObjSet_new(0, 0);
  MObjSet_add(set, Int(4));
  MObjSet_add(set, Int(4));
  MObjSet_add(set, Int(5));
  EXPECT_EQ(MObjSet_count(set), 2);
  EXPECT_TRUE(MObjSet_contains(set, Int(5)));
  MObj_release((MObj)set);

  // The index width follows the highest index: 255 fits a byte, 256 not.
  MObjSerializer* s = MObjSerializer_new();
  // Index 3 would fit one byte in each round; the second index alone decides the width, and the
  // pairs sit on both sides of each limit.
  for (auto [index, width] : {std::pair<uint32_t, int>{255, 1}, {256, 2}, {65535, 2}, {65536, 4}}) {
    MObjSparseArray* a = MObjSparseArray_new(0, 0);
    MObjSparseArray_set(a, 3, Int(1));
    MObjSparseArray_set(a, index, Int(2));
    MObjData* out = MObjSerializer_encode(s, (MObj)a);
    ASSERT_TRUE(out);
    EXPECT_EQ(MObjData_bytes(out)[0], MOBJ_SERIAL_TAG_CONTAINER1 + MOBJ_SERIAL_CODE_SPARSE_ARRAY);
    // The width is the third byte because the length takes a single byte here: even at width 4
    // only 12 bytes follow it.
    EXPECT_EQ(MObjData_bytes(out)[2], width) << index;
    // Tag, length, width byte, then each index at that width and its
    // integer (05, and 08 02).
    EXPECT_EQ(MObjData_length(out), 6u + 2u * (size_t)width);
    MObj back = MObjSerializer_decodeData(s, out);
    ASSERT_TRUE(back);
    EXPECT_EQ(MObjNumber_int64Value(MObjSparseArray_get((MObjSparseArray*)back, index)), 2);
    MObj_release(back);
    MObj_release((MObj)out);
    MObj_release((MObj)a);
  }
  MObj_release((MObj)s);
}

TEST_F(MObjCollectionTest, SortedCollectionKeepsEqualElementsInInsertionOrder) {
  MObjSortedCollection* sorted = MObjSortedCollection_new(nullptr, 0);
  // Equal values, told apart by identity.
  std::vector<MObj> fives;
  // Each call makes a new object, so the order among equal fives can be checked by pointer.
  for (int i = 0; i < 3; ++i) fives.push_back(Int(5));
  MObjSortedCollection_add(sorted, Int(9));
  for (MObj f : fives) MObjSortedCollection_add(sorted, f);
  MObjSortedCollection_add(sorted, Int(1));
  // Adds 110 down to 11, so each new element belongs before those the loop added earlier.
  for (int i = 0; i < 100; ++i) MObjSortedCollection_add(sorted, Int(100 - i + 10));
  EXPECT_EQ(MObjNumber_int64Value(MObjSortedCollection_first(sorted)), 1);
  MObj_send((MObj)sorted, "removeFirstObject");
  // Takes out the middle five only; a removal by value could have taken fives[0] instead.
  EXPECT_EQ(MObjSortedCollection_removeIdentical(sorted, fives[1]), 0);
  EXPECT_EQ(MObjSortedCollection_takeFirst(sorted), fives[0]);
  // takeFirst hands its reference to the caller. The pool still holds its own, so the pointer in
  // fives remains valid.
  MObj_release(fives[0]);
  EXPECT_EQ(MObjSortedCollection_takeFirst(sorted), fives[2]);
  MObj_release(fives[2]);
  int previous = 0;
  // 9 and then 11 to 110 remain; the null from the emptied collection ends the loop.
  while (MObj x = MObjSortedCollection_takeFirst(sorted)) {
    EXPECT_GE(MObjNumber_int64Value(x), previous);
    previous = (int)MObjNumber_int64Value(x);
    MObj_release(x);
  }
  MObj_release((MObj)sorted);
}

}  // namespace
