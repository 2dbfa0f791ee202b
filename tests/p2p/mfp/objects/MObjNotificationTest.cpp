// The notification centre's matching and the hash trie dictionary.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjHTDict.h"
#include "p2p/mfp/objects/MObjNotificationCenter.h"
#include "p2p/mfp/objects/MObjNumber.h"
#include "p2p/mfp/objects/MObjSLDict.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjSet.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

// Checks how a notification centre selects observers and how the hash trie dictionary and the
// hashed set deal with equal hashes. Watcher and Counter are small MObj classes defined here: the
// centre calls their methods by selector, Watcher records selector and notification name in the
// fixture's seen_, and Counter counts which method ran. Both start with an MObjBase so that they
// can be cast to MObj and back. Tests set only some fields after MObj_create and rely on the
// others starting at zero. Observations are removed before their observer is released.
struct Watcher {
  MObjBase base;
  std::vector<std::string>* seen;
  MObjNotificationCenter* removeFrom;  // removes itself when notified
};
// The notification is the first variable argument. Selector and name are joined without a
// separator, so "up:" notified of "sessionUp" records "up:sessionUp".
void* Watcher_note(MObj self, const char* selector, va_list* args) {
  auto* w = (Watcher*)self;
  auto* n = va_arg(*args, MObjNotification*);
  w->seen->push_back(std::string(selector) + MObjString_text(n->name));
  // Null name and object withdraw all of this observer's observations, here while the centre is
  // still delivering to it.
  if (w->removeFrom) MObjNotificationCenter_removeObserver(w->removeFrom, self, nullptr, nullptr);
  return nullptr;
}
// All four selectors share one function, which tells them apart by the selector it is passed. The
// null entry ends the table.
const MObjMethodEntry kWatcherMethods[] = {
    {0, "up:", Watcher_note}, {0, "equal:", Watcher_note}, {0, "same:", Watcher_note}, {0, "any:", Watcher_note},
    {0, nullptr, nullptr}};
// The instance size must be that of Watcher, not of its base, or seen and removeFrom would lie
// outside the allocated object.
MOBJ_DEFINE_CLASS(WatcherType, "Watcher", &MObjBaseType, sizeof(Watcher), MOBJ_TYPE_HEAP, nullptr, kWatcherMethods);

class MObjNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = MObjAutoreleasePool_new();
    centre_ = MObjNotificationCenter_new();
    watcher_ = (Watcher*)MObj_create(&WatcherType, 0);
    // Only a pointer is stored, because MObj_create knows nothing of C++ constructors; the vector
    // itself lives in the fixture and outlasts the watcher.
    watcher_->seen = &seen_;
  }
  void TearDown() override {
    MObj_release((MObj)watcher_);
    MObj_release((MObj)centre_);
    MObj_release((MObj)pool_);
  }
  std::vector<std::string> seen_;
  MObjAutoreleasePool* pool_ = nullptr;
  MObjNotificationCenter* centre_ = nullptr;
  Watcher* watcher_ = nullptr;
};

