// The binary storage: an in-memory storage stream of at most 64 KiB with
// a label.
#include <gtest/gtest.h>

#include <string>

#include "BagsTestSupport.h"
#include "nsIOutputStream.h"
#include "ovIBinaryStorage.h"

using namespace bagstest;

namespace {

// Exercises the storage through its own output streams and compares length, content and label
// afterwards. WriteAll does one complete write: it opens a stream at the given start, writes,
// closes, and reports a short write as a failure, so that callers need only look at the result.
// The close matters, since the storage grants no second output stream while one is open.
nsresult WriteAll(nsIStorageStream* aStorage, PRInt32 aStart, const std::string& aBytes) {
  nsCOMPtr<nsIOutputStream> out;
  nsresult rv = aStorage->GetOutputStream(aStart, getter_AddRefs(out));
  if (NS_FAILED(rv)) return rv;
  PRUint32 written = 0;
  rv = out->Write(aBytes.data(), PRUint32(aBytes.size()), &written);
  out->Close();
  if (NS_SUCCEEDED(rv) && written != aBytes.size()) rv = NS_ERROR_FAILURE;
  return rv;
}

TEST(BinaryStorageTest, HoldsAtMost64KiB) {
  // The limit is inclusive: 65535 + 1 just fits, 65536 + 1 is one byte over, and 40000 + 30000 =
  // 70000 is over with space left after the first write.
  const struct {
    size_t first;
    size_t second;
    bool secondFits;
  } cases[] = {
      {65536, 0, true},
      {65535, 1, true},
      {65536, 1, false},
      {40000, 30000, false},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIBinaryStorage> storage = Create<ovIBinaryStorage>(OV_BINARYSTORAGE_CONTRACTID);
    ASSERT_EQ(WriteAll(storage, 0, std::string(c.first, 'a')), NS_OK) << c.first;
    // A start of -1 appends to what is there. A second size of 0 means no second write.
    nsresult rv = c.second ? WriteAll(storage, -1, std::string(c.second, 'b')) : NS_OK;
    EXPECT_EQ(NS_SUCCEEDED(rv), c.secondFits) << c.first << "+" << c.second;
    PRUint32 length = 0;
    ASSERT_EQ(storage->GetLength(&length), NS_OK);
    // In the 40000 + 30000 row 25536 bytes would still fit, yet none of the second write is kept.
    EXPECT_EQ(length, c.secondFits ? c.first + c.second : c.first) << "a refused write adds nothing";
  }
  nsCOMPtr<ovIBinaryStorage> storage = Create<ovIBinaryStorage>(OV_BINARYSTORAGE_CONTRACTID);
  EXPECT_TRUE(NS_FAILED(WriteAll(storage, 0, std::string(65537, 'x'))));
  // Re-initialised with other sizes it holds more.
  ASSERT_EQ(storage->Init(4096, 200000, nullptr), NS_OK);
  // 100000 bytes lie above the default 65536 but below the new maximum of 200000.
  EXPECT_EQ(WriteAll(storage, 0, std::string(100000, 'x')), NS_OK);
}

TEST(BinaryStorageTest, PassesThroughAndCarriesALabel) {
  nsCOMPtr<ovIBinaryStorage> storage = Create<ovIBinaryStorage>(OV_BINARYSTORAGE_CONTRACTID);
  nsCString label("unset");
  ASSERT_EQ(storage->GetLabel(label), NS_OK);
  EXPECT_TRUE(label.IsEmpty());
  ASSERT_EQ(storage->SetLabel(nsCString("thumbnail")), NS_OK);
  ASSERT_EQ(storage->GetLabel(label), NS_OK);
  EXPECT_EQ(label.Storage(), "thumbnail");

  // The explicit length of 11 keeps the zero byte inside the string.
  ASSERT_EQ(WriteAll(storage, 0, std::string("hello\0world", 11)), NS_OK);
  EXPECT_EQ(BytesOf(storage), std::string("hello\0world", 11));
  // Starting at 5 keeps "hello" and cuts the remaining six bytes before "!" is written.
  ASSERT_EQ(WriteAll(storage, 5, "!"), NS_OK);
  EXPECT_EQ(BytesOf(storage), "hello!") << "writing from a position drops what follows";
  ASSERT_EQ(storage->SetLength(2), NS_OK);
  EXPECT_EQ(BytesOf(storage), "he");
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  PRBool writing = PR_FALSE;
  ASSERT_EQ(storage->GetWriteInProgress(&writing), NS_OK);
  EXPECT_TRUE(writing);
  nsCOMPtr<nsIOutputStream> second;
  // Refused because out is still open; a write counts as in progress from opening the stream, even
  // before any byte is written.
  EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(second)), NS_ERROR_NOT_AVAILABLE);
  out->Close();
}

}  // namespace
