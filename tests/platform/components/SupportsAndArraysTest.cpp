/*
 * Checks the XPCOM value boxes, the two array components and the small enumerators through their
 * public interfaces. Boxes come from contract IDs or from Box, go into arrays, and come back by
 * index, by search or through an enumerator that Names drains into plain strings for comparing.
 * Lifetime checks compare RecordingObserver::sLive around the dropping of a reference, so a
 * container that keeps or loses an object shows up as a changed count. The array tests change one
 * array step by step, so later expectations depend on the calls above them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "nsEnumeratorUtils.h"
#include "nsIMutableArray.h"
#include "nsISupportsArray.h"
#include "nsISupportsPrimitives.h"
#include "nsIWeakReferenceUtils.h"
#include "nsMemory.h"

using ovtest::RecordingObserver;

namespace {

class SupportsAndArraysTest : public ovtest::RuntimeTest {};

std::string TextOf(nsISupports* aBox) {
  char* text = nullptr;
  nsresult rv = NS_ERROR_FAILURE;
  if (nsCOMPtr<nsISupportsPRBool> b = do_QueryInterface(aBox)) rv = b->ToString(&text);
  else if (nsCOMPtr<nsISupportsPRInt32> i = do_QueryInterface(aBox)) rv = i->ToString(&text);
  else if (nsCOMPtr<nsISupportsPRUint64> u = do_QueryInterface(aBox)) rv = u->ToString(&text);
  else if (nsCOMPtr<nsISupportsPRInt16> s = do_QueryInterface(aBox)) rv = s->ToString(&text);
  else if (nsCOMPtr<nsISupportsDouble> d = do_QueryInterface(aBox)) rv = d->ToString(&text);
  else if (nsCOMPtr<nsISupportsCString> c = do_QueryInterface(aBox)) rv = c->ToString(&text);
  EXPECT_EQ(rv, NS_OK);
  std::string result = text ? text : "<none>";
  // ToString hands over memory that the caller owns, so it is freed here, after result has copied
  // it.
  nsMemory::Free(text);
  return result;
}

TEST_F(SupportsAndArraysTest, EveryPrimitiveKindIsAComponent) {
  struct Case {
    const char* contractID;
    PRUint16 type;
  };
  const Case cases[] = {
      {"@mozilla.org/supports-id;1", nsISupportsPrimitive::TYPE_ID},
      {"@mozilla.org/supports-cstring;1", nsISupportsPrimitive::TYPE_CSTRING},
      {"@mozilla.org/supports-string;1", nsISupportsPrimitive::TYPE_STRING},
      {"@mozilla.org/supports-PRBool;1", nsISupportsPrimitive::TYPE_PRBOOL},
      {"@mozilla.org/supports-PRUint8;1", nsISupportsPrimitive::TYPE_PRUINT8},
      {"@mozilla.org/supports-PRUint16;1", nsISupportsPrimitive::TYPE_PRUINT16},
      {"@mozilla.org/supports-PRUint32;1", nsISupportsPrimitive::TYPE_PRUINT32},
      {"@mozilla.org/supports-PRUint64;1", nsISupportsPrimitive::TYPE_PRUINT64},
      {"@mozilla.org/supports-PRInt16;1", nsISupportsPrimitive::TYPE_PRINT16},
      {"@mozilla.org/supports-PRInt32;1", nsISupportsPrimitive::TYPE_PRINT32},
      {"@mozilla.org/supports-PRInt64;1", nsISupportsPrimitive::TYPE_PRINT64},
      {"@mozilla.org/supports-double;1", nsISupportsPrimitive::TYPE_DOUBLE},
      {"@mozilla.org/supports-interface-pointer;1", nsISupportsPrimitive::TYPE_INTERFACE_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contractID);
    nsresult rv;
    nsCOMPtr<nsISupportsPrimitive> box = do_CreateInstance(c.contractID, &rv);
    ASSERT_EQ(rv, NS_OK);
    PRUint16 type = 0;
    EXPECT_EQ(box->GetType(&type), NS_OK);
    EXPECT_EQ(type, c.type);
    // The first box is still held here, so its address cannot be reused and two different pointers
    // mean two objects.
    nsCOMPtr<nsISupportsPrimitive> other = do_CreateInstance(c.contractID);
    EXPECT_NE(other.get(), box.get()) << "boxes are instances, not services";
  }
}

TEST_F(SupportsAndArraysTest, ValuesAndTheirText) {
  nsCOMPtr<nsISupportsPRBool> flag = do_CreateInstance(NS_SUPPORTS_PRBOOL_CONTRACTID);
  nsCOMPtr<nsISupportsPRInt32> number = do_CreateInstance(NS_SUPPORTS_PRINT32_CONTRACTID);
  nsCOMPtr<nsISupportsPRUint64> big = do_CreateInstance(NS_SUPPORTS_PRUINT64_CONTRACTID);
  nsCOMPtr<nsISupportsPRInt16> small = do_CreateInstance(NS_SUPPORTS_PRINT16_CONTRACTID);
  nsCOMPtr<nsISupportsDouble> real = do_CreateInstance(NS_SUPPORTS_DOUBLE_CONTRACTID);
  nsCOMPtr<nsISupportsCString> text = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID);
  ASSERT_TRUE(flag && number && big && small && real && text);

  EXPECT_EQ(TextOf(flag), "false");
  EXPECT_EQ(TextOf(number), "0");
  EXPECT_EQ(TextOf(text), "");
  flag->SetData(7);
  PRBool flagValue = 0;
  flag->GetData(&flagValue);
  EXPECT_EQ(flagValue, PR_TRUE) << "a boolean box holds exactly true";
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the plain literal
  // would not have that type.
  number->SetData(-2147483647 - 1);
  big->SetData(18446744073709551615ull);
  small->SetData(-32768);
  // 0.1 has no exact binary form, and the expected text 0.10000000000000001 shows it with 17
  // significant digits, enough to read the same double back.
  real->SetData(0.1);
  text->SetData(nsCString("caf\xc3\xa9"));
  struct Case {
    nsISupports* box;
    const char* expected;
  };
  for (const Case& c : {Case{flag, "true"}, Case{number, "-2147483648"}, Case{big, "18446744073709551615"},
                        Case{small, "-32768"}, Case{real, "0.10000000000000001"}, Case{text, "caf\xc3\xa9"}}) {
    EXPECT_EQ(TextOf(c.box), c.expected);
  }

  // The wide box is tested apart because its ToString yields PRUnichar text, which TextOf cannot
  // take.
  nsCOMPtr<nsISupportsString> wide = do_CreateInstance(NS_SUPPORTS_STRING_CONTRACTID);
  wide->SetData(nsString(u"h\u00e9"));
  PRUnichar* wideText = nullptr;
  ASSERT_EQ(wide->ToString(&wideText), NS_OK);
  EXPECT_EQ(std::u16string(wideText), u"h\u00e9");
  nsMemory::Free(wideText);
}

TEST_F(SupportsAndArraysTest, InterfacePointerHoldsItsObject) {
  // The counter is shared by all RecordingObserver objects, so the test compares with its starting
  // value instead of zero.
  const int before = RecordingObserver::sLive;
  nsCOMPtr<nsISupportsInterfacePointer> box = do_CreateInstance(NS_SUPPORTS_INTERFACE_POINTER_CONTRACTID);
  ASSERT_TRUE(box);
  {
    // The block ends the test's own reference, which leaves the box as the only owner when the
    // count is checked.
    nsCOMPtr<nsIObserver> observer = new RecordingObserver("held");
    box->SetData(observer);
    box->SetDataIID(&NS_GET_IID(nsIObserver));
  }
  EXPECT_EQ(RecordingObserver::sLive, before + 1);
  nsCOMPtr<nsISupports> held;
  ASSERT_EQ(box->GetData(getter_AddRefs(held)), NS_OK);
  nsCOMPtr<nsIObserver> asObserver = do_QueryInterface(held);
  EXPECT_TRUE(asObserver);
  nsID* iid = nullptr;
  ASSERT_EQ(box->GetDataIID(&iid), NS_OK);
  ASSERT_TRUE(iid);
  EXPECT_TRUE(iid->Equals(NS_GET_IID(nsIObserver)));
  nsMemory::Free(iid);
  // Both local references must go first, or the observer would outlive the box's release and the
  // count would stay at before + 1.
  held = nullptr;
  asObserver = nullptr;
  box->SetData(nullptr);
  EXPECT_EQ(RecordingObserver::sLive, before);
}

// Drains the enumerator into strings, so it works only once per enumerator. A null element becomes
// "<null>", and one that is not a cstring box becomes an empty string. After the last element it
// also expects a further GetNext to fail, which gives every caller that check.
std::vector<std::string> Names(nsISimpleEnumerator* aEnumerator) {
  std::vector<std::string> names;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(aEnumerator->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    EXPECT_EQ(aEnumerator->GetNext(getter_AddRefs(element)), NS_OK);
    nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
    nsCString text;
    if (name) name->GetData(text);
    names.push_back(element ? text.get() : "<null>");
  }
  nsCOMPtr<nsISupports> past;
  EXPECT_EQ(aEnumerator->GetNext(getter_AddRefs(past)), NS_ERROR_FAILURE);
  return names;
}

// Makes a new box on each call, so two boxes with the same text are still different objects. The
// returned pointer takes its own reference before the local one is released.
nsCOMPtr<nsISupports> Box(const char* aText) {
  nsCOMPtr<nsISupportsCString> box;
  NS_NewSupportsCString(nsCString(aText), getter_AddRefs(box));
  return nsCOMPtr<nsISupports>(box.get());
}

TEST_F(SupportsAndArraysTest, MutableArrayOperations) {
  nsresult rv;
  nsCOMPtr<nsIMutableArray> array = do_CreateInstance(NS_ARRAY_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<nsISupports> a = Box("a"), b = Box("b"), c = Box("c"), d = Box("d");
  // The list grows from a, c to a, b, c and then a, b, c, d. With length 4, index 5 would leave a
  // gap and is refused.
  EXPECT_EQ(array->AppendElement(a, PR_FALSE), NS_OK);
  EXPECT_EQ(array->AppendElement(c, PR_FALSE), NS_OK);
  EXPECT_EQ(array->InsertElementAt(b, 1, PR_FALSE), NS_OK);
  EXPECT_EQ(array->InsertElementAt(d, 3, PR_FALSE), NS_OK) << "inserting at the length appends";
  EXPECT_EQ(array->InsertElementAt(d, 5, PR_FALSE), NS_ERROR_ILLEGAL_VALUE);

  nsCOMPtr<nsISimpleEnumerator> walk;
  ASSERT_EQ(array->Enumerate(getter_AddRefs(walk)), NS_OK);
  // The enumeration is a snapshot: later changes do not reach it.
  array->RemoveElementAt(0);
  EXPECT_EQ(Names(walk), (std::vector<std::string>{"a", "b", "c", "d"}));

  PRUint32 length = 0;
  array->GetLength(&length);
  EXPECT_EQ(length, 3u);
  struct IndexCase {
    PRUint32 start;
    nsISupports* element;
    nsresult rv;
    PRUint32 index;
  };
  // The array is now b, c, d, so c is found at 1 from the start but missed when the search begins
  // at 2, and the removed a is not found.
  for (const IndexCase& ic : {IndexCase{0, c, NS_OK, 1}, IndexCase{2, c, NS_ERROR_FAILURE, 0},
                              IndexCase{0, a, NS_ERROR_FAILURE, 0}, IndexCase{0, d, NS_OK, 2}}) {
    PRUint32 index = 0;
    EXPECT_EQ(array->IndexOf(ic.start, ic.element, &index), ic.rv);
    if (NS_SUCCEEDED(ic.rv)) {
      EXPECT_EQ(index, ic.index);
    }
  }
  nsCOMPtr<nsISupportsCString> second;
  EXPECT_EQ(array->QueryElementAt(1, NS_GET_IID(nsISupportsCString), getter_AddRefs(second)), NS_OK);
  EXPECT_TRUE(SameCOMIdentity(second, c));
  nsCOMPtr<nsIObserver> wrongType;
  EXPECT_EQ(array->QueryElementAt(1, NS_GET_IID(nsIObserver), getter_AddRefs(wrongType)), NS_NOINTERFACE);
  EXPECT_EQ(array->QueryElementAt(3, NS_GET_IID(nsISupports), getter_AddRefs(wrongType)), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(array->RemoveElementAt(3), NS_ERROR_ILLEGAL_VALUE);
  // Replaces b, so the content goes from b, c, d to a, c, d and the length stays 3.
  EXPECT_EQ(array->ReplaceElementAt(a, 0, PR_FALSE), NS_OK);
  ASSERT_EQ(array->Enumerate(getter_AddRefs(walk)), NS_OK);
  EXPECT_EQ(Names(walk), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(array->Clear(), NS_OK);
  array->GetLength(&length);
  EXPECT_EQ(length, 0u);
}

TEST_F(SupportsAndArraysTest, WeakArrayElements) {
  nsCOMPtr<nsIMutableArray> array;
  ASSERT_EQ(NS_NewArray(getter_AddRefs(array)), NS_OK);
  nsCOMPtr<nsIObserver> kept = new RecordingObserver("kept");
  nsCOMPtr<nsIObserver> dropped = new RecordingObserver("dropped");
  EXPECT_EQ(array->AppendElement(kept, PR_TRUE), NS_OK);
  EXPECT_EQ(array->AppendElement(dropped, PR_TRUE), NS_OK);
  // A box has no weak references.
  EXPECT_EQ(array->AppendElement(Box("no weak"), PR_TRUE), NS_ERROR_FAILURE);
  EXPECT_EQ(array->AppendElement(nullptr, PR_TRUE), NS_ERROR_INVALID_POINTER);
  const int live = RecordingObserver::sLive;
  dropped = nullptr;
  EXPECT_EQ(RecordingObserver::sLive, live - 1) << "a weak element does not keep its object";

  nsCOMPtr<nsIObserver> element;
  // The dead element still occupies index 1, so the lookup reports the object as unavailable and
  // not the index as illegal.
  EXPECT_EQ(array->QueryElementAt(1, NS_GET_IID(nsIObserver), getter_AddRefs(element)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(array->QueryElementAt(0, NS_GET_IID(nsIObserver), getter_AddRefs(element)), NS_OK);
  EXPECT_EQ(element.get(), kept.get());
  nsCOMPtr<nsISimpleEnumerator> walk;
  ASSERT_EQ(array->Enumerate(getter_AddRefs(walk)), NS_OK);
  PRBool more = PR_FALSE;
  int count = 0;
  // Names would give an observer an empty string, so this loop compares identity itself.
  while (NS_SUCCEEDED(walk->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    walk->GetNext(getter_AddRefs(next));
    EXPECT_TRUE(SameCOMIdentity(next, kept));
    ++count;
  }
  EXPECT_EQ(count, 1) << "dead weak elements are skipped";
}

TEST_F(SupportsAndArraysTest, SmallEnumerators) {
  nsCOMPtr<nsISimpleEnumerator> empty;
  ASSERT_EQ(NS_NewEmptyEnumerator(getter_AddRefs(empty)), NS_OK);
  EXPECT_TRUE(Names(empty).empty());

  nsCOMPtr<nsISimpleEnumerator> single;
  ASSERT_EQ(NS_NewSingletonEnumerator(getter_AddRefs(single), Box("only")), NS_OK);
  EXPECT_EQ(Names(single), std::vector<std::string>{"only"});
  // A null passed to the singleton enumerator still counts as one element, unlike the empty
  // enumerator.
  ASSERT_EQ(NS_NewSingletonEnumerator(getter_AddRefs(single), nullptr), NS_OK);
  EXPECT_EQ(Names(single), std::vector<std::string>{"<null>"});

  // The empty string in the middle would end the walk early if an empty value were taken for the
  // end.
  std::vector<nsCString> source = {nsCString("x"), nsCString(""), nsCString("z")};
  nsCOMPtr<nsIUTF8StringEnumerator> strings;
  ASSERT_EQ(NS_NewUTF8StringEnumerator(getter_AddRefs(strings), source), NS_OK);
  source.clear();  // the enumerator has its own copy
  std::vector<std::string> seen;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(strings->HasMore(&more)) && more) {
    nsCString next;
    ASSERT_EQ(strings->GetNext(next), NS_OK);
    seen.emplace_back(next.get());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "", "z"}));
  // A failed GetNext must leave the caller's string as it was.
  nsCString untouched("keep");
  EXPECT_EQ(strings->GetNext(untouched), NS_ERROR_FAILURE);
  EXPECT_TRUE(untouched.EqualsLiteral("keep"));

  // The same strings as an object enumerator.
  ASSERT_EQ(NS_NewUTF8StringEnumerator(getter_AddRefs(strings), {nsCString("p"), nsCString("q")}), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> asObjects = do_QueryInterface(strings);
  ASSERT_TRUE(asObjects);
  EXPECT_EQ(Names(asObjects), (std::vector<std::string>{"p", "q"}));
}

TEST_F(SupportsAndArraysTest, SupportsArrayOperations) {
  nsresult rv;
  nsCOMPtr<nsISupportsArray> array = do_CreateInstance(NS_SUPPORTSARRAY_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<nsISupports> a = Box("a"), b = Box("b"), c = Box("c");
  // The calls give a, c, then a, b, c, then a, b, c, null. Index 3 equalled the count and
  // appended; with the count at 4, index 5 is refused.
  EXPECT_EQ(array->AppendElement(a), NS_OK);
  EXPECT_EQ(array->AppendElement(c), NS_OK);
  EXPECT_EQ(array->InsertElementAt(b, 1), NS_OK);
  EXPECT_EQ(array->InsertElementAt(nullptr, 3), NS_OK) << "inserting at the count appends, a null kept";
  EXPECT_EQ(array->InsertElementAt(a, 5), NS_ERROR_ILLEGAL_VALUE);
  PRUint32 count = 0;
  ASSERT_EQ(array->Count(&count), NS_OK);
  EXPECT_EQ(count, 4u);
  nsCOMPtr<nsISupports> element;
  ASSERT_EQ(array->GetElementAt(1, getter_AddRefs(element)), NS_OK);
  EXPECT_EQ(element, b);
  EXPECT_EQ(array->GetElementAt(4, getter_AddRefs(element)), NS_ERROR_ILLEGAL_VALUE);
  nsCOMPtr<nsISupportsCString> text;
  EXPECT_EQ(array->QueryElementAt(2, NS_GET_IID(nsISupportsCString), getter_AddRefs(text)), NS_OK);
  EXPECT_TRUE(SameCOMIdentity(text, c));
  // A null slot inside the range gives NS_ERROR_NULL_POINTER, while index 4 above, past the end,
  // gives NS_ERROR_ILLEGAL_VALUE.
  EXPECT_EQ(array->QueryElementAt(3, NS_GET_IID(nsISupports), getter_AddRefs(element)), NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsIObserver> wrongType;
  EXPECT_EQ(array->QueryElementAt(0, NS_GET_IID(nsIObserver), getter_AddRefs(wrongType)), NS_NOINTERFACE);
  PRUint32 index = 0;
  EXPECT_EQ(array->IndexOf(c, &index), NS_OK);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(array->IndexOf(Box("c"), &index), NS_ERROR_NOT_AVAILABLE) << "an equal box is another element";

  nsCOMPtr<nsISimpleEnumerator> walk;
  ASSERT_EQ(array->Enumerate(getter_AddRefs(walk)), NS_OK);
  // Removing the null leaves a, b, c, and replacing index 0 gives c, b, c, so the same object may
  // appear twice. Index 3 now equals the count, which an insert would accept but replace and
  // remove refuse.
  EXPECT_EQ(array->RemoveElementAt(3), NS_OK);
  EXPECT_EQ(array->ReplaceElementAt(c, 0), NS_OK);
  EXPECT_EQ(array->ReplaceElementAt(c, 3), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(array->RemoveElementAt(3), NS_ERROR_ILLEGAL_VALUE);
  // The enumeration is a snapshot taken before the changes (null included).
  PRBool more = PR_FALSE;
  // Four elements come out although the array now holds three, so the null one was returned too
  // and not taken for the end.
  int seen = 0;
  while (NS_SUCCEEDED(walk->HasMoreElements(&more)) && more) {
    ASSERT_EQ(walk->GetNext(getter_AddRefs(element)), NS_OK);
    ++seen;
  }
  EXPECT_EQ(seen, 4);
  ASSERT_EQ(array->Enumerate(getter_AddRefs(walk)), NS_OK);
  EXPECT_EQ(Names(walk), (std::vector<std::string>{"c", "b", "c"}));
  // Taken before the observer exists, so live + 1 means the array's reference alone keeps it, and
  // live means Clear released it.
  const int live = RecordingObserver::sLive;
  nsCOMPtr<nsIObserver> held = new RecordingObserver("held");
  EXPECT_EQ(array->AppendElement(held), NS_OK);
  held = nullptr;
  EXPECT_EQ(RecordingObserver::sLive, live + 1) << "the array holds its elements";
  EXPECT_EQ(array->Clear(), NS_OK);
  EXPECT_EQ(RecordingObserver::sLive, live);
  ASSERT_EQ(array->Count(&count), NS_OK);
  EXPECT_EQ(count, 0u);
}

}  // namespace
