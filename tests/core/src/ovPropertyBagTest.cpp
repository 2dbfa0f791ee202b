// The mutable property bag, its key enumerator and the typed property
// setter and getter with their value twins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "BagsTestSupport.h"
#include "core/src/ovMutablePropertyBag.h"
#include "nsIArray.h"
#include "nsIMutableArray.h"
#include "nsISimpleEnumerator.h"
#include "nsIUTF8StringEnumerator.h"
#include "ovIBinaryStorage.h"
#include "ovIDateTime.h"
#include "ovIMutablePropertyBag.h"
#include "ovIPropertyBagListener.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIPropertyValueGetter.h"
#include "ovIPropertyValueSetter.h"

using namespace bagstest;

namespace {

// Collects the names in the order the bag enumerates them. This only reads, so unlike a call to
// GetValueCount it can be used to check that a property was not created.
std::vector<std::string> Names(ovIPropertyBag* aBag) {
  std::vector<std::string> names;
  nsCOMPtr<nsIUTF8StringEnumerator> keys;
  EXPECT_EQ(aBag->GetKeyEnumerator(getter_AddRefs(keys)), NS_OK);
  PRBool more = PR_FALSE;
  // EXPECT does not stop the function, so the loop tests keys itself before calling through it.
  while (keys && NS_SUCCEEDED(keys->HasMore(&more)) && more) {
    nsCString name;
    EXPECT_EQ(keys->GetNext(name), NS_OK);
    names.push_back(name.Storage());
  }
  return names;
}

std::string TextOf(nsIVariant* aValue) {
  nsCString text;
  if (!aValue || NS_FAILED(aValue->GetAsAUTF8String(text))) return "<none>";
  return text.Storage();
}

// Records each notification as "tag:what:name[=value]"; runs mHook after.
class RecordingListener final : public ovIPropertyBagListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROPERTYBAGLISTENER
  RecordingListener(std::string aTag, std::vector<std::string>* aLog) : mTag(std::move(aTag)), mLog(aLog) {}
  // Left empty by most tests; Record tests it before the call, since calling an empty
  // std::function throws.
  std::function<void(ovIMutablePropertyBag*, const std::string&)> mHook;

 private:
  // Private, so that the object can go only through its reference count and not by a delete or as
  // a local variable.
  ~RecordingListener() = default;
  // The entry is written before the hook runs. When the hook changes the bag, the notifications
  // this causes therefore follow the entry that set them off.
  void Record(ovIMutablePropertyBag* aBag, const std::string& aWhat, const nsACString& aName, nsIVariant* aValue) {
    std::string entry = mTag + ":" + aWhat + ":" + aName.Storage();
    // A deletion passes null here and so has no "=" part, which keeps it apart from a value whose
    // text is empty.
    if (aValue) entry += "=" + TextOf(aValue);
    mLog->push_back(entry);
    if (mHook) mHook(aBag, aWhat);
  }
  std::string mTag;
  // Not owned. The vector belongs to the test and has to be alive at every notification.
  std::vector<std::string>* mLog;
};
NS_IMPL_ISUPPORTS(RecordingListener, ovIPropertyBagListener)

NS_IMETHODIMP RecordingListener::OnPropertySet(ovIMutablePropertyBag* aBag, const nsACString& aName, nsIVariant* aValue) {
  Record(aBag, "set", aName, aValue);
  return NS_OK;
}
NS_IMETHODIMP RecordingListener::OnPropertyDeleted(ovIMutablePropertyBag* aBag, const nsACString& aName) {
  Record(aBag, "deleted", aName, nullptr);
  return NS_OK;
}
NS_IMETHODIMP RecordingListener::OnValueAppended(ovIMutablePropertyBag* aBag, const nsACString& aName, nsIVariant* aValue) {
  Record(aBag, "appended", aName, aValue);
  return NS_OK;
}
NS_IMETHODIMP RecordingListener::OnValueRemoved(ovIMutablePropertyBag* aBag, const nsACString& aName, nsIVariant* aValue) {
  // RemoveValue still has to return NS_OK after this failure, and the listeners registered later
  // still have to be told; ListenersInOrderWithWhatTheyAreTold checks both.
  Record(aBag, "removed", aName, aValue);
  // An answer the bag must ignore.
  return NS_ERROR_FAILURE;
}

// GoogleTest builds a new fixture object for each test, so each test starts with an empty bag of
// its own.
class PropertyBagTest : public ::testing::Test {
 protected:
  nsCOMPtr<ovIMutablePropertyBag> mBag = Create<ovIMutablePropertyBag>(OV_MUTABLEPROPERTYBAG_CONTRACTID);
};

TEST_F(PropertyBagTest, OrderFollowsTheLastSet) {
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_EQ(mBag->SetProperty(nsCString(name), TextVariant(name)), NS_OK);
  }
  EXPECT_EQ(Names(mBag), (std::vector<std::string>{"a", "b", "c"}));
  // Setting an existing name moves it to the end instead of keeping its place: a, b, c becomes b,
  // c, a.
  ASSERT_EQ(mBag->SetProperty(nsCString("a"), TextVariant("again")), NS_OK);
  EXPECT_EQ(Names(mBag), (std::vector<std::string>{"b", "c", "a"}));
  ASSERT_EQ(mBag->DeleteProperty(nsCString("b")), NS_OK);
  EXPECT_EQ(Names(mBag), (std::vector<std::string>{"c", "a"}));
  // A value operation creates the property at that moment.
  PRUint32 count = 9;
  // Asking for the count of an absent name succeeds with 0 and leaves an empty list behind, so "d"
  // is in the names afterwards. Callers cannot use this call as a harmless test for existence.
  ASSERT_EQ(mBag->GetValueCount(nsCString("d"), &count), NS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Names(mBag), (std::vector<std::string>{"c", "a", "d"}));
  nsCOMPtr<nsIVariant> value;
  ASSERT_EQ(mBag->GetProperty(nsCString("a"), getter_AddRefs(value)), NS_OK);
  EXPECT_EQ(TextOf(value), "again");
  // Names are bytes: case matters and a zero byte is part of the name.
  ASSERT_EQ(mBag->SetProperty(nsCString("A"), Int32Variant(1)), NS_OK);
  // The explicit length 3 carries the zero byte into the name. Built from the bare literal, the
  // string would end at that byte and set "a" again, and the count below would be 4 instead of 5.
  ASSERT_EQ(mBag->SetProperty(nsCString(std::string("a\0x", 3)), Int32Variant(2)), NS_OK);
  EXPECT_EQ(Names(mBag).size(), 5u);
}

