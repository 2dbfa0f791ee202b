// The bencoded value tree: the canonical acceptance rules, key order,
// nesting bound and printing of every kind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CoreValueTestSupport.h"
#include "core/src/ovBencodeValue.h"

using corevalues::Escaped;

namespace {

// One row for the list and dictionary tests. The input may run on past the value, so consumed
// counts only the value's own bytes: "lee" gives 2. Rejected rows carry 0 there, and the loops
// don't check it.
struct ParseCase {
  std::string input;
  nsresult rv;
  PRUint32 consumed;  // when accepted
};

// Parses from a heap copy of exactly the input's size, so that ASan
// catches any read past the given length.
template <class T>
nsresult ParseExact(T& aValue, const std::string& aInput, PRUint32* aConsumed) {
  // An empty input still gets a one-byte block, while the length passed to Parse stays zero.
  std::unique_ptr<char[]> copy(new char[aInput.size() ? aInput.size() : 1]);
  memcpy(copy.get(), aInput.data(), aInput.size());
  // The copy is freed when this returns, so whatever a test reads from the value afterwards must
  // be the value's own bytes. A value that kept pointers into its input would show up under ASan
  // in the later GetData or Print.
  return aValue.Parse(copy.get(), PRUint32(aInput.size()), aConsumed);
}

// Gives the printed form as a string, or "<failed>" when Print refuses. The result code goes to
// aRv in both cases, so a test can tell which failure it was. Print hands its buffer to the
// caller, who releases it with free.
template <class T>
std::string Printed(T& aValue, nsresult* aRv = nullptr) {
  char* buf = nullptr;
  PRUint32 len = 0;
  nsresult rv = aValue.Print(&buf, &len);
  if (aRv) *aRv = rv;
  if (NS_FAILED(rv)) return "<failed>";
  // Built from pointer and length, since printed strings and keys may hold zero bytes.
  std::string out(buf, len);
  free(buf);
  return out;
}

// Each number has exactly one accepted spelling: no leading zeros, no plus sign, no negative zero,
// no blanks, and a closing e. Bytes after that e are left alone.
TEST(BencodeValue, IntegersOnlyInCanonicalForm) {
  struct IntCase {
    std::string input;
    nsresult rv;
    PRInt64 value;
    PRUint32 consumed;
  };
  // The 64-bit limits are accepted and the next number past each end is refused instead of
  // wrapping. INT64_MAX has 19 digits, so with i and e it takes 21 bytes; INT64_MIN has a sign as
  // well and takes 22.
  const IntCase cases[] = {
      {"i0e", NS_OK, 0, 3},
      {"i42e", NS_OK, 42, 4},
      {"i-3e", NS_OK, -3, 4},
      {"i7eXYZ", NS_OK, 7, 3},
      {"i9223372036854775807e", NS_OK, INT64_MAX, 21},
      {"i-9223372036854775808e", NS_OK, INT64_MIN, 22},
      {"i9223372036854775808e", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"i-9223372036854775809e", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"i99999999999999999999e", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"i-0e", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"i03e", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"i00e", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"i-03e", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"i+3e", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"i 3e", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"i3 e", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"ie", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"i-e", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"i3", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"i12", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"i1.5e", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"3e", NS_ERROR_FILE_CORRUPTED, 0, 0},
      {"", NS_ERROR_FILE_CORRUPTED, 0, 0},
  };
  for (const auto& c : cases) {
    ovBencodeInteger value;
    PRUint32 consumed = 0;
    EXPECT_EQ(ParseExact(value, c.input, &consumed), c.rv) << c.input;
    PRInt64 got = 0;
    if (c.rv == NS_OK) {
      EXPECT_EQ(value.GetValue(&got), NS_OK) << c.input;
      EXPECT_EQ(got, c.value) << c.input;
      EXPECT_EQ(consumed, c.consumed) << c.input;
      // With one spelling per number, printing must give back the very bytes consumed: "i7eXYZ"
      // consumes 3 and prints "i7e".
      EXPECT_EQ(Printed(value), c.input.substr(0, c.consumed));
    } else {
      EXPECT_EQ(value.GetValue(&got), NS_ERROR_NOT_INITIALIZED) << "a failed parse leaves it unset: " << c.input;
    }
  }
}

// The length prefix follows the same strict rules as an integer, and the bytes after the colon are
// taken as they are, zero bytes included. Consumed is prefix plus colon plus length:
// "10:0123456789" gives 2 + 1 + 10 = 13.
TEST(BencodeValue, StringsOnlyInCanonicalForm) {
  struct StrCase {
    std::string input;
    nsresult rv;
    std::string bytes;
    PRUint32 consumed;
  };
  // The huge lengths probe overflow. 4294967296 cut to 32 bits would be 0 and pass as an empty
  // string; 4294967295 fits, but adding it to an offset in 32 bits would wrap. The last one
  // doesn't fit in 64 bits either. Rows with a zero byte give their size, because a plain literal
  // would end at it.
  const StrCase cases[] = {
      {"0:", NS_OK, "", 2},
      {"3:abc", NS_OK, "abc", 5},
      {"3:abcdef", NS_OK, "abc", 5},
      {std::string("3:a\0c", 5), NS_OK, std::string("a\0c", 3), 5},
      {"10:0123456789", NS_OK, "0123456789", 13},
      {"03:abc", NS_ERROR_FILE_CORRUPTED, "", 0},
      {"00:", NS_ERROR_FILE_CORRUPTED, "", 0},
      {"-1:a", NS_ERROR_FILE_CORRUPTED, "", 0},
      {"+1:a", NS_ERROR_FILE_CORRUPTED, "", 0},
      {" 1:a", NS_ERROR_FILE_CORRUPTED, "", 0},
      {"3:ab", NS_ERROR_FILE_CORRUPTED, "", 0},
      {"3abc", NS_ERROR_FILE_CORRUPTED, "", 0},
      {"3", NS_ERROR_FILE_CORRUPTED, "", 0},
      {":", NS_ERROR_FILE_CORRUPTED, "", 0},
      {"4294967296:a", NS_ERROR_FILE_CORRUPTED, "", 0},
      {"4294967295:a", NS_ERROR_FILE_CORRUPTED, "", 0},
      {"99999999999999999999999:a", NS_ERROR_FILE_CORRUPTED, "", 0},
  };
  for (const auto& c : cases) {
    ovBencodeString value;
    PRUint32 consumed = 0;
    EXPECT_EQ(ParseExact(value, c.input, &consumed), c.rv) << Escaped(c.input);
    if (c.rv != NS_OK) {
      EXPECT_FALSE(value.IsSet()) << Escaped(c.input);
      continue;
    }
    const char* data = nullptr;
    PRUint32 len = 0;
    ASSERT_EQ(value.GetData(&data, &len), NS_OK);
    EXPECT_EQ(std::string(data, len), c.bytes) << Escaped(c.input);
    EXPECT_EQ(consumed, c.consumed) << Escaped(c.input);
    EXPECT_EQ(Printed(value), c.input.substr(0, c.consumed));
  }
}

// A list parses only a list, so the well-formed "de" is refused here. In "l3:abe" the string takes
// the last e as its third byte, which leaves the list without an end.
TEST(BencodeValue, ListsAcceptAndReject) {
  const ParseCase cases[] = {
      {"le", NS_OK, 2},
      {"lee", NS_OK, 2},
      {"li1ei2ee", NS_OK, 8},
      {"l3:abci1ee", NS_OK, 10},
      {"llelelee", NS_OK, 8},
      {"ld1:ai1eee", NS_OK, 10},
      {"l", NS_ERROR_FILE_CORRUPTED, 0},
      {"li1e", NS_ERROR_FILE_CORRUPTED, 0},
      {"l3:abc", NS_ERROR_FILE_CORRUPTED, 0},
      {"l3:abe", NS_ERROR_FILE_CORRUPTED, 0},
      {"lxe", NS_ERROR_FILE_CORRUPTED, 0},
      {"li03ee", NS_ERROR_FILE_CORRUPTED, 0},
      {"de", NS_ERROR_FILE_CORRUPTED, 0},
      {"e", NS_ERROR_FILE_CORRUPTED, 0},
  };
  for (const auto& c : cases) {
    ovBencodeList list;
    PRUint32 consumed = 0;
    EXPECT_EQ(ParseExact(list, c.input, &consumed), c.rv) << c.input;
    if (c.rv == NS_OK) {
      EXPECT_EQ(consumed, c.consumed) << c.input;
      EXPECT_EQ(Printed(list), c.input.substr(0, c.consumed));
    } else {
      // Elements read before the error are dropped too: "li1e" has a good first element but no
      // closing e, and still counts 0.
      EXPECT_EQ(list.Count(), 0u) << c.input;
    }
  }
}

// Keys must be strings in canonical form, and each needs a value before the closing e. "d1:ae"
// ends after the key, while "d1:a0:e" passes because an empty string is a value.
TEST(BencodeValue, DictionaryEntriesMustBeStringKeyedPairs) {
  const ParseCase cases[] = {
      {"de", NS_OK, 2},
      {"d1:ai1ee", NS_OK, 8},
      {"d1:a0:e", NS_OK, 7},
      {"le", NS_ERROR_FILE_CORRUPTED, 0},
      {"d1:ald1:bleeee", NS_OK, 14},
      {"di1ei2ee", NS_ERROR_FILE_CORRUPTED, 0},
      {"dlei1ee", NS_ERROR_FILE_CORRUPTED, 0},
      {"d1:ae", NS_ERROR_FILE_CORRUPTED, 0},
      {"d1:ai1e", NS_ERROR_FILE_CORRUPTED, 0},
      {"d1:axe", NS_ERROR_FILE_CORRUPTED, 0},
      {"d01:ai1ee", NS_ERROR_FILE_CORRUPTED, 0},
  };
  for (const auto& c : cases) {
    ovBencodeDictionary dict;
    PRUint32 consumed = 0;
    EXPECT_EQ(ParseExact(dict, c.input, &consumed), c.rv) << c.input;
    if (c.rv == NS_OK) {
      EXPECT_EQ(consumed, c.consumed) << c.input;
    }
  }
}

TEST(BencodeValue, FailedParseDiscardsEarlierContent) {
  ovBencodeList list;
  PRUint32 consumed = 0;
  ASSERT_EQ(list.Parse("li1ei2ee", 8, &consumed), NS_OK);
  ASSERT_EQ(list.Count(), 2u);
  // The same text without its final e, parsed into the list that already holds two elements. A
  // count of 0 then shows that neither the old elements nor the newly read ones remain.
  EXPECT_EQ(list.Parse("li1ei2e", 7, &consumed), NS_ERROR_FILE_CORRUPTED);
  EXPECT_EQ(list.Count(), 0u);
}

// The bytes 1:ai5e would be one pair inside a dictionary. A list has no pairs, so they come out as
// a string followed by an integer.
TEST(BencodeValue, ABarePairInAListIsTwoElements) {
  ovBencodeList list;
  PRUint32 consumed = 0;
  ASSERT_EQ(list.Parse("l1:ai5ee", 8, &consumed), NS_OK);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.ElementAt(0)->GetType(), OV_BENCODE_STRING);
  EXPECT_EQ(list.ElementAt(1)->GetType(), OV_BENCODE_INTEGER);
  EXPECT_EQ(list.ElementAt(2), nullptr);
}

