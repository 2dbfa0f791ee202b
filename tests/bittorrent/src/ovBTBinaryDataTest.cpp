// The engine's byte strings: the three ways in, the forms out, ranges and
// comparisons.
#include <gtest/gtest.h>
#include <prmem.h>

#include <string>

#include "BTTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "nsIStorageStream.h"
#include "ovBTErrors.h"

namespace {

// Passes the length explicitly, so zero bytes inside the string survive. The check is an EXPECT
// because an ASSERT cannot stand in a function that returns a value; after a failed initialiser
// the caller still gets the object, only unset.
nsRefPtr<ovBTBinaryData> FromBytes(const std::string& aBytes) {
  nsRefPtr<ovBTBinaryData> value = new ovBTBinaryData();
  EXPECT_EQ(value->InitWithData(reinterpret_cast<const PRUint8*>(aBytes.data()), PRUint32(aBytes.size())), NS_OK);
  return value;
}

// GetRawData hands out a buffer the caller owns. The bytes are copied into the string before
// PR_Free gives the buffer back, so the result outlives both the buffer and the value.
std::string RawOf(ovIBTBinaryData* aValue) {
  PRUint8* raw = nullptr;
  PRUint32 length = 0;
  EXPECT_EQ(aValue->GetRawData(&raw, &length), NS_OK);
  std::string bytes(reinterpret_cast<const char*>(raw), length);
  PR_Free(raw);
  return bytes;
}

std::string Hex(ovIBTBinaryData* aValue) {
  nsCString hex;
  EXPECT_EQ(aValue->GetHexString(hex), NS_OK);
  return std::string(hex.get(), hex.Length());
}

std::string Escaped(ovIBTBinaryData* aValue) {
  nsCString text;
  EXPECT_EQ(aValue->GetEscapedString(text), NS_OK);
  return std::string(text.get(), text.Length());
}

TEST(BTBinaryData, HexTextInAnyCaseComesOutUpperCase) {
  nsRefPtr<ovBTBinaryData> value = new ovBTBinaryData();
  ASSERT_EQ(value->InitWithHexString(nsCString("abCD")), NS_OK);
  EXPECT_EQ(RawOf(value), std::string("\xAB\xCD", 2));
  EXPECT_EQ(Hex(value), "ABCD");
  PRBool equal = PR_FALSE;
  // The comparison is made on the text, not on the decoded bytes: "abcd" names the same two bytes
  // as "ABCD" and still does not match.
  EXPECT_EQ(value->EqualsHexString(nsCString("ABCD"), &equal), NS_OK);
  EXPECT_TRUE(equal);
  EXPECT_EQ(value->EqualsHexString(nsCString("abcd"), &equal), NS_OK);
  EXPECT_FALSE(equal);
  // A byte below 0x10 keeps its leading zero, 0x0A giving "0A", so the text has two digits for
  // each byte.
  EXPECT_EQ(Hex(FromBytes(std::string("\x0A\xFF", 2))), "0AFF");
}

TEST(BTBinaryData, BadHexTextIsRefused) {
  // One case for each way to be wrong: an odd number of digits, a bad second digit, a bad first
  // digit, a space in text of even length, and a sign that a general number parser would accept.
  for (const char* text : {"abc", "0g", "g0", "12 4", "-1"}) {
    nsRefPtr<ovBTBinaryData> value = new ovBTBinaryData();
    EXPECT_EQ(value->InitWithHexString(nsCString(text)), NS_ERROR_INVALID_ARG) << text;
    // A failed initialiser leaves nothing behind: the value is still unset.
    PRUint8* raw = nullptr;
    PRUint32 length = 0;
    // NS_ERROR_NOT_INITIALIZED tells an unset value from an empty one, which answers NS_OK with
    // length 0.
    EXPECT_EQ(value->GetRawData(&raw, &length), NS_ERROR_NOT_INITIALIZED) << text;
  }
}

TEST(BTBinaryData, EscapedFormKeepsUnreservedBytesAndEscapesTheRest) {
  // The explicit length 4 is needed because the first byte is zero and would end a C string at
  // once. Only 0x41, the letter A, stands for itself.
  EXPECT_EQ(Escaped(FromBytes(std::string("\x00\x41\x20\xFF", 4))), "%00A%20%FF");
  // The percent sign is escaped too, as %25, so a '%' in the output can only be the start of an
  // escape.
  EXPECT_EQ(Escaped(FromBytes("az09*-._~/+%")), "az09*-._%7E%2F%2B%25");
  // A 20-byte hash: every byte either stands or becomes three characters.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  std::string escaped = Escaped(FromBytes(all));
  // Here p walks the escaped text while i counts the bytes it came from. A byte moves p by one or
  // by three, and the ASSERT stops the loop before p could index past the end.
  size_t p = 0;
  for (int i = 0; i < 256; ++i) {
    ASSERT_LT(p, escaped.size());
    if (escaped[p] == '%') {
      EXPECT_EQ(std::stoi(escaped.substr(p + 1, 2), nullptr, 16), i);
      // std::stoi reads hex digits in either case, so comparing with the hex form is what pins the
      // escape's digits to upper case.
      EXPECT_EQ(escaped.substr(p + 1, 2), Hex(FromBytes(std::string(1, char(i)))));
      p += 3;
    } else {
      EXPECT_EQ(escaped[p], char(i));
      ++p;
    }
  }
  // All 256 bytes are accounted for and no text is left over behind them.
  EXPECT_EQ(p, escaped.size());
}

TEST(BTBinaryData, EmptyValuesAreValidWhicheverInitialiserMadeThem) {
  nsRefPtr<ovBTBinaryData> fromData = FromBytes("");
  nsRefPtr<ovBTBinaryData> fromHex = new ovBTBinaryData();
  ASSERT_EQ(fromHex->InitWithHexString(nsCString("")), NS_OK);
  // The list needs plain pointers of one type. The two smart pointers above keep owning the values
  // during the loop.
  for (ovBTBinaryData* value : {fromData.operator->(), fromHex.operator->()}) {
    // The 7 here and the 9 below are wrong on purpose, so the zeros expected later must have been
    // written by the calls.
    PRUint32 size = 7;
    EXPECT_EQ(value->GetSize(&size), NS_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Hex(value), "");
    EXPECT_EQ(Escaped(value), "");
    PRUint8* raw = nullptr;
    PRUint32 length = 9;
    ASSERT_EQ(value->GetRawData(&raw, &length), NS_OK);
    // An empty value still hands out a real buffer, to be freed like a longer one; a null pointer
    // never has to be read as "empty".
    EXPECT_NE(raw, nullptr);
    EXPECT_EQ(length, 0u);
    PR_Free(raw);
    // EqualsRawData refuses a null pointer even for length 0, so an empty comparison needs the
    // address of some byte.
    const PRUint8 any = 1;
    PRBool equal = PR_FALSE;
    EXPECT_EQ(value->EqualsRawData(&any, 0, &equal), NS_OK);
    EXPECT_TRUE(equal);
  }
  PRBool equal = PR_FALSE;
  EXPECT_EQ(fromData->Equals(fromHex, &equal), NS_OK);
  EXPECT_TRUE(equal);
}

TEST(BTBinaryData, ASecondInitialiserFailsAndKeepsTheFirstValue) {
  nsRefPtr<ovBTBinaryData> value = FromBytes("one");
  const PRUint8 other[] = {1, 2};
  EXPECT_EQ(value->InitWithData(other, 2), OV_ERROR_BT_BAD_DATA);
  EXPECT_EQ(value->InitWithHexString(nsCString("0102")), OV_ERROR_BT_BAD_DATA);
  nsCOMPtr<nsIStorageStream> storage;
  // The stream is a real one holding "xy", so the refusal comes from the value being set already
  // and not from a bad argument.
  ASSERT_EQ(FromBytes("xy")->GetStorageStream(getter_AddRefs(storage)), NS_OK);
  EXPECT_EQ(value->InitWithStorageStream(storage), OV_ERROR_BT_BAD_DATA);
  EXPECT_EQ(RawOf(value), "one");
}

TEST(BTBinaryData, RangesInsideGiveSeparateCopiesAndRangesOutsideAreRefused) {
  std::string twenty = "0123456789abcdefghij";
  nsRefPtr<ovBTBinaryData> value = FromBytes(twenty);
  nsCOMPtr<ovIBTBinaryData> whole;
  ASSERT_EQ(value->GetSubData(0, 20, getter_AddRefs(whole)), NS_OK);
  // Even the full range yields a new object and not another reference to the same one.
  EXPECT_NE(static_cast<ovIBTBinaryData*>(whole), static_cast<ovIBTBinaryData*>(value.operator->()));
  PRBool equal = PR_FALSE;
  EXPECT_EQ(whole->Equals(value, &equal), NS_OK);
  EXPECT_TRUE(equal);
  nsCOMPtr<ovIBTBinaryData> middle;
  ASSERT_EQ(value->GetSubData(5, 3, getter_AddRefs(middle)), NS_OK);
  EXPECT_EQ(RawOf(middle), "567");
  PRUint8 buffer[4] = {};
  // Start 16 plus length 4 is exactly 20, the last range that still fits.
  EXPECT_EQ(value->CopyData(16, 4, buffer), NS_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "ghij");

  struct Range {
    PRUint32 start, length;
  };
  // The first two ranges end at 21, one past the data, and the third is empty but starts beyond
  // the end. In the last two, start plus length wraps in 32 bits to 1, which a plain check of the
  // sum against 20 would let through.
  for (Range r : {Range{1, 20}, Range{20, 1}, Range{21, 0}, Range{0xFFFFFFFFu, 2}, Range{2, 0xFFFFFFFFu}}) {
    nsCOMPtr<ovIBTBinaryData> sub;
    EXPECT_EQ(value->GetSubData(r.start, r.length, getter_AddRefs(sub)), NS_ERROR_NOT_AVAILABLE) << r.start;
    // The buffer holds four bytes, so a range must be refused before anything is copied.
    EXPECT_EQ(value->CopyData(r.start, r.length, buffer), NS_ERROR_NOT_AVAILABLE) << r.start;
  }
}

TEST(BTBinaryData, StorageStreamFormRoundTripsAndCompares) {
  for (const std::string& bytes : {std::string(), std::string("\x00\x01\x02", 3), std::string(1000, '\x7F')}) {
    nsRefPtr<ovBTBinaryData> value = FromBytes(bytes);
    nsCOMPtr<nsIStorageStream> storage;
    ASSERT_EQ(value->GetStorageStream(getter_AddRefs(storage)), NS_OK);
    nsRefPtr<ovBTBinaryData> back = new ovBTBinaryData();
    ASSERT_EQ(back->InitWithStorageStream(storage), NS_OK);
    EXPECT_EQ(RawOf(back), bytes);
    PRBool equal = PR_FALSE;
    // The same stream was already read to fill the other value. Comparing with it again works only
    // if reading it does not use it up.
    EXPECT_EQ(value->EqualsStorageStream(storage, &equal), NS_OK);
    EXPECT_TRUE(equal);
    nsCOMPtr<nsIStorageStream> other;
    // The other stream begins with the same bytes and has one more, so length alone must make the
    // difference, also for the empty value, where it is "z" against nothing.
    ASSERT_EQ(FromBytes(bytes + "z")->GetStorageStream(getter_AddRefs(other)), NS_OK);
    EXPECT_EQ(value->EqualsStorageStream(other, &equal), NS_OK);
    EXPECT_FALSE(equal);
  }
}

TEST(BTBinaryData, ComparisonsLookAtLengthAndEveryByte) {
  nsRefPtr<ovBTBinaryData> value = FromBytes("abc");
  const PRUint8 same[] = {'a', 'b', 'c'};
  const PRUint8 differs[] = {'a', 'b', 'd'};
  PRBool equal = PR_FALSE;
  EXPECT_EQ(value->EqualsRawData(same, 3, &equal), NS_OK);
  EXPECT_TRUE(equal);
  EXPECT_EQ(value->EqualsRawData(differs, 3, &equal), NS_OK);
  EXPECT_FALSE(equal);
  // The two given bytes match the start of "abc"; a common beginning is not equality.
  EXPECT_EQ(value->EqualsRawData(same, 2, &equal), NS_OK);
  EXPECT_FALSE(equal);
  EXPECT_EQ(value->Equals(FromBytes("abcd"), &equal), NS_OK);
  EXPECT_FALSE(equal);
  nsRefPtr<ovBTBinaryData> unset = new ovBTBinaryData();
  // An unset argument and a null one get different errors. The value asked is set in both cases,
  // so the error is about the argument.
  EXPECT_EQ(value->Equals(unset, &equal), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(value->Equals(nullptr, &equal), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(value->EqualsRawData(nullptr, 0, &equal), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(value->EqualsStorageStream(nullptr, &equal), NS_ERROR_INVALID_ARG);
}

TEST(BTBinaryData, AnUnsetValueAnswersWhatItCannotGive) {
  nsRefPtr<ovBTBinaryData> value = new ovBTBinaryData();
  PRUint32 size = 5;
  // The size alone cannot tell an unset value from an empty one, as both answer 0 with NS_OK. The
  // text forms below do tell them apart, by failing.
  EXPECT_EQ(value->GetSize(&size), NS_OK);
  EXPECT_EQ(size, 0u);
  nsCString text;
  EXPECT_EQ(value->GetHexString(text), OV_ERROR_BT_BAD_DATA);
  EXPECT_EQ(value->GetEscapedString(text), OV_ERROR_BT_BAD_DATA);
  PRBool equal = PR_TRUE;
  // Comparing an unset value with empty text is an error and not a match.
  EXPECT_EQ(value->EqualsHexString(nsCString(""), &equal), OV_ERROR_BT_BAD_DATA);
  EXPECT_EQ(value->InitWithData(nullptr, 0), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(value->InitWithStorageStream(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(value->GetSize(nullptr), NS_ERROR_INVALID_ARG);
}

}  // namespace