// Names a peer can choose so that a rotate-and-xor string hash gives them
// all one value: the same byte at two places 8 apart cancels out (eight
// 4-bit rotations make a whole 32-bit turn). 26 bytes each.
std::vector<std::string> CollidingNames(size_t aCount) {
  std::vector<std::string> names;
  for (size_t n = 0; names.size() < aCount; ++n) {
    // Ten bytes of prefix and sixteen of filler: places 10 to 17 and 18 to 25 are the two halves
    // that have to stay equal. Changing the length of the prefix means changing the indexes below
    // as well.
    std::string name = "peer-name-" + std::string(16, 'x');
    size_t digits = n;
    // Writes n in base 4, lowest digit first, as the letters a to d, the same letter into both
    // halves. For n = 6 the digits are 2, 1, 0 and so on, which gives "cbaaaaa". Seven digits make
    // 4^7 = 16384 different names; a larger aCount would bring repeats.
    for (int i = 0; i < 7; ++i, digits /= 4) name[10 + i] = name[18 + i] = char('a' + digits % 4);
    names.push_back(name);
  }
  return names;
}

// With a linear hash these take seconds (every insert walks one bucket:
// 15 s in the sanitizer build); with a keyed hash the bag's own work is all
// that is left (under 200 ms there). The bound is generous.
TEST_F(PropertyBagTest, CraftedCollidingNamesInsertFastAndKeepTheirOrder) {
  // Must stay within the 16384 names that CollidingNames can tell apart, as a repeated name would
  // move to the end and upset the order check.
  constexpr size_t kNames = 8192;
  std::vector<std::string> names = CollidingNames(kNames);
  // The two shifts together turn h left by four bits, and then the next byte is mixed in. After
  // eight more bytes an earlier byte is back in its old place, where its twin cancels it.
  auto plainHash = [](const std::string& aName) {
    PRUint32 h = 0;
    for (unsigned char c : aName) h = (h >> 28) ^ (h << 4) ^ c;
    return h;
  };
  // Checks the premise first: if the names did not collide under the plain hash, the time measured
  // below would say nothing.
  for (const std::string& name : names) ASSERT_EQ(plainHash(name), plainHash(names[0]));
  nsCOMPtr<nsIVariant> value = Int32Variant(1);
  // The steady clock is not moved by changes of the system time, so the difference is a true
  // duration.
  auto begin = std::chrono::steady_clock::now();
  for (const std::string& name : names) ASSERT_EQ(mBag->SetProperty(nsCString(name.c_str()), value), NS_OK);
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  // Speed must not cost the order: 8192 different names have to come back just as they were put
  // in.
  EXPECT_EQ(Names(mBag), names);
  nsCOMPtr<nsIVariant> found;
  EXPECT_EQ(mBag->GetProperty(nsCString(names[kNames / 2].c_str()), getter_AddRefs(found)), NS_OK);
}

TEST_F(PropertyBagTest, KeyEnumeratorIsASnapshot) {
  ASSERT_EQ(mBag->SetProperty(nsCString("one"), Int32Variant(1)), NS_OK);
  nsCOMPtr<nsIUTF8StringEnumerator> keys;
  ASSERT_EQ(mBag->GetKeyEnumerator(getter_AddRefs(keys)), NS_OK);
  ASSERT_EQ(mBag->SetProperty(nsCString("two"), Int32Variant(2)), NS_OK);
  // The bag now holds "two" alone, while the enumerator made before still has to give "one" and
  // nothing else. A caller may therefore change the bag while walking its names.
  ASSERT_EQ(mBag->DeleteProperty(nsCString("one")), NS_OK);
  nsCString name;
  ASSERT_EQ(keys->GetNext(name), NS_OK);
  EXPECT_EQ(name.Storage(), "one");
  PRBool more = PR_TRUE;
  EXPECT_EQ(keys->HasMore(&more), NS_OK);
  EXPECT_FALSE(more);
  // Going on past the end is answered with an error and not with an empty name.
  EXPECT_EQ(keys->GetNext(name), NS_ERROR_FAILURE);
}

