// The bencoded dictionary component: typed values in the twelve types,
// canonical serialization, Load's all-or-nothing replacement, copies of
// nested values, and the byte form checked against libtorrent and
// mktorrent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "BencodedTestSupport.h"
#include "core/src/ovBinaryStorage.h"
#include "core/src/ovDateTime.h"
#include "core/src/ovHexConverter.h"
#include "nsIPipe.h"
#include "ovCoreErrors.h"

using corevalues::Bytes;
using corevalues::Escaped;
using corevalues::NewDict;
using corevalues::NewList;
using corevalues::Reader;
using corevalues::ReadAll;
using corevalues::StorageBytes;
using corevalues::StorageOf;
using corevalues::StreamOf;

namespace {

// Hands back Load's own result, so a caller can assert acceptance or a particular refusal. The
// text is a std::string and carries its length, which lets tests pass bytes containing zeros.
nsresult LoadText(ovIBencodedDictionaryMutable* aDict, const std::string& aText) {
  return aDict->Load(StreamOf(aText));
}

// One single-byte key for the typed tests, so the serialized form is "d1:k", the value, then "e".
// The expected strings below are built on that.
const nsCString kKey("k");

TEST(BencodedDictionary, NewDictionarySerializesAsTwoBytes) {
  auto dict = NewDict();
  EXPECT_EQ(Bytes(dict.get()), "de");
  PRInt64 value = 0;
  EXPECT_EQ(Reader(dict)->GetInt64(kKey, &value), NS_ERROR_NOT_AVAILABLE);
  // One object answers both sides.
  nsCOMPtr<nsISupports> a = do_QueryInterface(Reader(dict));
  nsCOMPtr<nsISupports> b = do_QueryInterface(dict);
  // XPCOM requires one object to give the same nsISupports pointer whichever interface is asked,
  // so equal pointers here prove that the read side and the mutable side are one object and not a
  // pair.
  EXPECT_EQ(a.get(), b.get());
}

// Every read of a dictionary nothing was ever stored into answers as for
// an empty one: fresh, and after loads that failed.
TEST(BencodedDictionary, NeverStoredIntoReadsAsEmpty) {
  // The second text stops after its key and the third is a well-formed list, so neither can load
  // as a dictionary. The loop ignores what the setups return; only the state they leave is under
  // test.
  const std::function<nsresult(ovIBencodedDictionaryMutable*)> setups[] = {
      [](ovIBencodedDictionaryMutable*) { return NS_OK; },
      [](ovIBencodedDictionaryMutable* d) { return LoadText(d, "d1:k"); },
      [](ovIBencodedDictionaryMutable* d) { return LoadText(d, "le"); },
  };
  for (size_t row = 0; row < std::size(setups); ++row) {
    auto dict = NewDict();
    setups[row](dict);
    auto reader = Reader(dict);
    PRUint32 type = 0;
    EXPECT_EQ(reader->GetValueType(kKey, &type), NS_ERROR_NOT_AVAILABLE) << row;
    nsCString text;
    EXPECT_EQ(reader->GetString(kKey, text), NS_ERROR_NOT_AVAILABLE) << row;
    nsCOMPtr<ovIBencodedDictionary> inner;
    EXPECT_EQ(reader->GetDictionary(kKey, getter_AddRefs(inner)), NS_ERROR_NOT_AVAILABLE) << row;
    nsCOMPtr<ovIBencodedList> list;
    EXPECT_EQ(reader->GetList(kKey, getter_AddRefs(list)), NS_ERROR_NOT_AVAILABLE) << row;
    nsCOMPtr<nsIStorageStream> binary;
    EXPECT_EQ(reader->GetBinary(kKey, getter_AddRefs(binary)), NS_ERROR_NOT_AVAILABLE) << row;
    EXPECT_EQ(Bytes(dict.get()), "de") << row;
    // What the buffer held before is replaced.
    std::string into = "d1:ai1ee";
    EXPECT_EQ(OV_BencodedDictionarySerializeInto(reader, into), NS_OK) << row;
    EXPECT_EQ(into, "de") << row;
    // Copied into another, it is an empty dictionary there.
    auto outer = NewDict();
    // Copying in a dictionary that never held anything must store a real empty value: the "de"
    // inside "d1:kdee". After this the key is present in the outer dictionary, so GetDictionary
    // succeeds on it.
    ASSERT_EQ(outer->SetDictionary(kKey, reader), NS_OK) << row;
    EXPECT_EQ(Bytes(outer.get()), "d1:kdee") << row;
    ASSERT_EQ(Reader(outer)->GetDictionary(kKey, getter_AddRefs(inner)), NS_OK) << row;
    EXPECT_EQ(Bytes(inner.get()), "de") << row;
    // The first store makes it hold exactly that.
    ASSERT_EQ(dict->SetInt64(kKey, 7), NS_OK) << row;
    EXPECT_EQ(Bytes(dict.get()), "d1:ki7ee") << row;
  }
}

// Each row sets one value under "k" and reads it back; the stored bytes
// are checked too, since they go on the wire.
TEST(BencodedDictionary, TypedValuesInTheTwelveTypes) {
  // A row's `stored` holds only the bencoded value; the loop wraps it in "d1:k" and "e". `check`
  // reads from the same dictionary that `set` wrote to, so setter, wire bytes and getter are
  // tested together.
  struct TypedCase {
    const char* name;
    std::function<nsresult(ovIBencodedDictionaryMutable*)> set;
    std::string stored;
    std::function<void(ovIBencodedDictionary*)> check;
  };
  // PRTime counts microseconds since 1970, so the last six digits, 042000, are the 42 milliseconds
  // that appear after the comma in the ISO text.
  const PRTime when = PRTime(1141722301042000);  // 2006-03-07T09:05:01,042Z
  nsCOMPtr<ovIDateTime> date = new ovDateTime();
  date->SetTime(when);
  const TypedCase cases[] = {
      {"Bool true", [](auto* d) { return d->SetBool(kKey, PR_TRUE); }, "i1e",
       [](auto* r) {
         // The variable starts as the opposite of the expected answer, so a getter that returns
         // NS_OK without writing its result is caught.
         PRBool v = PR_FALSE;
         EXPECT_EQ(r->GetBool(kKey, &v), NS_OK);
         EXPECT_TRUE(v);
       }},
      {"Bool false", [](auto* d) { return d->SetBool(kKey, PR_FALSE); }, "i0e",
       [](auto* r) {
         PRBool v = PR_TRUE;
         EXPECT_EQ(r->GetBool(kKey, &v), NS_OK);
         EXPECT_FALSE(v);
       }},
      {"Bool from any non-zero", [](auto* d) { return d->SetInt64(kKey, -7); }, "i-7e",
       [](auto* r) {
         PRBool v = PR_FALSE;
         EXPECT_EQ(r->GetBool(kKey, &v), NS_OK);
         EXPECT_TRUE(v);
       }},
      {"String", [](auto* d) { return d->SetString(kKey, nsCString("abc")); }, "3:abc",
       [](auto* r) {
         nsCString v;
         EXPECT_EQ(r->GetString(kKey, v), NS_OK);
         EXPECT_EQ(v, nsCString("abc"));
       }},
      {"String cut at a zero byte", [](auto* d) { return d->SetString(kKey, nsCString("ab\0cd", 5)); }, "2:ab",
       [](auto* r) {
         nsCString v;
         EXPECT_EQ(r->GetString(kKey, v), NS_OK);
         // The argument has five bytes, "ab", a zero and "cd", given with an explicit length.
         // SetString stores those before the zero, so the length read back is 2 and the wire form
         // is "2:ab".
         EXPECT_EQ(v.Length(), 2u);
       }},
      {"Uint8 255", [](auto* d) { return d->SetUint8(kKey, 255); }, "i255e",
       [](auto* r) {
         PRInt64 v = 0;
         EXPECT_EQ(r->GetInt64(kKey, &v), NS_OK);
         EXPECT_EQ(v, 255);
       }},
      {"Uint8 of 300 keeps the low bits", [](auto* d) { return d->SetInt64(kKey, 300); }, "i300e",
       [](auto* r) {
         // Narrow getters do not refuse a value that is too large; they keep its low bits. 300 is
         // 256 + 44, so the low eight bits give 44.
         PRUint8 v = 0;
         EXPECT_EQ(r->GetUint8(kKey, &v), NS_OK);
         EXPECT_EQ(v, 44);
       }},
      {"Int16 -1 read as Uint16", [](auto* d) { return d->SetInt16(kKey, -1); }, "i-1e",
       [](auto* r) {
         // The sign is kept on the wire as i-1e. Read as unsigned, the low sixteen bits are all
         // ones, which is 65535; read as signed, the same bits are -1 again.
         PRUint16 v = 0;
         EXPECT_EQ(r->GetUint16(kKey, &v), NS_OK);
         EXPECT_EQ(v, 65535);
         PRInt16 s = 0;
         EXPECT_EQ(r->GetInt16(kKey, &s), NS_OK);
         EXPECT_EQ(s, -1);
       }},
      {"Uint16 is zero-extended", [](auto* d) { return d->SetUint16(kKey, 65535); }, "i65535e",
       [](auto* r) {
         PRInt16 v = 0;
         EXPECT_EQ(r->GetInt16(kKey, &v), NS_OK);
         EXPECT_EQ(v, -1);
       }},
      {"Int32 is sign-extended", [](auto* d) { return d->SetInt32(kKey, INT32_MIN); }, "i-2147483648e",
       [](auto* r) {
         // INT32_MIN has only bit 31 set in its low 32 bits, so the unsigned reading is 2^31, or
         // 2147483648.
         PRUint32 v = 0;
         EXPECT_EQ(r->GetUint32(kKey, &v), NS_OK);
         EXPECT_EQ(v, 2147483648u);
       }},
      {"Uint32 is zero-extended", [](auto* d) { return d->SetUint32(kKey, UINT32_MAX); }, "i4294967295e",
       [](auto* r) {
         PRInt32 v = 0;
         EXPECT_EQ(r->GetInt32(kKey, &v), NS_OK);
         EXPECT_EQ(v, -1);
         // The 64-bit read tells zero extension from sign extension: had the setter sign-extended
         // UINT32_MAX, this would be -1, while the 32-bit read above would give -1 either way.
         PRInt64 w = 0;
         EXPECT_EQ(r->GetInt64(kKey, &w), NS_OK);
         EXPECT_EQ(w, 4294967295LL);
       }},
      {"Int64 bounds", [](auto* d) { return d->SetInt64(kKey, INT64_MIN); }, "i-9223372036854775808e",
       [](auto* r) {
         PRInt64 v = 0;
         EXPECT_EQ(r->GetInt64(kKey, &v), NS_OK);
         EXPECT_EQ(v, INT64_MIN);
       }},
      {"Uint64 largest is i-1e", [](auto* d) { return d->SetUint64(kKey, UINT64_MAX); }, "i-1e",
       [](auto* r) {
         // Stored integers are signed 64-bit, so an unsigned value from 2^63 up is written as the
         // negative number with the same bits. UINT64_MAX becomes -1 on the wire, and GetUint64
         // turns the bits back.
         PRUint64 v = 0;
         EXPECT_EQ(r->GetUint64(kKey, &v), NS_OK);
         EXPECT_EQ(v, UINT64_MAX);
       }},
      {"Uint64 2^63", [](auto* d) { return d->SetUint64(kKey, PRUint64(1) << 63); }, "i-9223372036854775808e",
       [](auto* r) {
         PRUint64 v = 0;
         EXPECT_EQ(r->GetUint64(kKey, &v), NS_OK);
         EXPECT_EQ(v, PRUint64(1) << 63);
       }},
      {"DateTime", [&](auto* d) { return d->SetDateTime(kKey, date); }, "i1141722301042000e",
       [&](auto* r) {
         nsCOMPtr<ovIDateTime> v;
         // ASSERT here leaves only the lambda, not the whole test, but that is enough to keep the
         // lines below from using a null pointer.
         ASSERT_EQ(r->GetDateTime(kKey, getter_AddRefs(v)), NS_OK);
         ASSERT_TRUE(v);
         EXPECT_NE(v.get(), date.get()) << "a new object";
         PRTime t = 0;
         v->GetTime(&t);
         EXPECT_EQ(t, when);
         nsCString iso;
         v->GetISO8601String(iso);
         EXPECT_EQ(iso, nsCString("2006-03-07T09:05:01,042Z"));
       }},
      {"Time before 1970", [](auto* d) { return d->SetTime(kKey, -5); }, "i-5e",
       [](auto* r) {
         PRTime v = 0;
         EXPECT_EQ(r->GetTime(kKey, &v), NS_OK);
         EXPECT_EQ(v, -5);
       }},
      {"Binary keeps zero bytes", [](auto* d) { return d->SetBinary(kKey, StorageOf(std::string("a\0b", 3))); },
       std::string("3:a\0b", 5),
       [](auto* r) {
         nsCOMPtr<nsIStorageStream> v;
         ASSERT_EQ(r->GetBinary(kKey, getter_AddRefs(v)), NS_OK);
         EXPECT_EQ(StorageBytes(v), std::string("a\0b", 3));
         // The zero byte is cut by SetString, not by GetString: a value stored as binary comes
         // back through the string getter with all three bytes.
         nsCString s;
         EXPECT_EQ(r->GetString(kKey, s), NS_OK);
         EXPECT_EQ(s.Length(), 3u) << "GetString gives every stored byte";
       }},
      {"Binary larger than a segment", [](auto* d) { return d->SetBinary(kKey, StorageOf(std::string(1000, 'x'))); },
       "1000:" + std::string(1000, 'x'),
       [](auto* r) {
         nsCOMPtr<nsIStorageStream> v;
         ASSERT_EQ(r->GetBinary(kKey, getter_AddRefs(v)), NS_OK);
         EXPECT_EQ(StorageBytes(v), std::string(1000, 'x'));
       }},
  };
  for (const auto& c : cases) {
    // The checks run inside lambdas, so a failure would point at the lambda's line; the trace adds
    // the name of the row being run.
    SCOPED_TRACE(c.name);
    auto dict = NewDict();
    ASSERT_EQ(c.set(dict), NS_OK);
    EXPECT_EQ(Escaped(Bytes(dict.get())), Escaped("d1:k" + c.stored + "e"));
    c.check(Reader(dict));
  }
}

// Stores one value of each bencoded kind and then asks for each through getters of other kinds. A
// wrong kind gives the same error as a missing key, so a caller who must tell them apart has to
// use GetValueType.
TEST(BencodedDictionary, GettersOfAnotherKindAnswerNotAvailable) {
  auto dict = NewDict();
  ASSERT_EQ(dict->SetString(nsCString("s"), nsCString("text")), NS_OK);
  ASSERT_EQ(dict->SetInt64(nsCString("i"), 5), NS_OK);
  ASSERT_EQ(dict->SetList(nsCString("l"), Reader(NewList())), NS_OK);
  ASSERT_EQ(dict->SetDictionary(nsCString("d"), Reader(NewDict())), NS_OK);
  auto reader = Reader(dict);

  struct KindCase {
    const char* key;
    PRUint32 type;
  };
  for (const KindCase& c : {KindCase{"i", ovIBencodedDictionary::TYPE_INTEGER},
                            KindCase{"s", ovIBencodedDictionary::TYPE_STRING},
                            KindCase{"l", ovIBencodedDictionary::TYPE_LIST},
                            KindCase{"d", ovIBencodedDictionary::TYPE_DICTIONARY}}) {
    // Starts at a number other than the expected constants, so a call that succeeds without
    // writing its result fails the comparison below.
    PRUint32 type = 99;
    EXPECT_EQ(reader->GetValueType(nsCString(c.key), &type), NS_OK) << c.key;
    EXPECT_EQ(type, c.type) << c.key;
  }
  PRUint32 type = 0;
  EXPECT_EQ(reader->GetValueType(nsCString("missing"), &type), NS_ERROR_NOT_AVAILABLE);

  PRInt64 i = 0;
  PRBool b = PR_FALSE;
  nsCString s;
  nsCOMPtr<nsIStorageStream> storage;
  nsCOMPtr<ovIBencodedList> list;
  nsCOMPtr<ovIBencodedDictionary> sub;
  nsCOMPtr<ovIDateTime> date;
  // No conversion takes place between kinds: a string is not parsed as a number, and below an
  // integer is not printed as a string.
  EXPECT_EQ(reader->GetInt64(nsCString("s"), &i), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(reader->GetBool(nsCString("l"), &b), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(reader->GetDateTime(nsCString("s"), getter_AddRefs(date)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(reader->GetString(nsCString("i"), s), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(reader->GetBinary(nsCString("d"), getter_AddRefs(storage)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(reader->GetList(nsCString("d"), getter_AddRefs(list)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(reader->GetDictionary(nsCString("l"), getter_AddRefs(sub)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(reader->GetDictionary(nsCString("missing"), getter_AddRefs(sub)), NS_ERROR_NOT_AVAILABLE);
}

TEST(BencodedDictionary, KeysSerializeSortedAndSettingAgainReplaces) {
  auto dict = NewDict();
  ASSERT_EQ(dict->SetInt64(nsCString("b"), 1), NS_OK);
  ASSERT_EQ(dict->SetInt64(nsCString("a"), 2), NS_OK);
  ASSERT_EQ(dict->SetInt64(nsCString("c"), 3), NS_OK);
  EXPECT_EQ(Bytes(dict.get()), "d1:ai2e1:bi1e1:ci3ee");
  // Replacing by key keeps one entry, whatever its type was.
  ASSERT_EQ(dict->SetString(nsCString("b"), nsCString("x")), NS_OK);
  EXPECT_EQ(Bytes(dict.get()), "d1:ai2e1:b1:x1:ci3ee");
  // A key holds the bytes before its first zero byte.
  ASSERT_EQ(dict->SetInt64(nsCString("a\0zzz", 5), 9), NS_OK);
  EXPECT_EQ(Bytes(dict.get()), "d1:ai9e1:b1:x1:ci3ee");
  // The empty key is a legal key. It is written as "0:" and sorts before all others, so it comes
  // first in the output.
  ASSERT_EQ(dict->SetInt64(nsCString(""), 0), NS_OK);
  EXPECT_EQ(Bytes(dict.get()), "d0:i0e1:ai9e1:b1:x1:ci3ee");
}

// Printing into a buffer a caller reuses: the bytes Serialize gives, none
// of what the buffer held before, and its room kept. Dictionaries of other
// implementations come through their Serialize.
TEST(BencodedDictionary, SerializeIntoReusesTheBuffer) {
  // The leftovers are shorter than, longer than and equal to nothing beside the new bytes, so both
  // appending to old content and leaving an old tail behind would show up.
  const struct {
    const char* name;
    std::string before;
    std::string text;
  } cases[] = {
      {"empty buffer", "", "abc"},
      {"longer leftovers", std::string(5000, 'q'), "x"},
      {"shorter leftovers", "de", std::string(3000, 'y')},
      {"empty value", "garbage", ""},
  };
  for (const auto& c : cases) {
    auto dict = NewDict();
    ASSERT_EQ(dict->SetString(nsCString("t"), nsCString(c.text.data(), c.text.size())), NS_OK);
    ASSERT_EQ(dict->SetInt64(nsCString("n"), 7), NS_OK);
    const std::string expected = Bytes(dict.get());
    nsCOMPtr<ovIBencodedDictionary> foreign = new corevalues::ForwardingDictionary(Reader(dict));
    // Raw pointers are enough here, because `dict` and `foreign` hold references to both objects
    // for the whole loop.
    for (ovIBencodedDictionary* source : {Reader(dict).get(), foreign.get()}) {
      std::string buffer = c.before;
      // The reserved room exceeds every row's leftovers and output, the largest being a little
      // over 3000 bytes of output and 5000 of leftovers. No growth is needed, so a changed
      // capacity means that the buffer was replaced and not reused.
      buffer.reserve(8192);
      const size_t room = buffer.capacity();
      EXPECT_EQ(OV_BencodedDictionarySerializeInto(source, buffer), NS_OK) << c.name;
      EXPECT_EQ(buffer, expected) << c.name << (source == foreign ? " (other implementation)" : "");
      // The promise to keep the room covers the component's own dictionaries. For another
      // implementation the bytes arrive through its Serialize, and only the content is compared.
      if (source != foreign) {
        EXPECT_EQ(buffer.capacity(), room) << c.name;
      }
    }
  }
  std::string buffer = "x";
  EXPECT_EQ(OV_BencodedDictionarySerializeInto(nullptr, buffer), NS_ERROR_NULL_POINTER);
}

TEST(BencodedDictionary, LoadKeepsTheOldContentOnFailure) {
  // The keys are already in byte order (age, name, peers), so the dictionary prints exactly this
  // text and the comparison after a failed load can use it directly.
  const std::string good = "d3:agei42e4:name5:alice5:peersl4:bob14:bob2ee";
  std::string tooDeep;
  // Builds 65 nested dictionaries around an integer, one more than the 64 levels that Load
  // accepts, with 65 closing bytes so that depth is the only thing wrong.
  for (int i = 0; i < 65; ++i) tooDeep += "d1:k";
  tooDeep += "i1e" + std::string(65, 'e');
  // Besides broken structure, the rows cover integers that have another spelling (042, -0) and one
  // that does not fit: 9223372036854775808 is INT64_MAX + 1. All of them must give the same error
  // code.
  const std::string bad[] = {
      "",                       // nothing at all
      "d",                      // no closing
      "de ",                    // a byte after the dictionary
      "dee",                    // likewise
      "d3:agei42ee" "de",       // two dictionaries
      "le",                     // not a dictionary
      "i1e",                    //
      "d3:agei042ee",           // not canonical
      "d3:agei-0ee",            //
      "d3:age5:ab",             // a length beyond the end
      "di1ei2ee",               // an integer key
      "d1:a",                   // key without value
      "d3:agei9223372036854775808ee",
      tooDeep,
  };
  for (const auto& text : bad) {
    auto dict = NewDict();
    ASSERT_EQ(LoadText(dict, good), NS_OK);
    // Messages show at most forty bytes, which keeps the deeply nested row readable.
    EXPECT_EQ(LoadText(dict, text), NS_ERROR_FILE_CORRUPTED) << Escaped(text.substr(0, 40));
    EXPECT_EQ(Bytes(dict.get()), good) << Escaped(text.substr(0, 40));
  }
  // Loading the same structure sixty-four levels deep is fine.
  std::string deepest;
  // 63 levels are made here and one more is wrapped around them below, 64 in total: the deepest
  // nesting that must still load and print unchanged.
  for (int i = 0; i < 63; ++i) deepest += "d1:k";
  deepest += "i1e" + std::string(63, 'e');
  deepest = "d1:k" + deepest + "e";
  auto dict = NewDict();
  EXPECT_EQ(LoadText(dict, deepest), NS_OK);
  EXPECT_EQ(Bytes(dict.get()), deepest);
  EXPECT_EQ(dict->Load(nullptr), NS_ERROR_INVALID_ARG);
}

TEST(BencodedDictionary, LoadReplacesWholeAndSortsOnSerialize) {
  auto dict = NewDict();
  ASSERT_EQ(dict->SetInt64(nsCString("old"), 1), NS_OK);
  // Keys out of order are accepted on loading, unlike integers in a non-canonical spelling. Order
  // is put right when the dictionary is serialized, so "b" before "a" goes in and "a" before "b"
  // comes out.
  ASSERT_EQ(LoadText(dict, "d1:bi1e1:ai2ee"), NS_OK);
  PRInt64 v = 0;
  EXPECT_EQ(Reader(dict)->GetInt64(nsCString("old"), &v), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(Bytes(dict.get()), "d1:ai2e1:bi1ee");
}

// A writer that delivers the bytes in two parts, the second after the
// reader has asked what is available: one Available answer is not all.
TEST(BencodedDictionary, LoadReadsToTheEndOfTheStream) {
  const std::string text = "d4:infod4:name8:file.bin6:lengthi123456ee8:announce9:udp://x:1e";
  nsCOMPtr<nsIInputStream> in;
  nsCOMPtr<nsIOutputStream> out;
  // With the default arguments both ends of the pipe block, so a read on the empty pipe waits for
  // the writer instead of failing.
  ASSERT_EQ(NS_NewPipe(getter_AddRefs(in), getter_AddRefs(out)), NS_OK);
  PRUint32 written = 0;
  // Twenty bytes end after "8:file", in the middle of the string "file.bin", so the first part
  // cannot be parsed alone.
  ASSERT_EQ(out->Write(text.data(), 20, &written), NS_OK);
  std::thread writer([&] {
    // The delay gives Load time to use up the first part and ask for more. Correctness does not
    // hang on it: if the second part arrives early, the result must be the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PRUint32 n = 0;
    out->Write(text.data() + 20, PRUint32(text.size() - 20), &n);
    // Closing marks the end of the stream. Without it the blocking reader would go on waiting
    // after the last byte, and Load would not return.
    out->Close();
  });
  auto dict = NewDict();
  nsresult rv = dict->Load(in);
  // Join before asserting on the result: a fatal assertion returns from the test, and destroying a
  // thread that is still joinable ends the process.
  writer.join();
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<ovIBencodedDictionary> info;
  ASSERT_EQ(Reader(dict)->GetDictionary(nsCString("info"), getter_AddRefs(info)), NS_OK);
  PRInt64 length = 0;
  EXPECT_EQ(info->GetInt64(nsCString("length"), &length), NS_OK);
  EXPECT_EQ(length, 123456);
}

TEST(BencodedDictionary, LoadRefusesAnIncompleteNonBlockingStream) {
  nsCOMPtr<nsIInputStream> in;
  nsCOMPtr<nsIOutputStream> out;
  // The input end is non-blocking, so reading the drained pipe while the writer is open reports
  // that it would block, which is not the same as the end of the stream.
  ASSERT_EQ(NS_NewPipe(getter_AddRefs(in), getter_AddRefs(out), 0, 0, PR_TRUE, PR_FALSE), NS_OK);
  PRUint32 written = 0;
  // A whole dictionary, but the writer has not finished: more may follow.
  ASSERT_EQ(out->Write("d1:ai1ee", 8, &written), NS_OK);
  auto dict = NewDict();
  ASSERT_EQ(dict->SetInt64(nsCString("kept"), 7), NS_OK);
  // The error is NS_ERROR_FAILURE and not NS_ERROR_FILE_CORRUPTED: the bytes received are well
  // formed, but Load cannot know that they are all. The old entry has to survive this as it
  // survives a parse error.
  EXPECT_EQ(dict->Load(in), NS_ERROR_FAILURE);
  EXPECT_EQ(Bytes(dict.get()), "d4:kepti7ee");
}

// A stream over fixed bytes that lends them through ReadSegments in pieces
// of at most mPiece bytes; Read fails while bytes are left when mNoRead is
// set, so a load that copies instead of parsing in place fails. After its
// bytes it ends, or would block (a writer not done yet).
class LendingStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  LendingStream(std::string aBytes, PRUint32 aPiece, bool aNoRead, bool aBlockAtEnd, PRUint32 aAnnounced)
      : mBytes(std::move(aBytes)), mPiece(aPiece), mNoRead(aNoRead), mBlockAtEnd(aBlockAtEnd),
        mAnnounced(aAnnounced) {}
  NS_IMETHOD Close() override { return NS_OK; }
  // The smaller figure is given for as long as nothing has been consumed; afterwards the true
  // remainder is told. With 6 announced of 16 bytes, the answer is 6 at first and 10 once those
  // six are taken.
  NS_IMETHOD Available(PRUint32* aResult) override {
    // The first answer may tell less than there is, as a socket would.
    PRUint32 left = PRUint32(mBytes.size() - mAt);
    *aResult = mAt == 0 && mAnnounced ? std::min(mAnnounced, left) : left;
    return NS_OK;
  }
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    *aResult = 0;
    // The end is tested before mNoRead, so a loader that parsed lent bytes may still call Read to
    // learn whether the stream has ended. Success with a count of zero means the end; would-block
    // means that more may come.
    if (mAt == mBytes.size()) return mBlockAtEnd ? NS_BASE_STREAM_WOULD_BLOCK : NS_OK;
    if (mNoRead) return NS_ERROR_UNEXPECTED;
    *aResult = std::min<PRUint32>(aCount, PRUint32(mBytes.size() - mAt));
    memcpy(aBuf, mBytes.data() + mAt, *aResult);
    mAt += *aResult;
    return NS_OK;
  }
  // Offers the writer at most mPiece bytes at a time and advances by what it took, which may be
  // less. At the end of the bytes it returns NS_OK with a count of zero even when mBlockAtEnd is
  // set; only Read tells the two endings apart.
  NS_IMETHOD ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount, PRUint32* aResult) override {
    *aResult = 0;
    PRUint32 left = std::min<PRUint32>(aCount, PRUint32(mBytes.size() - mAt));
    while (left > 0) {
      PRUint32 taken = 0;
      // The fourth argument is the number of bytes already handed over in this call, not the
      // position in the whole stream; that is mAt.
      nsresult rv = aWriter(this, aClosure, mBytes.data() + mAt, *aResult, std::min(left, mPiece), &taken);
      // A writer that stops after taking something counts as success with a partial count, since
      // those bytes are consumed. Its own result is returned only if it took nothing at all.
      if (NS_FAILED(rv) || taken == 0) return *aResult ? NS_OK : rv;
      mAt += taken;
      *aResult += taken;
      left -= taken;
    }
    return NS_OK;
  }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_TRUE;
    return NS_OK;
  }

 private:
  // Private because the object is reference counted: it is deleted by its last Release, and must
  // not be placed on the stack or deleted directly.
  ~LendingStream() = default;
  std::string mBytes;
  // Position of the next byte to hand out, shared by Read and ReadSegments, so bytes consumed
  // through one are not given again by the other.
  size_t mAt = 0;
  PRUint32 mPiece;
  bool mNoRead, mBlockAtEnd;
  PRUint32 mAnnounced;
};
NS_IMPL_ISUPPORTS(LendingStream, nsIInputStream)

// Bytes a stream lends are parsed where they lie, with the results a copy
// gives: the same value, the same refusals, the old content kept on failure.
TEST(BencodedDictionary, LoadParsesLentBytesInPlace) {
  // Sixteen bytes with sorted keys, so a successful load prints the same text.
  const std::string whole = "d1:ai1e1:b3:xyze";
  const PRUint32 all = PRUint32(whole.size());
  // A `piece` at least as long as `bytes` lends everything at once; 5 splits the sixteen bytes
  // into 5, 5, 5 and 1. In the row announcing `all` with an extra "x", the first Available hides
  // the seventeenth byte, and the load must still find and refuse it. The row cut to ten bytes
  // ends after the key "b", with no value.
  struct Case {
    const char* name;
    std::string bytes;
    PRUint32 piece;
    bool noRead, blockAtEnd;
    PRUint32 announced;  // 0: Available tells everything
    nsresult expected;
  } cases[] = {
      {"lent whole, never read", whole, all, true, false, 0, NS_OK},
      {"lent in pieces, read as a copy", whole, 5, false, false, 0, NS_OK},
      {"lent whole, bytes after the value", whole + "x", all + 1, false, false, 0, NS_ERROR_FILE_CORRUPTED},
      {"announced value whole, one byte more behind", whole + "x", all + 1, false, false, all,
       NS_ERROR_FILE_CORRUPTED},
      {"announced half, the rest behind", whole, all, false, false, 6, NS_OK},
      {"lent whole, the writer not done", whole, all, true, true, 0, NS_ERROR_FAILURE},
      {"lent whole, cut short", whole.substr(0, 10), 10, false, false, 0, NS_ERROR_FILE_CORRUPTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dict = NewDict();
    ASSERT_EQ(dict->SetInt64(nsCString("kept"), 7), NS_OK);
    nsCOMPtr<nsIInputStream> in = new LendingStream(c.bytes, c.piece, c.noRead, c.blockAtEnd, c.announced);
    EXPECT_EQ(dict->Load(in), c.expected);
    EXPECT_EQ(Bytes(dict.get()), c.expected == NS_OK ? whole : std::string("d4:kepti7ee"));
    // A copy of the same bytes answers the same.
    auto copied = NewDict();
    ASSERT_EQ(copied->SetInt64(nsCString("kept"), 7), NS_OK);
    // An ordinary stream over these bytes would end after them and load successfully, so the row
    // whose writer is not done has no counterpart to compare with.
    if (!c.blockAtEnd) {
      EXPECT_EQ(LoadText(copied, c.bytes), c.expected);
    }
  }
}

TEST(BencodedDictionary, NestedValuesAreCopies) {
  auto dict = NewDict();
  auto list = NewList();
  ASSERT_EQ(list->AppendInt64(1), NS_OK);
  ASSERT_EQ(dict->SetList(nsCString("l"), Reader(list)), NS_OK);
  // Changing the argument afterwards does not reach the stored copy.
  ASSERT_EQ(list->AppendInt64(2), NS_OK);
  EXPECT_EQ(Bytes(dict.get()), "d1:lli1eee");

  // Neither does changing what a getter handed out.
  nsCOMPtr<ovIBencodedList> got;
  ASSERT_EQ(Reader(dict)->GetList(nsCString("l"), getter_AddRefs(got)), NS_OK);
  // The getter returns the read interface, but the object behind it can also be changed. Changing
  // it is the only way to show that it shares nothing with the stored value.
  nsCOMPtr<ovIBencodedListMutable> gotMut = do_QueryInterface(got);
  ASSERT_TRUE(gotMut);
  ASSERT_EQ(gotMut->AppendString(nsCString("x")), NS_OK);
  EXPECT_EQ(Bytes(got.get()), "li1e1:xe");
  EXPECT_EQ(Bytes(dict.get()), "d1:lli1eee");

  auto sub = NewDict();
  ASSERT_EQ(sub->SetInt64(nsCString("z"), 1), NS_OK);
  ASSERT_EQ(sub->SetInt64(nsCString("y"), 2), NS_OK);
  ASSERT_EQ(dict->SetDictionary(nsCString("d"), Reader(sub)), NS_OK);
  ASSERT_EQ(sub->SetInt64(nsCString("x"), 3), NS_OK);
  nsCOMPtr<ovIBencodedDictionary> gotDict;
  ASSERT_EQ(Reader(dict)->GetDictionary(nsCString("d"), getter_AddRefs(gotDict)), NS_OK);
  EXPECT_EQ(Bytes(gotDict.get()), "d1:yi2e1:zi1ee");
  // The stored dictionary has neither the later "x" nor the order in which its keys were set:
  // nested dictionaries are sorted too, "y" before "z", as are "d" and "l" outside.
  EXPECT_EQ(Bytes(dict.get()), "d1:dd1:yi2e1:zi1ee1:lli1eee");
}

TEST(BencodedDictionary, SettingADictionaryIntoItselfStoresItsFormerContent) {
  auto dict = NewDict();
  ASSERT_EQ(dict->SetInt64(nsCString("a"), 1), NS_OK);
  ASSERT_EQ(dict->SetDictionary(nsCString("self"), Reader(dict)), NS_OK);
  // The second copy is taken after "self" was stored, so "self2" holds both "a" and the first
  // copy, while "self" holds just "a". Neither contains itself, so serializing ends.
  ASSERT_EQ(dict->SetDictionary(nsCString("self2"), Reader(dict)), NS_OK);
  EXPECT_EQ(Bytes(dict.get()), "d1:ai1e4:selfd1:ai1ee5:self2d1:ai1e4:selfd1:ai1eeee");
}

// Nesting built through the interface is bounded like parsed nesting, so
// that everything a dictionary serializes can be loaded again.
TEST(BencodedDictionary, NestingThroughSettersIsBounded) {
  // Wraps the dictionary in a new one each round until the setter refuses. The innermost empty
  // dictionary counts as level one, so the wrap that would make level 65 is the one that fails.
  nsCOMPtr<ovIBencodedDictionaryMutable> inner = NewDict();
  int levels = 1;
  while (true) {
    auto outer = NewDict();
    nsresult rv = outer->SetDictionary(nsCString("k"), Reader(inner));
    if (NS_FAILED(rv)) {
      EXPECT_EQ(rv, NS_ERROR_FILE_CORRUPTED);
      break;
    }
    inner = outer;
    ++levels;
    // Ends the test if the setter never refuses; without it a missing bound would make this loop
    // endless.
    ASSERT_LE(levels, 64);
  }
  EXPECT_EQ(levels, 64);
  auto copy = NewDict();
  // `inner` is still the last accepted dictionary, since a refused wrap leaves the loop before the
  // assignment. It is therefore the deepest value the setters can build, and Load has to take it.
  EXPECT_EQ(LoadText(copy, Bytes(inner.get())), NS_OK);
}

// The system's binary values go in as they are; what comes out is a plain
// storage stream without the 64 KiB bound, since a stored byte string (a
// torrent's piece digests) may be longer.
TEST(BencodedDictionary, BinaryStoragesAreBinaryValues) {
  nsCOMPtr<ovIBinaryStorage> binary = new ovBinaryStorage();
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(binary->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  // The explicit length is needed because the first byte is zero; without it the string would be
  // empty.
  const std::string bytes("\x00\x01zz\xff", 5);
  PRUint32 written = 0;
  ASSERT_EQ(out->Write(bytes.data(), PRUint32(bytes.size()), &written), NS_OK);
  out->Close();
  auto dict = NewDict();
  ASSERT_EQ(dict->SetBinary(kKey, binary), NS_OK);
  EXPECT_EQ(Escaped(Bytes(dict.get())), Escaped("d1:k5:" + bytes + "e"));
  nsCString hex;
  nsCOMPtr<ovIHexConverter> converter = new ovHexConverter();
  // Encoding the same storage after SetBinary shows that storing it as a value did not use it up
  // or change it.
  EXPECT_EQ(converter->EncodeStorage(binary, hex), NS_OK);
  EXPECT_EQ(hex.Storage(), "00017a7aff");

  // 100000 bytes exceed the 65536 that a binary storage may hold, so the getter has to return
  // another kind of stream.
  const std::string large(100000, 'p');
  ASSERT_EQ(LoadText(dict, "d6:pieces100000:" + large + "e"), NS_OK);
  nsCOMPtr<nsIStorageStream> pieces;
  ASSERT_EQ(Reader(dict)->GetBinary(nsCString("pieces"), getter_AddRefs(pieces)), NS_OK);
  // Comparing to a bool keeps a failure from printing both 100000-byte strings.
  EXPECT_EQ(StorageBytes(pieces) == large, true);

  nsCOMPtr<ovIBinaryStorage> empty = new ovBinaryStorage();
  ASSERT_EQ(dict->SetBinary(kKey, empty), NS_OK);
  // Starts non-empty so that the getter must clear it. An empty binary is a value that is present,
  // so the read succeeds where a missing key would give an error.
  nsCString value("x");
  EXPECT_EQ(Reader(dict)->GetString(kKey, value), NS_OK);
  EXPECT_TRUE(value.IsEmpty());
}

TEST(BencodedDictionary, NullArgumentsAndReservedSlots) {
  auto dict = NewDict();
  auto reader = Reader(dict);
  // The key does not exist either, so the error shows which check wins: a null result pointer is
  // refused before a missing key is reported.
  EXPECT_EQ(reader->GetInt64(kKey, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(reader->GetUint8(kKey, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(reader->GetList(kKey, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(reader->GetValueType(kKey, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(reader->Serialize(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(dict->SetDateTime(kKey, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(dict->SetBinary(kKey, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(dict->SetList(kKey, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(dict->SetDictionary(kKey, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(reader->GetReserved1(kKey, nullptr), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(reader->GetReserved2(kKey, nullptr), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(dict->SetReserved1(kKey, nullptr), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(dict->SetReserved2(kKey, nullptr), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(Bytes(dict.get()), "de") << "failed calls change nothing";
}

// ---- Independent tools ---------------------------------------------------

const char kPython[] = "/usr/bin/python3";

// Asks the same interpreter that LibtorrentBencode runs, since another Python on the machine may
// not have the module.
bool HaveLibtorrent() { return corevalues::HaveProgram(std::string(kPython) + " -c 'import libtorrent'"); }

std::string Hex(const std::string& aBytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned: with a signed char, 0xff would shift to a negative number and
  // index before the table. For 0xc3 the two digits are c and 3.
  for (unsigned char c : aBytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Reads two digits at a time, so "6465" gives "de". A single character left at the end is ignored,
// and empty input gives an empty string.
std::string Unhex(const std::string& aHex) {
  std::string out;
  for (size_t i = 0; i + 1 < aHex.size(); i += 2) out.push_back(char(std::stoi(aHex.substr(i, 2), nullptr, 16)));
  return out;
}

// libtorrent's bencode of a Python expression (handed over in a file, so
// that no shell quoting gets in the way).
std::string LibtorrentBencode(const std::string& aPythonValue) {
  // Declared before the command is built, so the directory outlives the run that reads from it.
  corevalues::TempDir dir;
  corevalues::WriteFile(dir / "value.py", aPythonValue);
  // The program prints hex because bencoded bytes need not be valid text, which Python's text
  // output requires.
  std::string command = std::string(kPython) +
                        " -c 'import libtorrent as lt,sys; "
                        "sys.stdout.write(lt.bencode(eval(open(sys.argv[1]).read())).hex())' " +
                        (dir / "value.py");
  int status = 0;
  std::string out = corevalues::Run(command, &status);
  // A non-fatal check, since ASSERT cannot be used in a function that returns a value. After a
  // failure the caller's comparison goes on with whatever was printed.
  EXPECT_EQ(status, 0) << aPythonValue;
  return Unhex(out);
}

TEST(BencodedDictionaryPeers, CanonicalBytesEqualLibtorrents) {
  if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";

  // Built through the typed setters.
  auto dict = NewDict();
  ASSERT_EQ(dict->SetInt64(nsCString("b"), 1), NS_OK);
  ASSERT_EQ(dict->SetString(nsCString("a"), nsCString("x")), NS_OK);
  ASSERT_EQ(dict->SetUint64(nsCString("neg"), PRUint64(1) << 63), NS_OK);
  ASSERT_EQ(dict->SetInt64(nsCString("max"), INT64_MAX), NS_OK);
  ASSERT_EQ(dict->SetBinary(nsCString("bin"), StorageOf(std::string("\0\xff\x7f", 3))), NS_OK);
  ASSERT_EQ(dict->SetString(nsCString("\xc3\xa9t\xc3\xa9"), nsCString("summer")), NS_OK);
  // Keys are ordered by byte value, so the capital "Z" comes before all the lower-case keys, and
  // the accented key, which begins with 0xc3, comes last.
  ASSERT_EQ(dict->SetString(nsCString("Z"), nsCString("")), NS_OK);
  auto list = NewList();
  ASSERT_EQ(list->AppendInt32(-1), NS_OK);
  ASSERT_EQ(list->AppendString(nsCString("two")), NS_OK);
  auto inner = NewDict();
  ASSERT_EQ(inner->SetInt64(nsCString("z"), 0), NS_OK);
  ASSERT_EQ(inner->SetInt64(nsCString("y"), 0), NS_OK);
  ASSERT_EQ(list->AppendDictionary(Reader(inner)), NS_OK);
  ASSERT_EQ(list->AppendList(Reader(NewList())), NS_OK);
  ASSERT_EQ(dict->SetList(nsCString("c"), Reader(list)), NS_OK);
  ASSERT_EQ(dict->SetDictionary(nsCString("empty"), Reader(NewDict())), NS_OK);
  // The doubled backslashes leave the escapes for Python to read. The entries are in the order of
  // the setter calls, not sorted, so the sorting on both sides is tested.
  const std::string python =
      "{'b': 1, 'a': 'x', 'neg': -9223372036854775808, 'max': 9223372036854775807, "
      "'bin': b'\\x00\\xff\\x7f', '\\u00e9t\\u00e9': 'summer', 'Z': '', "
      "'c': [-1, 'two', {'z': 0, 'y': 0}, []], 'empty': {}}";
  EXPECT_EQ(Escaped(Bytes(dict.get())), Escaped(LibtorrentBencode(python)));

  // Loaded from unsorted bytes, zero bytes and high bytes in the keys:
  // our canonical form against libtorrent's bdecode and bencode.
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, and a literal is split after \x00 where the next letter
  // would be read as another hex digit. Two keys differ only after a zero byte, so a comparison
  // that stops there would misplace them; 0xff must sort after 0x7f, which needs unsigned bytes.
  // Loaded keys keep their zeros, whereas the setters cut a key there.
  const std::string unsorted[] = {
      "d1:bi1e1:a1:x2:\xc3\xa9le3:a\x00" "bi2e3:a\x00" "ai3e1:\x00i4ee"s,
      "d4:zzzzd1:ci1e1:bi2ee1:yl" "d1:qi1e1:pi2eeee"s,
      "d2:aai1e1:ai2e3:aaai3e1:\xffi4e1:\x7fi5ee"s,
  };
  for (const auto& text : unsorted) {
    auto loaded = NewDict();
    ASSERT_EQ(LoadText(loaded, text), NS_OK) << Escaped(text);
    EXPECT_EQ(Escaped(Bytes(loaded.get())),
              Escaped(LibtorrentBencode("lt.bdecode(bytes.fromhex(\"" + Hex(text) + "\"))")));
  }
}

TEST(BencodedDictionaryPeers, MktorrentFilesParseAndPrintByteForByte) {
  if (!corevalues::HaveProgram("command -v mktorrent")) GTEST_SKIP() << "mktorrent is not installed";
  corevalues::TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  std::filesystem::create_directories(dir / "share/sub");
  std::string big;
  // A fixed pattern makes each run the same. As 7919 is odd, the low byte passes through all 256
  // values, so the content is not uniform.
  for (int i = 0; i < 300000; ++i) big.push_back(char((i * 7919) & 0xff));
  corevalues::WriteFile(dir / "share/a.bin", big);
  corevalues::WriteFile(dir / "share/sub/b.txt", "hello\n");
  corevalues::WriteFile(dir / "single.dat", std::string(70000, '\0'));

  struct TorrentCase {
    const char* source;
    const char* extra;
  };
  // A directory gives a torrent with a list of files, and a single file gives the other layout,
  // here with the private flag and a comment. With -l 15 pieces are 2^15 = 32768 bytes, so the
  // 300006 bytes of "share" make ten.
  for (const TorrentCase& c : {TorrentCase{"share", "-l 15"}, TorrentCase{"single.dat", "-p -c 'a comment'"}}) {
    std::string torrent = dir / (std::string(c.source) + ".torrent");
    int status = 0;
    // Runs inside the directory so that the source is given as a relative name, which is the name
    // expected in the info dictionary below.
    corevalues::Run("cd " + dir.Path() + " && mktorrent -a http://127.0.0.1:6969/announce " + c.extra + " -o " +
                        torrent + " " + c.source + " >/dev/null 2>&1",
                    &status);
    ASSERT_EQ(status, 0) << c.source;
    std::string bytes = corevalues::ReadFile(torrent);
    ASSERT_FALSE(bytes.empty());

    auto dict = NewDict();
    ASSERT_EQ(LoadText(dict, bytes), NS_OK) << c.source;
    // Equality with the tool's own bytes shows that parsing lost nothing and that both order the
    // keys alike. Comparing to a bool keeps binary data out of the failure message.
    EXPECT_EQ(Bytes(dict.get()) == bytes, true) << c.source << " re-prints differently";

    nsCString announce;
    EXPECT_EQ(Reader(dict)->GetString(nsCString("announce"), announce), NS_OK);
    EXPECT_EQ(announce, nsCString("http://127.0.0.1:6969/announce"));
    nsCOMPtr<ovIBencodedDictionary> info;
    ASSERT_EQ(Reader(dict)->GetDictionary(nsCString("info"), getter_AddRefs(info)), NS_OK);
    nsCString name;
    EXPECT_EQ(info->GetString(nsCString("name"), name), NS_OK);
    EXPECT_EQ(name, nsCString(c.source));
    nsCOMPtr<nsIStorageStream> pieces;
    ASSERT_EQ(info->GetBinary(nsCString("pieces"), getter_AddRefs(pieces)), NS_OK);
    PRUint32 piecesLength = 0;
    pieces->GetLength(&piecesLength);
    EXPECT_GT(piecesLength, 0u);
    // The value is a run of 20-byte digests, one for each piece, with no separators, so ten pieces
    // give 200 bytes. A remainder would mean that bytes were lost or added.
    EXPECT_EQ(piecesLength % 20, 0u) << "SHA-1 digests";
  }
}

}  // namespace