// The outermost container counts as level one, so 64 nested containers parse and 65 don't. Lists
// and dictionaries are both tried, since each has to keep the bound.
TEST(BencodeValue, NestingIsBoundedAtSixtyFourLevels) {
  for (const char letter : {'l', 'd'}) {
    // Builds well-formed text of the given depth, so that depth alone can cause a refusal. Three
    // levels give "llleee" or "d1:kd1:kdeee".
    auto nested = [&](int aLevels) {
      std::string text;
      if (letter == 'l') {
        text = std::string(aLevels, 'l') + std::string(aLevels, 'e');
      } else {
        // d1:k d1:k ... de ... e: every level but the innermost holds key k.
        for (int i = 0; i < aLevels - 1; ++i) text += "d1:k";
        text += "de";
        text += std::string(aLevels - 1, 'e');
      }
      return text;
    };
    for (int levels : {1, 2, 63, 64}) {
      std::string text = nested(levels);
      PRUint32 consumed = 0;
      std::unique_ptr<ovBencodeValue> value = OV_BencodeCreateValue(letter == 'l' ? OV_BENCODE_LIST : OV_BENCODE_DICTIONARY);
      EXPECT_EQ(value->Parse(text.data(), PRUint32(text.size()), &consumed), NS_OK) << letter << levels;
      EXPECT_EQ(consumed, text.size());
    }
    // 65 is the first depth past the bound. At 100000 a parser that recursed without a limit could
    // run out of stack instead of returning an error.
    for (int levels : {65, 66, 100000}) {
      std::string text = nested(levels);
      PRUint32 consumed = 0;
      std::unique_ptr<ovBencodeValue> value = OV_BencodeCreateValue(letter == 'l' ? OV_BENCODE_LIST : OV_BENCODE_DICTIONARY);
      EXPECT_EQ(value->Parse(text.data(), PRUint32(text.size()), &consumed), NS_ERROR_FILE_CORRUPTED)
          << letter << levels;
    }
  }
}

