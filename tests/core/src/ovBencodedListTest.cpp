// The bencoded list component: order of appends and inserts, typed values,
// index checks, copies and Load.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "BencodedTestSupport.h"
#include "core/src/ovDateTime.h"

using corevalues::Bytes;
using corevalues::Escaped;
using corevalues::NewDict;
using corevalues::NewList;
using corevalues::Reader;
using corevalues::StorageBytes;
using corevalues::StorageOf;
using corevalues::StreamOf;

namespace {

// Checks the bencoded list mainly through its serialized bytes: a test changes a list through its
// mutable interface, then compares the whole output of Bytes with a literal and reads single
// elements back through Reader. Because the bytes cover the entire list, a refused call that still
// changed something would show up. The list stores integers and strings in bencoded form, so the
// typed getters convert on the way out. Lists are built afresh in each test, but within a test the
// steps build on one another, so their order matters.
TEST(BencodedList, NewListIsEmpty) {
  auto list = NewList();
  EXPECT_EQ(Bytes(list.get()), "le");
  // Starts at 99 so that the zero expected below must have been written by GetLength.
  PRUint32 length = 99;
  EXPECT_EQ(Reader(list)->GetLength(&length), NS_OK);
  EXPECT_EQ(length, 0u);
  PRInt64 v = 0;
  EXPECT_EQ(Reader(list)->GetInt64(0, &v), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(Reader(list)->GetLength(nullptr), NS_ERROR_INVALID_ARG);
}

TEST(BencodedList, AppendAndInsertKeepTheirOrder) {
  auto list = NewList();
  ASSERT_EQ(list->AppendInt64(1), NS_OK);
  ASSERT_EQ(list->AppendString(nsCString("a")), NS_OK);
  ASSERT_EQ(list->InsertBool(0, PR_TRUE), NS_OK);
  EXPECT_EQ(Bytes(list.get()), "li1ei1e1:ae");

  // One insert of the value 7: the index, the result expected and the whole list afterwards. The
  // text in after is also given for refused inserts, where it repeats the previous row.
  struct IndexCase {
    PRInt32 index;
    nsresult rv;
    const char* after;
  };
  // Applied in turn to the list above (three elements).
  const IndexCase cases[] = {
      {3, NS_OK, "li1ei1e1:ai7ee"},              // the length appends
      {5, NS_ERROR_FAILURE, "li1ei1e1:ai7ee"},   // beyond the length
      {-2, NS_ERROR_FAILURE, "li1ei1e1:ai7ee"},  // only -1 is special
      {-1, NS_OK, "li1ei1e1:ai7ei7ee"},
      {1, NS_OK, "li1ei7ei1e1:ai7ei7ee"},
  };
  // The rows share one list, so each depends on those before it. Index 3 appends to three
  // elements, which makes four; 5 is then past the end, -1 appends a fifth, and 1 puts a 7 between
  // the first two elements.
  for (const auto& c : cases) {
    EXPECT_EQ(list->InsertInt32(c.index, 7), c.rv) << c.index;
    EXPECT_EQ(Bytes(list.get()), c.after) << c.index;
  }
}

TEST(BencodedList, TypedValuesInTheTwelveTypes) {
  // One row per value type: append writes the value, stored is the exact encoding expected for
  // that element alone, and check reads it back at the index given. The check lambdas return void,
  // which the ASSERT macros need, and a failed ASSERT leaves only the lambda.
  struct TypedCase {
    const char* name;
    std::function<nsresult(ovIBencodedListMutable*)> append;
    // A std::string rather than a char pointer, because the Binary row contains zero bytes that
    // would end a C string early.
    std::string stored;
    std::function<void(ovIBencodedList*, PRInt32)> check;
  };
  // Declared before the table because the DateTime row captures it by reference.
  nsCOMPtr<ovIDateTime> date = new ovDateTime();
  date->SetTime(-1000001);  // 1969-12-31T23:59:58.999999Z
  const TypedCase cases[] = {
      {"Bool", [](auto* l) { return l->AppendBool(42); }, "i1e",
       [](auto* r, PRInt32 i) {
         // The 42 was stored as i1e: a bool is reduced to 0 or 1 on the way in.
         PRBool v = PR_FALSE;
         EXPECT_EQ(r->GetBool(i, &v), NS_OK);
         EXPECT_TRUE(v);
       }},
      {"String up to a zero byte", [](auto* l) { return l->AppendString(nsCString("x\0y", 3)); }, "1:x",
       [](auto* r, PRInt32 i) {
         // Three bytes went in, but only the part before the zero byte is kept, hence the length
         // prefix of 1.
         nsCString v;
         EXPECT_EQ(r->GetString(i, v), NS_OK);
         EXPECT_EQ(v, nsCString("x"));
       }},
      {"Uint8", [](auto* l) { return l->AppendUint8(200); }, "i200e",
       [](auto* r, PRInt32 i) {
         // Read through a wider signed getter, 200 must stay 200; sign extension from eight bits
         // would give -56.
         PRInt16 v = 0;
         EXPECT_EQ(r->GetInt16(i, &v), NS_OK);
         EXPECT_EQ(v, 200);
       }},
      {"Int16", [](auto* l) { return l->AppendInt16(-2); }, "i-2e",
       [](auto* r, PRInt32 i) {
         // Reading -2 as an unsigned byte does not fail but keeps the low eight bits: 256 - 2 =
         // 254.
         PRUint8 v = 0;
         EXPECT_EQ(r->GetUint8(i, &v), NS_OK);
         EXPECT_EQ(v, 254);
       }},
      {"Uint16", [](auto* l) { return l->AppendUint16(40000); }, "i40000e",
       [](auto* r, PRInt32 i) {
         // 40000 lies above the signed 16-bit maximum of 32767, so a detour through PRInt16 would
         // show as -25536.
         PRUint16 v = 0;
         EXPECT_EQ(r->GetUint16(i, &v), NS_OK);
         EXPECT_EQ(v, 40000);
       }},
      {"Int32", [](auto* l) { return l->AppendInt32(-70000); }, "i-70000e",
       [](auto* r, PRInt32 i) {
         PRInt32 v = 0;
         EXPECT_EQ(r->GetInt32(i, &v), NS_OK);
         EXPECT_EQ(v, -70000);
       }},
      {"Uint32", [](auto* l) { return l->AppendUint32(3000000000u); }, "i3000000000e",
       [](auto* r, PRInt32 i) {
         PRUint32 v = 0;
         EXPECT_EQ(r->GetUint32(i, &v), NS_OK);
         EXPECT_EQ(v, 3000000000u);
       }},
      {"Int64", [](auto* l) { return l->AppendInt64(INT64_MAX); }, "i9223372036854775807e",
       [](auto* r, PRInt32 i) {
         PRInt64 v = 0;
         EXPECT_EQ(r->GetInt64(i, &v), NS_OK);
         EXPECT_EQ(v, INT64_MAX);
       }},
      {"Uint64", [](auto* l) { return l->AppendUint64(UINT64_MAX - 1); }, "i-2e",
       [](auto* r, PRInt32 i) {
         // Values above INT64_MAX are stored as the signed number with the same 64 bits, so
         // UINT64_MAX - 1 becomes -2 and is converted back here.
         PRUint64 v = 0;
         EXPECT_EQ(r->GetUint64(i, &v), NS_OK);
         EXPECT_EQ(v, UINT64_MAX - 1);
       }},
      {"DateTime", [&](auto* l) { return l->AppendDateTime(date); }, "i-1000001e",
       [](auto* r, PRInt32 i) {
         nsCOMPtr<ovIDateTime> v;
         ASSERT_EQ(r->GetDateTime(i, getter_AddRefs(v)), NS_OK);
         // The date is stored in microseconds, while the ISO text has milliseconds after a comma,
         // so .999999 is cut to 999 and not rounded up to the next second.
         nsCString iso;
         v->GetISO8601String(iso);
         EXPECT_EQ(iso, nsCString("1969-12-31T23:59:58,999Z"));
       }},
      {"Time", [](auto* l) { return l->AppendTime(1); }, "i1e",
       [](auto* r, PRInt32 i) {
         PRTime v = 0;
         EXPECT_EQ(r->GetTime(i, &v), NS_OK);
         EXPECT_EQ(v, 1);
       }},
      {"Binary", [](auto* l) { return l->AppendBinary(StorageOf(std::string("\0\0", 2))); }, std::string("2:\0\0", 4),
       [](auto* r, PRInt32 i) {
         // Unlike AppendString, AppendBinary keeps zero bytes, and both come back.
         nsCOMPtr<nsIStorageStream> v;
         ASSERT_EQ(r->GetBinary(i, getter_AddRefs(v)), NS_OK);
         EXPECT_EQ(StorageBytes(v), std::string("\0\0", 2));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = NewList();
    // The value under test is appended at index 1; the two inserts below move it to index 3, where
    // check looks for it.
    ASSERT_EQ(list->AppendInt64(0), NS_OK);
    ASSERT_EQ(c.append(list), NS_OK);
    // Inserts before it, so that the value is read away from the ends.
    ASSERT_EQ(list->InsertInt64(0, -1), NS_OK);
    ASSERT_EQ(list->InsertInt64(1, -1), NS_OK);
    EXPECT_EQ(Escaped(Bytes(list.get())), Escaped("li-1ei-1ei0e" + c.stored + "e"));
    c.check(Reader(list), 3);
    PRUint32 type = 99;
    EXPECT_EQ(Reader(list)->GetValueType(3, &type), NS_OK);
    // The type reported is the bencoded kind, not the method used to append: bools and dates count
    // as integers, binary data as a string. An encoded integer starts with 'i', a string with a
    // digit of its length.
    EXPECT_EQ(type, c.stored[0] == 'i' ? ovIBencodedDictionary::TYPE_INTEGER : ovIBencodedDictionary::TYPE_STRING);
  }
}

TEST(BencodedList, IndexesOutsideTheListAnswerNotAvailable) {
  auto list = NewList();
  ASSERT_EQ(list->AppendString(nsCString("s")), NS_OK);
  ASSERT_EQ(list->AppendInt64(3), NS_OK);
  auto reader = Reader(list);
  // With two elements, 2 is the first index past the end. -1 means append when inserting but has
  // no meaning when reading.
  for (PRInt32 index : {-1, 2, 1000, INT32_MIN}) {
    PRInt64 i = 0;
    PRUint8 u8 = 0;
    nsCString s;
    PRUint32 type = 0;
    nsCOMPtr<ovIBencodedList> sub;
    EXPECT_EQ(reader->GetInt64(index, &i), NS_ERROR_NOT_AVAILABLE) << index;
    EXPECT_EQ(reader->GetUint8(index, &u8), NS_ERROR_NOT_AVAILABLE) << index;
    EXPECT_EQ(reader->GetString(index, s), NS_ERROR_NOT_AVAILABLE) << index;
    EXPECT_EQ(reader->GetValueType(index, &type), NS_ERROR_NOT_AVAILABLE) << index;
    EXPECT_EQ(reader->GetList(index, getter_AddRefs(sub)), NS_ERROR_NOT_AVAILABLE) << index;
  }
  // Another kind at a valid index.
  PRInt64 i = 0;
  nsCString s;
  // A value of the wrong kind gives the same code as a missing index, so a caller can't tell the
  // two apart by the result.
  EXPECT_EQ(reader->GetInt64(0, &i), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(reader->GetString(1, s), NS_ERROR_NOT_AVAILABLE);
}

TEST(BencodedList, NestedValuesAreCopiesAndDictionariesSortOnSerialize) {
  auto list = NewList();
  // The input has key b before a. Load accepts that order, and the output comes out sorted.
  ASSERT_EQ(list->Load(StreamOf("ld1:bi1e1:ai2eeli1eee")), NS_OK);
  EXPECT_EQ(Bytes(list.get()), "ld1:ai2e1:bi1eeli1eee");

  nsCOMPtr<ovIBencodedList> inner;
  ASSERT_EQ(Reader(list)->GetList(1, getter_AddRefs(inner)), NS_OK);
  nsCOMPtr<ovIBencodedListMutable> innerMut = do_QueryInterface(inner);
  ASSERT_TRUE(innerMut);
  // Appending to the list obtained from GetList must leave the outer list as it was, which the two
  // comparisons below show.
  ASSERT_EQ(innerMut->AppendInt64(2), NS_OK);
  EXPECT_EQ(Bytes(inner.get()), "li1ei2ee");
  EXPECT_EQ(Bytes(list.get()), "ld1:ai2e1:bi1eeli1eee");

  nsCOMPtr<ovIBencodedDictionary> dict;
  ASSERT_EQ(Reader(list)->GetDictionary(0, getter_AddRefs(dict)), NS_OK);
  PRInt64 b = 0;
  EXPECT_EQ(dict->GetInt64(nsCString("b"), &b), NS_OK);
  EXPECT_EQ(b, 1);

  // Inserting a list into itself copies its former content.
  ASSERT_EQ(list->InsertList(0, Reader(list)), NS_OK);
  // The former two elements now form element 0, followed by the same two elements in their old
  // places.
  EXPECT_EQ(Bytes(list.get()), "lld1:ai2e1:bi1eeli1eeed1:ai2e1:bi1eeli1eee");
  ASSERT_EQ(list->AppendDictionary(Reader(NewDict())), NS_OK);
  EXPECT_EQ(list->InsertList(0, nullptr), NS_ERROR_INVALID_ARG);
  // The list has four elements by now, so 9 is past the end and is refused like any other insert
  // index beyond the length.
  EXPECT_EQ(list->InsertDictionary(9, Reader(NewDict())), NS_ERROR_FAILURE);
  EXPECT_EQ(list->AppendDateTime(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(list->AppendBinary(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(list->AppendReserved(nullptr), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(list->InsertReserved(0, nullptr), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(Reader(list)->GetReserved1(0, nullptr), NS_ERROR_NOT_IMPLEMENTED);
  // Only the empty dictionary, de, was added since the last comparison; none of the refused calls
  // left a trace.
  EXPECT_EQ(Bytes(list.get()), "lld1:ai2e1:bi1eeli1eeed1:ai2e1:bi1eeli1eedee");
}

TEST(BencodedList, LoadTakesExactlyOneListAndKeepsTheOldOnFailure) {
  // In turn: no input, two dictionaries, two lists with a byte after their end, a list never
  // closed, a string length with a leading zero, and a bare integer.
  const char* bad[] = {"", "de", "d1:ai1ee", "le ", "lel", "li1e", "l03:abce", "i1e"};
  for (const char* text : bad) {
    auto list = NewList();
    // The list is filled first, so that a failed Load which had already emptied or partly replaced
    // it would be noticed.
    ASSERT_EQ(list->Load(StreamOf("l4:keepe")), NS_OK);
    EXPECT_EQ(list->Load(StreamOf(text)), NS_ERROR_FILE_CORRUPTED) << text;
    EXPECT_EQ(Bytes(list.get()), "l4:keepe") << text;
  }
  auto list = NewList();
  // A null stream is an argument error, distinct from the corrupted-file result for bad content.
  EXPECT_EQ(list->Load(nullptr), NS_ERROR_INVALID_ARG);
}

}  // namespace