TEST_F(MObjNotificationTest, EqualityMatchedObjectsTakeEqualOnesIdentityMatchedOnlyThemselves) {
  MObjString* key = MObjString_newWithText("peer-a");
  MObjString* equal = MObjString_newWithText("peer-a");
  MObj w = (MObj)watcher_;
  // The last argument selects the matching: 1 accepts objects equal to key, 0 only key itself. A
  // null object or name, as in the later registrations, matches anything.
  ASSERT_EQ(MObjNotificationCenter_addObserver(centre_, w, "equal:", "sessionUp", (MObj)key, 1), 0);
  ASSERT_EQ(MObjNotificationCenter_addObserver(centre_, w, "same:", "sessionUp", (MObj)key, 0), 0);
  ASSERT_EQ(MObjNotificationCenter_addObserver(centre_, w, "up:", "sessionUp", nullptr, 0), 0);
  ASSERT_EQ(MObjNotificationCenter_addObserver(centre_, w, "any:", nullptr, nullptr, 0), 0);
  EXPECT_EQ(MObjNotificationCenter_postName(centre_, "sessionUp", (MObj)equal, nullptr, 0), 3);
  // The latest registration is called first. "same:" is absent because equal has key's text but is
  // another object.
  EXPECT_EQ(seen_, (std::vector<std::string>{"any:sessionUp", "up:sessionUp", "equal:sessionUp"}));
  seen_.clear();
  EXPECT_EQ(MObjNotificationCenter_postName(centre_, "sessionUp", (MObj)key, nullptr, 0), 4);
  // Names are compared whole: "sessionUpFail" does not reach the observers of "sessionUp", only
  // the one without a name.
  EXPECT_EQ(MObjNotificationCenter_postName(centre_, "sessionUpFail", (MObj)key, nullptr, 0), 1);
  // Removing by name and object takes only those.
  EXPECT_EQ(MObjNotificationCenter_removeObserver(centre_, w, "sessionUp", (MObj)equal), 1);
  // Only "equal:" was removed: "same:" is tied to key by identity and "up:" has no object, so both
  // still answer, along with "any:".
  EXPECT_EQ(MObjNotificationCenter_postName(centre_, "sessionUp", (MObj)key, nullptr, 0), 3);
  // Without name and object: everything of the observer.
  EXPECT_EQ(MObjNotificationCenter_removeObserver(centre_, w, nullptr, nullptr), 3);
  EXPECT_EQ(MObjNotificationCenter_postName(centre_, "sessionUp", (MObj)key, nullptr, 0), 0);
  MObj_release((MObj)key);
  MObj_release((MObj)equal);
}

TEST_F(MObjNotificationTest, AnObserverMayRemoveItselfWhileItIsCalled) {
  watcher_->removeFrom = centre_;
  MObjNotificationCenter_addObserver(centre_, (MObj)watcher_, "up:", "sessionUp", nullptr, 0);
  // The delivery counts as 1 although the observer is gone by the time it ends; the second post
  // finds nobody.
  EXPECT_EQ(MObjNotificationCenter_postName(centre_, "sessionUp", nullptr, nullptr, 0), 1);
  EXPECT_EQ(MObjNotificationCenter_postName(centre_, "sessionUp", nullptr, nullptr, 0), 0);
  EXPECT_EQ(seen_.size(), 1u);
  // The default centre is one for the process.
  EXPECT_EQ(MObjNotificationCenter_default(), MObjNotificationCenter_default());
  // A null centre is accepted, and a name without observers yields 0.
  EXPECT_EQ(MObjNotificationCenter_postName(nullptr, "nobody", nullptr, nullptr, 0), 0);
}