TEST_F(PropertyBagTest, AbsentNamesAndRefusals) {
  nsCOMPtr<nsIVariant> value = Int32Variant(3);
  // Starts out non-null, so the null found after the failed lookup is a change and not just the
  // starting state.
  nsCOMPtr<nsIVariant> out = value;
  EXPECT_EQ(mBag->GetProperty(nsCString("none"), getter_AddRefs(out)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(out);
  // Starts as true for the same purpose: an absent name has to answer NS_OK and write false, which
  // is not the error that GetProperty gives for it.
  PRBool equal = PR_TRUE;
  EXPECT_EQ(mBag->PropertyEquals(nsCString("none"), value, &equal), NS_OK);
  EXPECT_FALSE(equal);
  // Deleting an absent name counts as success, so callers need not ask first.
  EXPECT_EQ(mBag->DeleteProperty(nsCString("none")), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> enumerator;
  EXPECT_EQ(mBag->GetEnumerator(getter_AddRefs(enumerator)), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(mBag->CopyFrom(nullptr), NS_ERROR_INVALID_ARG);

  // Value operations on a single-valued property fail.
  ASSERT_EQ(mBag->SetProperty(nsCString("single"), value), NS_OK);
  PRUint32 count = 0;
  // The name exists but holds a plain value, so it is not turned into a list. That is different
  // from an absent name, for which the same call makes one.
  EXPECT_TRUE(NS_FAILED(mBag->GetValueCount(nsCString("single"), &count)));
  EXPECT_TRUE(NS_FAILED(mBag->AppendValue(nsCString("single"), value)));
  nsCOMPtr<nsIVariant> stored;
  ASSERT_EQ(mBag->GetProperty(nsCString("single"), getter_AddRefs(stored)), NS_OK);
  // Compares pointers, which also rules out that the value was replaced by an equal one.
  EXPECT_EQ(stored.get(), value.get()) << "a failed append leaves the property alone";
}

TEST_F(PropertyBagTest, PropertyEqualsComparesValues) {
  ASSERT_EQ(mBag->SetProperty(nsCString("n"), Int32Variant(7)), NS_OK);
  ASSERT_EQ(mBag->SetProperty(nsCString("t"), TextVariant("seven")), NS_OK);
  const struct {
    const char* name;
    nsCOMPtr<nsIVariant> value;
    // A difference in value is NS_OK with false, but a difference in kind is an error: the number
    // 7 against the text "7" gives NS_ERROR_INVALID_ARG.
    nsresult rv;
    bool equal;
  } cases[] = {
      {"n", Int32Variant(7), NS_OK, true},
      {"n", Int32Variant(8), NS_OK, false},
      {"t", TextVariant("seven"), NS_OK, true},
      {"t", TextVariant("Seven"), NS_OK, false},
      {"n", TextVariant("7"), NS_ERROR_INVALID_ARG, false},
  };
  for (const auto& c : cases) {
    PRBool equal = PR_FALSE;
    EXPECT_EQ(mBag->PropertyEquals(nsCString(c.name), c.value, &equal), c.rv) << c.name << " " << TextOf(c.value);
    // The out value is compared just for successful calls; for the refused comparison nothing is
    // demanded of it.
    if (c.rv == NS_OK) {
      EXPECT_EQ(bool(equal), c.equal) << c.name << " " << TextOf(c.value);
    }
  }
}

TEST_F(PropertyBagTest, MultiValuedProperties) {
  nsCString name("tags");
  for (const char* tag : {"red", "green", "red", "blue"}) {
    // The first call makes the list, the later ones extend it. Equal values are kept, so "red" is
    // in it twice and the count is 4.
    ASSERT_EQ(mBag->AppendValue(name, TextVariant(tag)), NS_OK);
  }
  PRUint32 count = 0;
  ASSERT_EQ(mBag->GetValueCount(name, &count), NS_OK);
  EXPECT_EQ(count, 4u);
  nsCOMPtr<nsIVariant> value;
  ASSERT_EQ(mBag->GetValueAt(name, 3, getter_AddRefs(value)), NS_OK);
  EXPECT_EQ(TextOf(value), "blue");
  // Valid indexes run from 0 to count - 1, so with four values index 4 is already outside.
  EXPECT_EQ(mBag->GetValueAt(name, 4, getter_AddRefs(value)), NS_ERROR_NOT_AVAILABLE);

  PRBool has = PR_FALSE;
  EXPECT_EQ(mBag->HasValue(name, TextVariant("green"), &has), NS_OK);
  EXPECT_TRUE(has);
  // A value that is not there is a normal answer, NS_OK with false. RemoveValue treats the same
  // case as an error.
  EXPECT_EQ(mBag->HasValue(name, TextVariant("pink"), &has), NS_OK);
  EXPECT_FALSE(has);
  // A value that cannot be compared with the elements is not found.
  EXPECT_EQ(mBag->HasValue(name, Int32Variant(1), &has), NS_OK);
  EXPECT_FALSE(has);

  // The first equal value goes.
  ASSERT_EQ(mBag->RemoveValue(name, TextVariant("red")), NS_OK);
  // Unlike DeleteProperty with an absent name, removing an absent value is reported.
  EXPECT_EQ(mBag->RemoveValue(name, TextVariant("pink")), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIArray> array;
  ASSERT_EQ(mBag->GetValueArray(name, getter_AddRefs(array)), NS_OK);
  std::vector<std::string> left;
  nsCOMPtr<nsISimpleEnumerator> values;
  ASSERT_EQ(mBag->GetValueEnumerator(name, getter_AddRefs(values)), NS_OK);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(values->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    ASSERT_EQ(values->GetNext(getter_AddRefs(element)), NS_OK);
    // The enumerator hands out plain nsISupports, so each element has to be asked for its variant
    // interface before it can be read.
    nsCOMPtr<nsIVariant> variant = do_QueryInterface(element);
    left.push_back(TextOf(variant));
  }
  // The order tells which "red" went: without the first one the list is green, red, blue; without
  // the second it would be red, green, blue.
  EXPECT_EQ(left, (std::vector<std::string>{"green", "red", "blue"}));
  PRUint32 length = 0;
  ASSERT_EQ(array->GetLength(&length), NS_OK);
  EXPECT_EQ(length, 3u) << "the array handed out is the property's own";
}

// The values of a name, as text, in order.
std::vector<std::string> ValuesOf(ovIMutablePropertyBag* aBag, const char* aName) {
  std::vector<std::string> values;
  PRUint32 count = 0;
  // A single-valued property makes the count fail and gives "<no list>". An absent name does not
  // fail: the call creates an empty list for it, so callers that care about the names must look at
  // them first.
  if (NS_FAILED(aBag->GetValueCount(nsCString(aName), &count))) return {"<no list>"};
  for (PRUint32 i = 0; i < count; ++i) {
    nsCOMPtr<nsIVariant> value;
    EXPECT_EQ(aBag->GetValueAt(nsCString(aName), i, getter_AddRefs(value)), NS_OK);
    values.push_back(TextOf(value));
  }
  return values;
}

// AppendValues against AppendValue of each value in turn, on two bags
// with the same history: same values, same names, same notifications.
TEST_F(PropertyBagTest, AppendValuesAddsAsAppendValueOfEachInTurn) {
  // before is appended singly to both bags, and batch goes to one bag in a single call and to the
  // other value by value. The empty batches matter because a bulk call could easily create an
  // empty list that single calls would not.
  struct Case {
    const char* why;
    std::vector<std::string> before;  // appended to "m" first
    std::vector<std::string> batch;
    bool listening;
  } cases[] = {
      {"a new list, heard", {}, {"a", "b", "c"}, true},
      {"a new list, unheard", {}, {"a", "b", "a"}, false},
      {"after values already there", {"x", "y"}, {"a", "b"}, true},
      {"one value", {"x"}, {"z"}, true},
      {"no values make no list", {}, {}, true},
      {"no values leave a list as it was", {"x"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Held as the concrete class, through which AppendValues is called; the other bag is used
    // through its interface.
    nsRefPtr<ovMutablePropertyBag> batched = new ovMutablePropertyBag();
    nsCOMPtr<ovIMutablePropertyBag> each = Create<ovIMutablePropertyBag>(OV_MUTABLEPROPERTYBAG_CONTRACTID);
    // Two logs but one tag for both listeners, so the logs can be compared as they are.
    std::vector<std::string> batchedLog, eachLog;
    nsCOMPtr<ovIPropertyBagListener> batchedEar = new RecordingListener("l", &batchedLog);
    nsCOMPtr<ovIPropertyBagListener> eachEar = new RecordingListener("l", &eachLog);
    if (c.listening) {
      ASSERT_EQ(batched->AddListener(batchedEar), NS_OK);
      ASSERT_EQ(each->AddListener(eachEar), NS_OK);
    }
    for (const std::string& value : c.before) {
      ASSERT_EQ(batched->AppendValue(nsCString("m"), TextVariant(value)), NS_OK);
      ASSERT_EQ(each->AppendValue(nsCString("m"), TextVariant(value)), NS_OK);
    }
    std::vector<nsCOMPtr<nsIVariant>> values;
    for (const std::string& value : c.batch) {
      // Each bag gets variant objects of its own here, so the comparison below goes by text and
      // not by pointer.
      values.push_back(TextVariant(value));
      ASSERT_EQ(each->AppendValue(nsCString("m"), TextVariant(value)), NS_OK);
    }
    ASSERT_EQ(batched->AppendValues(nsCString("m"), values), NS_OK);
    // Has to come before ValuesOf, whose count query would itself create "m" in a bag that lacks
    // it and so hide a difference.
    EXPECT_EQ(Names(batched), Names(each));
    EXPECT_EQ(batchedLog, eachLog);
    // With nothing before and nothing in the batch, neither bag has the name, and asking for its
    // values would create it.
    if (!Names(each).empty()) {
      EXPECT_EQ(ValuesOf(batched, "m"), ValuesOf(each, "m"));
    }
  }
}

TEST_F(PropertyBagTest, AppendValuesWithANullValueAppendsNone) {
  nsRefPtr<ovMutablePropertyBag> bag = new ovMutablePropertyBag();
  ASSERT_EQ(bag->AppendValue(nsCString("m"), TextVariant("x")), NS_OK);
  // The null stands in the middle, so "a" has already been passed when it is met. That "x" alone
  // is left shows that the batch is checked as a whole before anything is appended.
  std::vector<nsCOMPtr<nsIVariant>> values{TextVariant("a"), nullptr, TextVariant("b")};
  EXPECT_EQ(bag->AppendValues(nsCString("m"), values), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(ValuesOf(bag, "m"), (std::vector<std::string>{"x"}));
}

TEST_F(PropertyBagTest, CopyFromSharesValuesAndNotifies) {
  nsCOMPtr<ovIMutablePropertyBag> source = Create<ovIMutablePropertyBag>(OV_MUTABLEPROPERTYBAG_CONTRACTID);
  ASSERT_EQ(source->SetProperty(nsCString("x"), Int32Variant(1)), NS_OK);
  ASSERT_EQ(source->AppendValue(nsCString("list"), TextVariant("v")), NS_OK);
  ASSERT_EQ(source->SetProperty(nsCString("y"), Int32Variant(2)), NS_OK);
  // "y" is in both bags. The copy sets it again, so it takes the source's value and moves behind
  // "mine", which gives mine, x, list, y.
  ASSERT_EQ(mBag->SetProperty(nsCString("y"), Int32Variant(0)), NS_OK);
  ASSERT_EQ(mBag->SetProperty(nsCString("mine"), Int32Variant(5)), NS_OK);
  std::vector<std::string> log;
  nsCOMPtr<ovIPropertyBagListener> listener = new RecordingListener("L", &log);
  // Registered after the bag got its own properties, so the log holds nothing but what the copy
  // causes: one entry for each of the three names.
  ASSERT_EQ(mBag->AddListener(listener), NS_OK);

  ASSERT_EQ(mBag->CopyFrom(source), NS_OK);
  EXPECT_EQ(Names(mBag), (std::vector<std::string>{"mine", "x", "list", "y"}));
  EXPECT_EQ(log.size(), 3u);
  nsCOMPtr<nsIVariant> mine, theirs;
  ASSERT_EQ(mBag->GetProperty(nsCString("list"), getter_AddRefs(mine)), NS_OK);
  ASSERT_EQ(source->GetProperty(nsCString("list"), getter_AddRefs(theirs)), NS_OK);
  // The same variant object and not an equal one: copying a bag does not copy its values.
  EXPECT_EQ(mine.get(), theirs.get());
  // Shared array: a value appended through one bag shows in the other.
  ASSERT_EQ(mBag->AppendValue(nsCString("list"), TextVariant("w")), NS_OK);
  PRUint32 count = 0;
  ASSERT_EQ(source->GetValueCount(nsCString("list"), &count), NS_OK);
  EXPECT_EQ(count, 2u);

  ASSERT_EQ(mBag->Clear(), NS_OK);
  EXPECT_TRUE(Names(mBag).empty());
  // Three sets from the copy and one append make 4. The append found the list in place and so sent
  // no "set" of its own.
  EXPECT_EQ(log.size(), 4u) << "Clear tells nobody; the append above did";
}

// The direct copy between two bags of this kind ends exactly as CopyFrom
// does: names, their order, the values (shared) and what listeners hear.
// Another kind of bag: only its names and values reach a copy, one by one.
class ForeignBag final : public ovIPropertyBag {
 public:
  // Though it wraps one of our bags, the object itself is of another class, so a copy from it has
  // to go through the key enumerator and GetProperty. The methods only hand on to the inner bag.
  NS_DECL_ISUPPORTS
  explicit ForeignBag(ovIPropertyBag* aInner) : mInner(aInner) {}
  NS_IMETHOD GetEnumerator(nsISimpleEnumerator** aResult) override { return mInner->GetEnumerator(aResult); }
  NS_IMETHOD GetKeyEnumerator(nsIUTF8StringEnumerator** aResult) override { return mInner->GetKeyEnumerator(aResult); }
  NS_IMETHOD GetProperty(const nsACString& aName, nsIVariant** aResult) override {
    return mInner->GetProperty(aName, aResult);
  }
  NS_IMETHOD PropertyEquals(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) override {
    return mInner->PropertyEquals(aName, aValue, aResult);
  }
  NS_IMETHOD GetValueAt(const nsACString& aName, PRUint32 aIndex, nsIVariant** aResult) override {
    return mInner->GetValueAt(aName, aIndex, aResult);
  }
  // Handing this on is not a pure read: for an absent name the inner bag makes the list.
  NS_IMETHOD GetValueCount(const nsACString& aName, PRUint32* aResult) override {
    return mInner->GetValueCount(aName, aResult);
  }
  NS_IMETHOD GetValueEnumerator(const nsACString& aName, nsISimpleEnumerator** aResult) override {
    return mInner->GetValueEnumerator(aName, aResult);
  }
  NS_IMETHOD GetValueArray(const nsACString& aName, nsIArray** aResult) override {
    return mInner->GetValueArray(aName, aResult);
  }
  NS_IMETHOD HasValue(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) override {
    return mInner->HasValue(aName, aValue, aResult);
  }
  NS_IMETHOD GetGetter(ovIPropertyGetter** aResult) override { return mInner->GetGetter(aResult); }

 private:
  ~ForeignBag() = default;
  // An owning reference, so the wrapped bag lives at least as long as the wrapper.
  nsCOMPtr<ovIPropertyBag> mInner;
};
NS_IMPL_ISUPPORTS(ForeignBag, ovIPropertyBag)

TEST_F(PropertyBagTest, CopyFromBagEndsAsCopyFrom) {
  // Both target bags get the same history, then one is filled name by name and the other by the
  // direct copy, and whatever differs afterwards is a mistake in one of the two ways.
  struct Case {
    const char* name;
    std::vector<std::string> source;  // set in order; "-name" deletes it
    std::vector<std::string> target;  // the target's own names first
    bool listener;
  };
  // Traced for two rows. Source x, y into target y, mine ends as mine, x, y, because the copied
  // names move behind the target's own. In the source with removals, n3 and n7 are deleted and
  // then n3 and n0 set, so its order is n1, n2, n4, n5, n6, n8, n9, n10, n3, n0.
  const Case cases[] = {
      {"into an empty bag", {"x", "y", "z"}, {}, false},
      {"from an empty bag", {}, {"mine"}, false},
      {"both empty", {}, {}, false},
      {"names of its own stay first", {"x", "y"}, {"y", "mine"}, false},
      {"a listener hears every set", {"x", "y"}, {}, true},
      {"listener and own names", {"a", "b", "c"}, {"b", "own"}, true},
      {"indexed source with removals",
       {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "n10", "-n3", "-n7", "n3", "n0"}, {}, false},
      {"indexed into indexed", {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"},
       {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "n4"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsRefPtr<ovMutablePropertyBag> source = new ovMutablePropertyBag();
    // Grows with each set, so a name set twice ends with a value of its own: in the row with
    // removals n0 is first 1 and at last 13. A copy that took an outdated entry would show.
    int n = 0;
    for (const std::string& entry : c.source) {
      // The minus sign is a command here, so no property in these rows may have a name that begins
      // with one.
      if (entry[0] == '-') {
        ASSERT_EQ(source->DeleteProperty(nsCString(entry.substr(1))), NS_OK);
      } else {
        ASSERT_EQ(source->SetProperty(nsCString(entry), Int32Variant(++n)), NS_OK);
      }
    }
    nsRefPtr<ovMutablePropertyBag> generic = new ovMutablePropertyBag();
    nsRefPtr<ovMutablePropertyBag> direct = new ovMutablePropertyBag();
    std::vector<std::string> genericLog, directLog;
    for (const std::string& name : c.target) {
      // Text, where the source has numbers, and different for each name, so an own value cannot be
      // taken for a copied one.
      ASSERT_EQ(generic->SetProperty(nsCString(name), TextVariant("own " + name)), NS_OK);
      ASSERT_EQ(direct->SetProperty(nsCString(name), TextVariant("own " + name)), NS_OK);
    }
    // Added after the target's own names are set; otherwise the logs would begin with those sets
    // instead of holding the copy alone.
    if (c.listener) {
      ASSERT_EQ(generic->AddListener(new RecordingListener("L", &genericLog)), NS_OK);
      ASSERT_EQ(direct->AddListener(new RecordingListener("L", &directLog)), NS_OK);
    }
    // The name-by-name copy, which CopyFrom of one of ours no longer takes.
    nsCOMPtr<ovIPropertyBag> foreign = new ForeignBag(source);
    ASSERT_EQ(generic->CopyFrom(foreign), NS_OK);
    ASSERT_EQ(direct->CopyFromBag(*source), NS_OK);

    std::vector<std::string> names = Names(generic);
    EXPECT_EQ(Names(direct), names);
    for (const std::string& name : names) {
      nsCOMPtr<nsIVariant> expected, got;
      ASSERT_EQ(generic->GetProperty(nsCString(name), getter_AddRefs(expected)), NS_OK);
      ASSERT_EQ(direct->GetProperty(nsCString(name), getter_AddRefs(got)), NS_OK);
      nsCOMPtr<nsIVariant> theirs;
      // Whether the source knows the name decides what is expected. A copied value has to be the
      // very object of the source in both targets. An own value was made separately for each
      // target, so just the texts can agree.
      if (NS_SUCCEEDED(source->GetProperty(nsCString(name), getter_AddRefs(theirs)))) {
        EXPECT_EQ(got.get(), theirs.get()) << name << ": the source's value, shared";
        EXPECT_EQ(expected.get(), theirs.get()) << name;
      } else {
        EXPECT_EQ(TextOf(got), TextOf(expected)) << name << ": the target's own";
      }
    }
    EXPECT_EQ(directLog, genericLog);
    // Two empty logs are equal too, so this makes sure that the listeners heard something whenever
    // there was something to copy.
    if (c.listener && !Names(source).empty()) {
      EXPECT_FALSE(directLog.empty());
    }

    // The copy is a bag of its own: changing it leaves the source alone.
    std::vector<std::string> before = Names(source);
    // Adds one name and deletes one that came from the source. If the two bags shared their table
    // and not just the values, the source's names would change as well.
    ASSERT_EQ(direct->SetProperty(nsCString("later"), Int32Variant(0)), NS_OK);
    if (!before.empty()) {
      ASSERT_EQ(direct->DeleteProperty(nsCString(before.front())), NS_OK);
    }
    EXPECT_EQ(Names(source), before);
  }
  // A bag copied into itself stays as it was.
  nsRefPtr<ovMutablePropertyBag> self = new ovMutablePropertyBag();
  ASSERT_EQ(self->SetProperty(nsCString("a"), Int32Variant(1)), NS_OK);
  ASSERT_EQ(self->SetProperty(nsCString("b"), Int32Variant(2)), NS_OK);
  ASSERT_EQ(self->CopyFromBag(*self), NS_OK);
  EXPECT_EQ(Names(self), (std::vector<std::string>{"a", "b"}));
}

TEST_F(PropertyBagTest, ListenersInOrderWithWhatTheyAreTold) {
  std::vector<std::string> log;
  nsCOMPtr<ovIPropertyBagListener> first = new RecordingListener("1", &log);
  nsCOMPtr<ovIPropertyBagListener> second = new RecordingListener("2", &log);
  ASSERT_EQ(mBag->AddListener(first), NS_OK);
  ASSERT_EQ(mBag->AddListener(second), NS_OK);
  // The same listener a second time is accepted and makes an entry of its own, so every change is
  // told in the order 1, 2, 1.
  ASSERT_EQ(mBag->AddListener(first), NS_OK);

  ASSERT_EQ(mBag->SetProperty(nsCString("p"), Int32Variant(4)), NS_OK);
  // "m" is absent, so two rounds of notifications follow: "set" for the new array property, which
  // has no text form, and then "appended" for the value.
  ASSERT_EQ(mBag->AppendValue(nsCString("m"), TextVariant("x")), NS_OK);
  ASSERT_EQ(mBag->RemoveValue(nsCString("m"), TextVariant("x")), NS_OK);
  // The name was never set, yet the listeners are told of the deletion. A listener therefore
  // cannot conclude that the property existed.
  ASSERT_EQ(mBag->DeleteProperty(nsCString("gone")), NS_OK);
  EXPECT_EQ(log, (std::vector<std::string>{"1:set:p=4", "2:set:p=4", "1:set:p=4",
                                           // the array property made for the first value
                                           "1:set:m=<none>", "2:set:m=<none>", "1:set:m=<none>",
                                           "1:appended:m=x", "2:appended:m=x", "1:appended:m=x",
                                           "1:removed:m=x", "2:removed:m=x", "1:removed:m=x",
                                           "1:deleted:gone", "2:deleted:gone", "1:deleted:gone"}));

  log.clear();
  ASSERT_EQ(mBag->RemoveListener(first), NS_OK);
  ASSERT_EQ(mBag->SetProperty(nsCString("q"), Int32Variant(1)), NS_OK);
  // One removal takes one entry, and it is the earliest: 1, 2, 1 becomes 2, 1. Had the last entry
  // gone, the log would read 1, 2.
  EXPECT_EQ(log, (std::vector<std::string>{"2:set:q=1", "1:set:q=1"}));
  ASSERT_EQ(mBag->RemoveListener(first), NS_OK);
  // Two registrations allow two removals; the third finds nothing and says so.
  EXPECT_EQ(mBag->RemoveListener(first), NS_ERROR_NOT_AVAILABLE);
}

// A listener that calls back into the bag from inside every notification:
// the bag must not hold its lock while telling.
TEST_F(PropertyBagTest, ListenersMayCallBackIntoTheBag) {
  std::vector<std::string> log;
  nsCOMPtr<RecordingListener> listener = new RecordingListener("L", &log);
  // Atomic because the hook runs on the worker thread, while the count is read on the test's
  // thread.
  std::atomic<int> reentries{0};
  listener->mHook = [&](ovIMutablePropertyBag* aBag, const std::string& aWhat) {
    // Calls back only from the outermost notification of each change.
    static thread_local int depth = 0;
    // The hook's own changes notify this listener again. Without this way out, setting "echo"
    // would call the hook, which would set "echo" again, without end.
    if (depth) return;
    ++depth;
    ++reentries;
    nsCOMPtr<nsIVariant> value;
    aBag->GetProperty(nsCString("p"), getter_AddRefs(value));
    PRUint32 count = 0;
    // Creates "m" during the very first notification, as the name is absent then. The worker's
    // later append therefore finds the list and sends "appended" without a "set" before it.
    aBag->GetValueCount(nsCString("m"), &count);
    if (aWhat == "set") aBag->SetProperty(nsCString("echo"), Int32Variant(1));
    if (aWhat == "appended") aBag->DeleteProperty(nsCString("echo"));
    nsCOMPtr<ovIPropertyBagListener> self = listener.get();
    // Changes the list of listeners in the middle of a notification. Removing before adding keeps
    // the listener registered once, so the next change is heard once.
    aBag->RemoveListener(self);
    aBag->AddListener(self);
    --depth;
  };
  ASSERT_EQ(mBag->AddListener(listener), NS_OK);

  std::atomic<bool> done{false};
  // The worker captures this by value and so has a reference of its own to the bag.
  nsCOMPtr<ovIMutablePropertyBag> bag = mBag;
  std::thread worker([bag, &done] {
    bag->SetProperty(nsCString("p"), Int32Variant(1));
    bag->AppendValue(nsCString("m"), Int32Variant(2));
    bag->RemoveValue(nsCString("m"), Int32Variant(2));
    bag->DeleteProperty(nsCString("p"));
    done = true;
  });
  // Waits for the flag with a limit, because a join on a deadlocked worker would hang the whole
  // test run instead of failing.
  if (!WaitFor([&] { return done.load(); }, std::chrono::seconds(10))) {
    // FAIL returns from the test, and destroying a std::thread that is still joinable ends the
    // process, so the thread has to be let go first.
    worker.detach();
    FAIL() << "a listener calling back into the bag deadlocked";
  }
  worker.join();
  // One for each call of the worker: set, appended, removed, deleted. The nested notifications
  // turn back before the counter.
  EXPECT_EQ(reentries.load(), 4);
  // "p" was deleted by the worker and "echo" by the hook on "appended". "m" is left as an empty
  // list, since removing the last value does not remove the property.
  EXPECT_EQ(Names(mBag), (std::vector<std::string>{"m"}));
}

TEST_F(PropertyBagTest, BagHandsOutBoundSetterAndGetter) {
  nsCOMPtr<ovIPropertySetter> setter;
  nsCOMPtr<ovIPropertyGetter> getter;
  ASSERT_EQ(mBag->GetSetter(getter_AddRefs(setter)), NS_OK);
  ASSERT_EQ(mBag->GetGetter(getter_AddRefs(getter)), NS_OK);
  // No Init is needed: the setter and the getter come tied to the bag, and what one writes the
  // other reads.
  ASSERT_EQ(setter->SetPropertyAsInt32(nsCString("n"), -5), NS_OK);
  PRInt32 value = 0;
  ASSERT_EQ(getter->GetPropertyAsInt32(nsCString("n"), &value), NS_OK);
  EXPECT_EQ(value, -5);
  // Both IIDs of each reach the same operations.
  nsCOMPtr<nsISupports> old;
  EXPECT_EQ(setter->QueryInterface(nsIID(OV_IPROPERTYSETTER_OLD_IID), getter_AddRefs(old)), NS_OK);
  // Compared as bare addresses: the old IID has to give the same interface pointer, not merely
  // some other interface of the same object.
  EXPECT_EQ(static_cast<void*>(old.get()), static_cast<void*>(setter.get()));
  EXPECT_EQ(getter->QueryInterface(nsIID(OV_IPROPERTYGETTER_OLD_IID), getter_AddRefs(old)), NS_OK);
  EXPECT_EQ(static_cast<void*>(old.get()), static_cast<void*>(getter.get()));
}

class TypedPropertyTest : public PropertyBagTest {
 protected:
  // A fatal failure here keeps GoogleTest from running the test body, so the tests can take both
  // helpers as tied to mBag.
  void SetUp() override {
    ASSERT_EQ(mSetter->Init(mBag), NS_OK);
    ASSERT_EQ(mGetter->Init(mBag), NS_OK);
  }
  // Made after mBag, which belongs to the base class and is ready before the members of this class
  // are.
  nsCOMPtr<ovIPropertySetter> mSetter = Create<ovIPropertySetter>(OV_PROPERTYSETTER_CONTRACTID);
  nsCOMPtr<ovIPropertyGetter> mGetter = Create<ovIPropertyGetter>(OV_PROPERTYGETTER_CONTRACTID);
};

// Each of the twelve types: stored with its own variant type, read back
// unchanged, and readable as text where the platform converts.
TEST_F(TypedPropertyTest, TwelveTypesRoundTrip) {
  typedef nsIDataType DT;
  nsCOMPtr<ovIDateTime> when = Create<ovIDateTime>(OV_DATETIME_CONTRACTID);
  // PRTime counts microseconds, so this is one day before the start of 1970 (86400 seconds times a
  // million); a negative time has to survive as well.
  ASSERT_EQ(when->SetTime(-86400000000LL), NS_OK);
  // The length is given because the first byte is zero and would otherwise end the string at once.
  nsCOMPtr<nsIStorageStream> blob = BinaryOf(std::string("\x00\x01\xFE", 3));
  // Each row stores a value through one typed setter, reads it back as text and names the variant
  // type it should have in the bag. The numbers are at the ends of their ranges, where a detour
  // through another type would show: 65535 kept as a signed 16-bit number would come back as -1.
  const struct {
    const char* name;
    std::function<nsresult(ovIPropertySetter*, const nsACString&)> set;
    // The result is turned into text so that one table can hold all the types; the return code
    // goes out through the pointer.
    std::function<std::string(ovIPropertyGetter*, const nsACString&, nsresult*)> get;
    PRUint16 storedType;
    std::string expected;
  } cases[] = {
      {"Bool", [](auto* s, auto& n) { return s->SetPropertyAsBool(n, PR_TRUE); },
       [](auto* g, auto& n, nsresult* rv) { PRBool v = 0; *rv = g->GetPropertyAsBool(n, &v); return std::to_string(v); },
       DT::VTYPE_BOOL, "1"},
      {"String", [](auto* s, auto& n) { return s->SetPropertyAsString(n, nsCString("h\xC3\xA9llo")); },
       [](auto* g, auto& n, nsresult* rv) { nsCString v; *rv = g->GetPropertyAsString(n, v); return v.Storage(); },
       DT::VTYPE_UTF8STRING, "h\xC3\xA9llo"},
      {"Uint8", [](auto* s, auto& n) { return s->SetPropertyAsUint8(n, 255); },
       [](auto* g, auto& n, nsresult* rv) { PRUint8 v = 0; *rv = g->GetPropertyAsUint8(n, &v); return std::to_string(v); },
       DT::VTYPE_UINT8, "255"},
      {"Int16", [](auto* s, auto& n) { return s->SetPropertyAsInt16(n, -32768); },
       [](auto* g, auto& n, nsresult* rv) { PRInt16 v = 0; *rv = g->GetPropertyAsInt16(n, &v); return std::to_string(v); },
       DT::VTYPE_INT16, "-32768"},
      {"Uint16", [](auto* s, auto& n) { return s->SetPropertyAsUint16(n, 65535); },
       [](auto* g, auto& n, nsresult* rv) { PRUint16 v = 0; *rv = g->GetPropertyAsUint16(n, &v); return std::to_string(v); },
       DT::VTYPE_UINT16, "65535"},
      {"Int32", [](auto* s, auto& n) { return s->SetPropertyAsInt32(n, std::numeric_limits<PRInt32>::min()); },
       [](auto* g, auto& n, nsresult* rv) { PRInt32 v = 0; *rv = g->GetPropertyAsInt32(n, &v); return std::to_string(v); },
       DT::VTYPE_INT32, "-2147483648"},
      {"Uint32", [](auto* s, auto& n) { return s->SetPropertyAsUint32(n, 4294967295u); },
       [](auto* g, auto& n, nsresult* rv) { PRUint32 v = 0; *rv = g->GetPropertyAsUint32(n, &v); return std::to_string(v); },
       DT::VTYPE_UINT32, "4294967295"},
      {"Int64", [](auto* s, auto& n) { return s->SetPropertyAsInt64(n, std::numeric_limits<PRInt64>::min()); },
       [](auto* g, auto& n, nsresult* rv) { PRInt64 v = 0; *rv = g->GetPropertyAsInt64(n, &v); return std::to_string(v); },
       DT::VTYPE_INT64, "-9223372036854775808"},
      {"Uint64", [](auto* s, auto& n) { return s->SetPropertyAsUint64(n, std::numeric_limits<PRUint64>::max()); },
       [](auto* g, auto& n, nsresult* rv) { PRUint64 v = 0; *rv = g->GetPropertyAsUint64(n, &v); return std::to_string(v); },
       DT::VTYPE_UINT64, "18446744073709551615"},
      {"DateTime", [&](auto* s, auto& n) { return s->SetPropertyAsDateTime(n, when); },
       [&](auto* g, auto& n, nsresult* rv) {
         nsCOMPtr<ovIDateTime> v;
         *rv = g->GetPropertyAsDateTime(n, getter_AddRefs(v));
         // Identity is checked, as the bag has to hand back the object it was given and not an
         // equal copy.
         return std::string(v.get() == when.get() ? "same object" : "other object");
       },
       DT::VTYPE_INTERFACE_IS, "same object"},
      {"Time", [](auto* s, auto& n) { return s->SetPropertyAsTime(n, 1141722301042123LL); },
       [](auto* g, auto& n, nsresult* rv) { PRTime v = 0; *rv = g->GetPropertyAsTime(n, &v); return std::to_string(v); },
       DT::VTYPE_INTERFACE_IS, "1141722301042123"},
      {"Binary", [&](auto* s, auto& n) { return s->SetPropertyAsBinary(n, blob); },
       [&](auto* g, auto& n, nsresult* rv) {
         nsCOMPtr<nsIStorageStream> v;
         *rv = g->GetPropertyAsBinary(n, getter_AddRefs(v));
         return std::string(v.get() == blob.get() ? "same object" : "other object");
       },
       DT::VTYPE_INTERFACE_IS, "same object"},
  };
  for (const auto& c : cases) {
    nsCString name(c.name);
    ASSERT_EQ(c.set(mSetter, name), NS_OK) << c.name;
    nsCOMPtr<nsIVariant> stored;
    ASSERT_EQ(mBag->GetProperty(name, getter_AddRefs(stored)), NS_OK) << c.name;
    PRUint16 type = 0;
    ASSERT_EQ(stored->GetDataType(&type), NS_OK);
    EXPECT_EQ(type, c.storedType) << c.name;
    // Starts as an error, so NS_OK in the check below can come only from the getter.
    nsresult rv = NS_ERROR_UNEXPECTED;
    EXPECT_EQ(c.get(mGetter, name, &rv), c.expected) << c.name;
    EXPECT_EQ(rv, NS_OK) << c.name;
  }
  // The time was stored as a date-time object.
  nsCOMPtr<nsIVariant> stored;
  // Reads the raw variant past the typed getter, which would turn the object back into a number
  // and hide how it is kept.
  ASSERT_EQ(mBag->GetProperty(nsCString("Time"), getter_AddRefs(stored)), NS_OK);
  nsCOMPtr<nsISupports> object;
  ASSERT_EQ(stored->GetAsISupports(getter_AddRefs(object)), NS_OK);
  nsCOMPtr<ovIDateTime> dateTime = do_QueryInterface(object);
  EXPECT_TRUE(dateTime);
}

TEST_F(TypedPropertyTest, TextFormsReadAsDateTimeAndBinary) {
  ASSERT_EQ(mSetter->SetPropertyAsString(nsCString("when"), nsCString("2006-03-07T09:05:01,042Z")), NS_OK);
  PRTime time = 0;
  ASSERT_EQ(mGetter->GetPropertyAsTime(nsCString("when"), &time), NS_OK);
  // The seconds 1141722301 followed by the fraction: the 042 after the comma are milliseconds,
  // which is 042000 in microseconds.
  EXPECT_EQ(time, 1141722301042000);
  nsCOMPtr<ovIDateTime> dateTime;
  ASSERT_EQ(mGetter->GetPropertyAsDateTime(nsCString("when"), getter_AddRefs(dateTime)), NS_OK);
  PRUint8 month = 0;
  ASSERT_EQ(dateTime->GetMonth(&month), NS_OK);
  // Months count from 0, so March is 2.
  EXPECT_EQ(month, 2);

  ASSERT_EQ(mSetter->SetPropertyAsString(nsCString("blob"), nsCString("AAH+")), NS_OK);
  nsCOMPtr<nsIStorageStream> storage;
  ASSERT_EQ(mGetter->GetPropertyAsBinary(nsCString("blob"), getter_AddRefs(storage)), NS_OK);
  // Base64 turns four characters into three bytes: A, A, H and + stand for 0, 0, 7 and 62, and
  // these 24 bits read as 00 01 FE.
  EXPECT_EQ(BytesOf(storage), std::string("\x00\x01\xFE", 3));
  nsCOMPtr<ovIBinaryStorage> binary = do_QueryInterface(storage);
  EXPECT_TRUE(binary);

  // The rows depend on their order. "word" is stored by the row that reads it as a date and used
  // again by two later rows, and "when" comes from the top of the test, so a row cannot be moved
  // or run alone without care.
  const struct {
    const char* name;
    std::function<nsresult()> call;
    nsresult rv;
  } refusals[] = {
      {"absent int", [&] { PRInt32 v; return mGetter->GetPropertyAsInt32(nsCString("none"), &v); }, NS_ERROR_NOT_AVAILABLE},
      {"absent time", [&] { PRTime v; return mGetter->GetPropertyAsTime(nsCString("none"), &v); }, NS_ERROR_NOT_AVAILABLE},
      {"word as date", [&] {
         // Five characters with an exclamation mark, so the text is neither a date, nor a number,
         // nor Base64. The three getters refuse it with three different codes.
         mSetter->SetPropertyAsString(nsCString("word"), nsCString("soon!"));
         nsCOMPtr<ovIDateTime> v;
         return mGetter->GetPropertyAsDateTime(nsCString("word"), getter_AddRefs(v));
       }, NS_ERROR_FAILURE},
      {"word as int", [&] { PRInt32 v; return mGetter->GetPropertyAsInt32(nsCString("word"), &v); }, NS_ERROR_CANNOT_CONVERT_DATA},
      {"bad base64", [&] {
         nsCOMPtr<nsIStorageStream> v;
         return mGetter->GetPropertyAsBinary(nsCString("word"), getter_AddRefs(v));
       }, NS_ERROR_INVALID_ARG},
      {"int as binary", [&] {
         // Neither text nor an object, so there is nothing to decode. The code differs from the
         // one for text that is bad Base64.
         mSetter->SetPropertyAsInt32(nsCString("int"), 3);
         nsCOMPtr<nsIStorageStream> v;
         return mGetter->GetPropertyAsBinary(nsCString("int"), getter_AddRefs(v));
       }, NS_ERROR_FAILURE},
      {"date text as uint8", [&] { PRUint8 v; return mGetter->GetPropertyAsUint8(nsCString("when"), &v); }, NS_ERROR_CANNOT_CONVERT_DATA},
      {"binary as date", [&] {
         nsCOMPtr<ovIDateTime> v;
         // Holds an object, but not a date-time; the failed interface query shows through as
         // NS_NOINTERFACE, where unreadable text gives NS_ERROR_FAILURE.
         mSetter->SetPropertyAsBinary(nsCString("b2"), BinaryOf("x"));
         return mGetter->GetPropertyAsDateTime(nsCString("b2"), getter_AddRefs(v));
       }, NS_NOINTERFACE},
      {"null date object", [&] {
         nsCOMPtr<nsIWritableVariant> empty = NewVariant();
         // The property exists and has the right interface type, but its pointer is null. The
         // getter reports this like an absent property and does not hand out null with NS_OK.
         empty->SetAsInterface(NS_GET_IID(ovIDateTime), nullptr);
         mBag->SetProperty(nsCString("nothing"), empty);
         nsCOMPtr<ovIDateTime> v;
         return mGetter->GetPropertyAsDateTime(nsCString("nothing"), getter_AddRefs(v));
       }, NS_ERROR_NOT_AVAILABLE},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(c.call(), c.rv) << c.name;
  }
}

TEST_F(TypedPropertyTest, WithoutABagEverythingFails) {
  // Made anew and not tied to a bag, unlike the fixture's own pair, which SetUp has already given
  // one.
  nsCOMPtr<ovIPropertySetter> setter = Create<ovIPropertySetter>(OV_PROPERTYSETTER_CONTRACTID);
  nsCOMPtr<ovIPropertyGetter> getter = Create<ovIPropertyGetter>(OV_PROPERTYGETTER_CONTRACTID);
  // A valid object that is no property bag. Init has to refuse it and leave the helper without a
  // bag, which the calls below rely on.
  nsCOMPtr<nsIVariant> notABag = Int32Variant(1);
  EXPECT_EQ(setter->Init(notABag), NS_ERROR_FAILURE);
  EXPECT_EQ(getter->Init(notABag), NS_ERROR_FAILURE);
  EXPECT_EQ(setter->SetPropertyAsInt32(nsCString("n"), 1), NS_ERROR_FAILURE);
  EXPECT_EQ(setter->SetProperty(nsCString("n"), Int32Variant(1)), NS_ERROR_FAILURE);
  nsCOMPtr<ovIPropertyValueSetter> valueSetter;
  EXPECT_EQ(setter->GetValueSetter(nsCString("n"), getter_AddRefs(valueSetter)), NS_ERROR_FAILURE);
  PRInt32 value = 0;
  // The code is NS_ERROR_FAILURE and not NS_ERROR_NOT_AVAILABLE, so a caller can tell a missing
  // bag from a missing property.
  EXPECT_EQ(getter->GetPropertyAsInt32(nsCString("n"), &value), NS_ERROR_FAILURE);
  nsCOMPtr<ovIPropertyValueGetter> valueGetter;
  EXPECT_EQ(getter->GetValueGetter(nsCString("n"), getter_AddRefs(valueGetter)), NS_ERROR_FAILURE);
  // A read-only bag is enough for a getter, not for a setter.
  EXPECT_EQ(getter->Init(mBag), NS_OK);
}

TEST_F(TypedPropertyTest, ValueSetterAndGetter) {
  nsCOMPtr<ovIPropertyValueSetter> values;
  ASSERT_EQ(mSetter->GetValueSetter(nsCString("list"), getter_AddRefs(values)), NS_OK);
  EXPECT_TRUE(Names(mBag).empty()) << "making a value setter does not touch the bag";
  for (const char* text : {"first", "second", "third"}) {
    ASSERT_EQ(values->AppendValueAsString(nsCString(text)), NS_OK);
  }
  // One list may mix types: three texts at 0 to 2, a time at 3 and a number at 4. A reader has to
  // know which type to ask for at which index.
  ASSERT_EQ(values->AppendValueAsTime(5000000), NS_OK);
  ASSERT_EQ(values->AppendValueAsUint64(std::numeric_limits<PRUint64>::max()), NS_OK);

  nsCOMPtr<ovIPropertyValueGetter> reader;
  ASSERT_EQ(mGetter->GetValueGetter(nsCString("list"), getter_AddRefs(reader)), NS_OK);
  PRUint32 count = 0;
  ASSERT_EQ(reader->GetCount(&count), NS_OK);
  EXPECT_EQ(count, 5u);
  for (PRUint32 i = 0; i < 3; ++i) {
    nsCString text;
    ASSERT_EQ(reader->GetValueAsString(i, text), NS_OK);
    EXPECT_EQ(text.Storage(), (std::vector<std::string>{"first", "second", "third"})[i]);
  }
  PRTime time = 0;
  ASSERT_EQ(reader->GetValueAsTime(3, &time), NS_OK);
  EXPECT_EQ(time, 5000000);
  PRUint64 big = 0;
  ASSERT_EQ(reader->GetValueAsUint64(4, &big), NS_OK);
  // The largest unsigned value would come back changed if it were kept as a signed 64-bit number
  // on the way.
  EXPECT_EQ(big, std::numeric_limits<PRUint64>::max());
  nsCString text;
  // With five values the last index is 4, so 5 is refused and not read as an empty text.
  EXPECT_EQ(reader->GetValueAsString(5, text), NS_ERROR_NOT_AVAILABLE);

  nsCOMPtr<ovIPropertyValueGetter> fresh;
  ASSERT_EQ(mGetter->GetValueGetter(nsCString("unseen"), getter_AddRefs(fresh)), NS_OK);
  // As with GetValueCount on the bag, asking an unknown name for its count gives 0 and creates the
  // property, which is why "unseen" is among the names below.
  ASSERT_EQ(fresh->GetCount(&count), NS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Names(mBag), (std::vector<std::string>{"list", "unseen"}));
}

}  // namespace