// The outer dictionary closes only at the last byte, so no shorter prefix is a complete value. The
// cuts fall inside length prefixes, string bytes and digits, between key and value, and before
// closing letters; n = 0 is the empty input.
TEST(BencodeValue, EveryTruncationOfAValueIsRejected) {
  const std::string whole = "d4:infod6:lengthi1234e4:name5:a.txt6:pieces20:aaaaaaaaaaaaaaaaaaaae"
                            "5:tiersll3:abcel3:defeee";
  ovBencodeDictionary full;
  PRUint32 consumed = 0;
  ASSERT_EQ(ParseExact(full, whole, &consumed), NS_OK);
  ASSERT_EQ(consumed, whole.size());
  for (size_t n = 0; n < whole.size(); ++n) {
    ovBencodeDictionary dict;
    EXPECT_EQ(ParseExact(dict, whole.substr(0, n), &consumed), NS_ERROR_FILE_CORRUPTED) << n;
  }
}

// Empty and unset differ. A new list or dictionary is empty and prints at once, while a new string
// or integer has no value and refuses to print until it gets one.
TEST(BencodeValue, EmptyValuesPrintAsTwoBytes) {
  ovBencodeString empty("", 0);
  ovBencodeList list;
  ovBencodeDictionary dict;
  EXPECT_EQ(Printed(empty), "0:");
  EXPECT_EQ(Printed(list), "le");
  EXPECT_EQ(Printed(dict), "de");

  ovBencodeString unset;
  ovBencodeInteger unsetInt;
  nsresult rv = NS_OK;
  Printed(unset, &rv);
  EXPECT_EQ(rv, NS_ERROR_NOT_INITIALIZED);
  Printed(unsetInt, &rv);
  EXPECT_EQ(rv, NS_ERROR_NOT_INITIALIZED);
  EXPECT_TRUE(unset.Equals(nullptr, 0)) << "an unset string equals only a null pointer";
  EXPECT_FALSE(unset.Equals("", 0));
  EXPECT_TRUE(empty.Equals("", 0));
  EXPECT_FALSE(empty.Equals(nullptr, 0));
}