TEST_F(MObjNotificationTest, TheHashTrieHoldsCollisionsAndBranches) {
  MObjHTDict* d = MObjHTDict_newStandard(0);
  // 7 and 2^32 + 6 have the same 32-bit hash.
  MObj seven = MObj_autorelease((MObj)MObjInteger_new(7));
  // The shift needs a 64-bit operand, since shifting a 32-bit int by 32 is undefined.
  MObj twin = MObj_autorelease((MObj)MObjInteger64_new((1LL << 32) + 6));
  // Without equal hashes the checks on seven and twin below would pass without ever touching the
  // collision handling.
  ASSERT_EQ(MObj_hash(seven), MObj_hash(twin));
  MObjHTDict_set(d, seven, MObj_True);
  MObjHTDict_set(d, twin, MObj_False);
  for (int i = 0; i < 3000; ++i) {
    MObjString* k = MObjString_newWithFormat("k%d", i);
    MObjHTDict_set(d, (MObj)k, MObj_autorelease((MObj)MObjInteger_new(i)));
    MObj_release((MObj)k);
  }
  // 3000 string keys plus the two colliding integers.
  EXPECT_EQ(MObjHTDict_count(d), 3002);
  EXPECT_EQ(MObjHTDict_get(d, seven), MObj_True);
  EXPECT_EQ(MObjHTDict_get(d, twin), MObj_False);
  MObjLocalString probe;
  EXPECT_EQ(MObjNumber_int64Value((MObj)MObjHTDict_get(d, (MObj)MObjLocalString_init(&probe, "k2999"))), 2999);
  char* text = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  MObjHTDict_debugPrint(d, out);
  // The stream must be closed before text and length are read, as they are only brought up to date
  // by a flush or close. The buffer then belongs to the test, hence the free.
  fclose(out);
  std::string printed(text, length);
  free(text);
  EXPECT_NE(printed.find("MObjHTDict_debugPrint dictionary at"), std::string::npos);
  EXPECT_NE(printed.find("leaf array at"), std::string::npos);
  EXPECT_NE(printed.find("branch array at"), std::string::npos);
  EXPECT_EQ(printed.find("error"), std::string::npos);
  // Removing one of two keys with the same hash must leave the other one in place.
  EXPECT_EQ(MObjHTDict_remove(d, twin), 0);
  EXPECT_EQ(MObjHTDict_get(d, twin), nullptr);
  EXPECT_EQ(MObjHTDict_get(d, seven), MObj_True);
  // Serialised as a dictionary, read back as a skip list.
  MObjSerializer* s = MObjSerializer_new();
  MObjData* encoded = MObjSerializer_encode(s, (MObj)d);
  ASSERT_TRUE(encoded);
  MObj back = MObjSerializer_decodeData(s, encoded);
  // The type has to be checked before the cast below, because the decoded object is not an
  // MObjHTDict. Its count is 3002 less the removed twin.
  ASSERT_TRUE(MObj_isKindOf(back, &MObjSLDictType));
  EXPECT_EQ(MObjSLDict_count((MObjSLDict*)back), 3001);
  MObj_release(back);
  MObj_release((MObj)encoded);
  MObj_release((MObj)s);
  MObj_release((MObj)d);

  MObjSet* hashed = MObjSet_new(0, MOBJ_NO_RELEASE);
  // With this flag the set is of the hashed kind, which the checks below depend on.
  ASSERT_TRUE(hashed && hashed->hashed);
  MObjSet_add(hashed, seven);
  MObjSet_add(hashed, twin);
  MObjSet_add(hashed, seven);
  // Three additions give two elements: the repeated seven is dropped, while twin stays separate
  // despite its equal hash.
  EXPECT_EQ(MObjSet_count(hashed), 2);
  EXPECT_EQ(MObjSet_remove(hashed, seven), 0);
  EXPECT_FALSE(MObjSet_contains(hashed, seven));
  MObj_release((MObj)hashed);
}

// Two methods that tell which one ran.
struct Counter {
  MObjBase base;
  int first;
  int second;
};
void* Counter_first(MObj self, const char*, va_list*) {
  ++((Counter*)self)->first;
  return nullptr;
}
void* Counter_second(MObj self, const char*, va_list*) {
  ++((Counter*)self)->second;
  return nullptr;
}
const MObjMethodEntry kCounterMethods[] = {
    {0, "countFirst:", Counter_first}, {0, "countSecond:", Counter_second}, {0, nullptr, nullptr}};
MOBJ_DEFINE_CLASS(CounterType, "Counter", &MObjBaseType, sizeof(Counter), MOBJ_TYPE_HEAP, nullptr, kCounterMethods);

TEST_F(MObjNotificationTest, ARemovedObservationsSelectorNeverNamesAnotherMethod) {
  // The method cache keys on selector addresses: a selector copy freed with
  // its observation must not come back as another selector's address.
  auto* counter = (Counter*)MObj_create(&CounterType, 0);
  for (int round = 0; round < 50; ++round) {
    const char* selector = round % 2 ? "countSecond:" : "countFirst:";
    std::string copy(selector);  // the caller's string is transient
    // Each round registers a fresh selector string and the removal below ends its observation, so
    // a later copy may land at an address used before for the other selector.
    ASSERT_EQ(MObjNotificationCenter_addObserver(centre_, (MObj)counter, copy.c_str(), "tick", nullptr, 0), 0);
    // The result only says that one observer was called, not which method ran; that shows in the
    // two counters.
    EXPECT_EQ(MObjNotificationCenter_postName(centre_, "tick", nullptr, nullptr, 0), 1);
    EXPECT_EQ(MObjNotificationCenter_removeObserver(centre_, (MObj)counter, nullptr, nullptr), 1);
  }
  // Even rounds 0 to 48 use "countFirst:" and odd rounds 1 to 49 "countSecond:". A stale cache
  // entry would shift calls from one counter to the other.
  EXPECT_EQ(counter->first, 25);
  EXPECT_EQ(counter->second, 25);
  MObj_release((MObj)counter);
}

}  // namespace