// A pair prints as its key followed directly by its value, with no letters around them: "1:k" and
// "i-7e" make "1:ki-7e". With either half absent it refuses.
TEST(BencodeValue, PairsNeedKeyAndValue) {
  ovBencodePair pair;
  nsresult rv = NS_OK;
  Printed(pair, &rv);
  EXPECT_EQ(rv, NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(pair.SetKey(nullptr, 1), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(pair.SetKey("k"), NS_OK);
  Printed(pair, &rv);
  EXPECT_EQ(rv, NS_ERROR_NOT_INITIALIZED);
  pair.SetValue(std::make_unique<ovBencodeInteger>(-7));
  EXPECT_EQ(Printed(pair), "1:ki-7e");

  // A pair's failure passes up through its dictionary unchanged.
  ovBencodeDictionary dict;
  // Append asks only for a key, so a pair without a value gets in and the lack shows at printing.
  auto incomplete = std::make_unique<ovBencodePair>();
  incomplete->SetKey("x");
  ASSERT_TRUE(dict.Append(std::move(incomplete)));
  Printed(dict, &rv);
  EXPECT_EQ(rv, NS_ERROR_NOT_INITIALIZED);
}

// Passes the key with its length, so keys with zero bytes arrive whole.
std::unique_ptr<ovBencodePair> MakePair(const std::string& aKey, PRInt64 aValue) {
  auto pair = std::make_unique<ovBencodePair>();
  pair->SetKey(aKey.data(), PRUint32(aKey.size()));
  pair->SetValue(std::make_unique<ovBencodeInteger>(aValue));
  return pair;
}

// Keys are ordered byte by byte as unsigned values, and a key that is a prefix of another comes
// first. Thus "Z" (0x5A) precedes "_" (0x5F) and "a" (0x61).
TEST(BencodeValue, PrintingSortsKeysAsByteStrings) {
  struct SortCase {
    std::vector<std::string> keys;  // in insertion order
    std::vector<std::string> sorted;
  };
  const SortCase cases[] = {
      {{"b", "ab", "a"}, {"a", "ab", "b"}},
      {{"abc", "ab", "a", "abcd"}, {"a", "ab", "abc", "abcd"}},
      {{"Z", "a", "_"}, {"Z", "_", "a"}},
      // Bytes from 0x80 up are above ASCII: unsigned comparison.
      {{"\xc3\xa9", "z", "\x01"}, {"\x01", "z", "\xc3\xa9"}},
      // Zero bytes are ordinary bytes: a comparison that stopped at them
      // would take the first two as equal.
      {{std::string("a\0b", 3), std::string("a\0a", 3), "a", std::string("a\0", 2)},
       {"a", std::string("a\0", 2), std::string("a\0a", 3), std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    ovBencodeDictionary dict;
    // Each pair's value is its insertion index, which shows that values move along with their
    // keys. Keys b, ab, a must print as "d1:ai2e2:abi1e1:bi0ee".
    PRInt64 n = 0;
    for (const auto& key : c.keys) ASSERT_TRUE(dict.Append(MakePair(key, n++)));
    std::string expected = "d";
    for (const auto& key : c.sorted) {
      expected += std::to_string(key.size()) + ":" + key + "i";
      for (size_t i = 0; i < c.keys.size(); ++i)
        if (c.keys[i] == key) expected += std::to_string(i);
      expected += "e";
    }
    expected += "e";
    // Printing has a side effect on the dictionary: it reorders the stored pairs. The check of the
    // stored order below relies on this call having run.
    EXPECT_EQ(Escaped(Printed(dict)), Escaped(expected));
    // Sorted in place: the stored order now follows the keys.
    for (size_t i = 0; i < c.sorted.size(); ++i)
      EXPECT_EQ(static_cast<ovBencodePair*>(dict.ElementAt(PRUint32(i)))->KeyBytes(), c.sorted[i]);
  }
}

// Parse keeps pairs whose key repeats, unlike Append, which replaces them. Sorting leaves the
// repeats in their order of arrival, so b with 1 still precedes b with 3.
TEST(BencodeValue, RepeatedKeysParseAndPrintEveryRepeat) {
  const std::string text = "d1:bi1e1:ai2e1:bi3ee";
  ovBencodeDictionary dict;
  PRUint32 consumed = 0;
  ASSERT_EQ(dict.Parse(text.data(), PRUint32(text.size()), &consumed), NS_OK);
  EXPECT_EQ(dict.Count(), 3u);
  PRInt64 value = 0;
  ASSERT_NE(dict.Find("b", 1), nullptr);
  static_cast<ovBencodeInteger*>(dict.Find("b", 1))->GetValue(&value);
  EXPECT_EQ(value, 1) << "Find gives the first pair with the key";
  EXPECT_EQ(Printed(dict), "d1:ai2e1:bi1e1:bi3ee");
}

// Replacing drops the old pair and adds the new one at the end, so the stored order becomes a, b
// after b, a, b.
TEST(BencodeValue, AppendReplacesByKey) {
  ovBencodeDictionary dict;
  ASSERT_TRUE(dict.Append(MakePair("b", 1)));
  ASSERT_TRUE(dict.Append(MakePair("a", 2)));
  ASSERT_TRUE(dict.Append(MakePair("b", 3)));
  ASSERT_EQ(dict.Count(), 2u);
  EXPECT_EQ(static_cast<ovBencodePair*>(dict.ElementAt(1))->KeyBytes(), "b") << "the new pair goes to the end";
  PRInt64 value = 0;
  static_cast<ovBencodeInteger*>(dict.Find("b", 1))->GetValue(&value);
  EXPECT_EQ(value, 3);

  // Keys that differ only after a zero byte are distinct.
  ASSERT_TRUE(dict.Append(MakePair(std::string("k\0x", 3), 4)));
  ASSERT_TRUE(dict.Append(MakePair(std::string("k\0y", 3), 5)));
  EXPECT_EQ(dict.Count(), 4u);
  // Lookup compares the whole key by length, so "k" doesn't match the stored keys that go on with
  // a zero byte.
  EXPECT_EQ(dict.Find("k", 1), nullptr);

  // Only pairs with a key.
  EXPECT_FALSE(dict.Append(nullptr));
  EXPECT_FALSE(dict.Append(std::make_unique<ovBencodeInteger>(1)));
  EXPECT_FALSE(dict.Append(std::make_unique<ovBencodePair>()));
  ovBencodeList list;
  EXPECT_FALSE(list.Append(MakePair("a", 1))) << "a list never holds a pair";
  EXPECT_TRUE(list.Append(std::make_unique<ovBencodeInteger>(1)));
  // An index may be at most the current count. With one element, 2 is refused; after the insertion
  // at 0 there are two, and 2 then means the end.
  EXPECT_FALSE(list.InsertAt(std::make_unique<ovBencodeInteger>(2), 2));
  EXPECT_TRUE(list.InsertAt(std::make_unique<ovBencodeInteger>(0), 0));
  EXPECT_TRUE(list.InsertAt(std::make_unique<ovBencodeInteger>(9), 2));
  EXPECT_EQ(Printed(list), "li0ei1ei9ee");
}

// The mask names the kinds to consider and 0 means that none fits. A list needs its letter and at
// least one more byte, whereas integers and strings must be complete and canonical. The mask also
// settles what "1:ai1e" is: a string among plain values, a pair among dictionary entries.
TEST(BencodeValue, SniffTestsKindsInOrder) {
  struct SniffCase {
    PRUint32 mask;
    std::string input;
    PRUint32 kind;
  };
  const SniffCase cases[] = {
      {OV_BENCODE_VALUE_MASK, "le", OV_BENCODE_LIST},
      {OV_BENCODE_VALUE_MASK, "lxxx", OV_BENCODE_LIST},  // the first byte decides
      {OV_BENCODE_VALUE_MASK, "l", 0},
      {OV_BENCODE_VALUE_MASK, "d1:ai1ee", OV_BENCODE_DICTIONARY},
      {OV_BENCODE_VALUE_MASK, "i12e", OV_BENCODE_INTEGER},
      {OV_BENCODE_VALUE_MASK, "i012e", 0},
      {OV_BENCODE_VALUE_MASK, "2:ab", OV_BENCODE_STRING},
      {OV_BENCODE_VALUE_MASK, "2:a", 0},
      {OV_BENCODE_VALUE_MASK, "1:ai1e", OV_BENCODE_STRING},
      {OV_BENCODE_DICTIONARY_MASK, "1:ai1e", OV_BENCODE_PAIR},
      {OV_BENCODE_DICTIONARY_MASK, "1:a", 0},
      {OV_BENCODE_DICTIONARY_MASK, "i1ei1e", 0},
      {OV_BENCODE_INTEGER, "2:ab", 0},
      {OV_BENCODE_STRING | OV_BENCODE_INTEGER, "le", 0},
      {OV_BENCODE_VALUE_MASK, "", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OV_BencodeSniffType(c.mask, c.input.data(), PRUint32(c.input.size())), c.kind)
        << c.mask << " " << c.input;
}

// Each kind is a single bit, which lets kinds be combined into a sniffing mask. Creation takes
// exactly one: 0 has none, 3 and 29 (16 + 8 + 4 + 1) combine several, and 32 is the next bit past
// the five.
TEST(BencodeValue, CreateValueKnowsTheFiveKinds) {
  for (PRUint32 code : {1u, 2u, 4u, 8u, 16u}) {
    auto value = OV_BencodeCreateValue(code);
    ASSERT_NE(value, nullptr) << code;
    EXPECT_EQ(value->GetType(), code);
  }
  for (PRUint32 code : {0u, 3u, 29u, 32u}) EXPECT_EQ(OV_BencodeCreateValue(code), nullptr) << code;
}

}  // namespace
