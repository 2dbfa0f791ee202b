// The torrent view of stored File resources, found through the real
// client's lookup over a temporary profile's resource database.
#include <gtest/gtest.h>

#include <string>

#include "ContextTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovTorrentResourceWrapper.h"
#include "ovBTErrors.h"
#include "ovIResourceDesc.h"

namespace contexttest {
namespace {

class TorrentResourceWrapperTest : public ContextTest {
 protected:
  // Takes exactly 20 bytes from the string, so a shorter one must not be passed. The wrapper is
  // returned even when Init is expected to fail, which lets a test check how a refused one
  // answers.
  nsRefPtr<ovTorrentResourceWrapper> Wrap(const std::string& aInfoHash, nsresult aExpected = NS_OK) {
    nsRefPtr<ovTorrentResourceWrapper> wrapper = new ovTorrentResourceWrapper();
    nsCOMPtr<ovIBTBinaryData> hash;
    EXPECT_EQ(ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aInfoHash.data()), 20, getter_AddRefs(hash)),
              NS_OK);
    EXPECT_EQ(wrapper->Init(hash, mClient), aExpected);
    return wrapper;
  }
};

TEST_F(TorrentResourceWrapperTest, AnswersFromTheStoredTorrentInfo) {
  const std::string hash(20, '\x21');
  // The sizes add up to 60 bytes, far less than one piece of 262144, so this torrent has a single
  // piece hash.
  MakeSharedFile(hash, "", {10, 20, 30}, 262144);
  nsRefPtr<ovTorrentResourceWrapper> wrapper = Wrap(hash);
  PRInt64 total = 0;
  PRUint32 files = 0, pieceLength = 0;
  EXPECT_EQ(wrapper->GetTotalSize(&total), NS_OK);
  EXPECT_EQ(total, 60);
  EXPECT_EQ(wrapper->GetTotalFiles(&files), NS_OK);
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(wrapper->GetPieceLength(&pieceLength), NS_OK);
  EXPECT_EQ(pieceLength, 262144u);
  nsCString name;
  EXPECT_EQ(wrapper->GetName(name), NS_OK);
  // The name expected for this file is its hash in hex: "21" twenty times, 40 characters.
  std::string hex;
  for (int i = 0; i < 20; ++i) hex += "21";
  EXPECT_EQ(std::string(name.get()), hex);
  EXPECT_EQ(wrapper->EnumerateFiles(nullptr), NS_ERROR_NOT_IMPLEMENTED);
  PRBool product = PR_FALSE;
  EXPECT_EQ(wrapper->GetOvelandiTracker(&product), NS_OK);
  EXPECT_TRUE(product);
  nsCOMPtr<ovIBTBinaryData> first, second, piece;
  ASSERT_EQ(wrapper->GetPieces(getter_AddRefs(first)), NS_OK);
  ASSERT_EQ(wrapper->GetPieces(getter_AddRefs(second)), NS_OK);
  // Two calls hand out two objects with equal bytes, so identity and content are checked apart.
  EXPECT_NE(first, second);
  PRBool equal = PR_FALSE;
  EXPECT_EQ(first->Equals(second, &equal), NS_OK);
  EXPECT_TRUE(equal);
  EXPECT_EQ(wrapper->GetPieceHash(0, getter_AddRefs(piece)), NS_OK);
  // Index 0 is the only piece, so 1 is already past the end.
  EXPECT_EQ(wrapper->GetPieceHash(1, getter_AddRefs(piece)), NS_ERROR_NOT_AVAILABLE);
  // 20 × index past 32 bits never wraps onto an existing hash.
  EXPECT_EQ(wrapper->GetPieceHash(0xCCCCCCCDu, getter_AddRefs(piece)), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(TorrentResourceWrapperTest, TrackerKindAndRefusals) {
  struct Row {
    const char* name;
    std::string tracker;
    std::vector<PRInt64> sizes;
    PRInt64 chunkSize;
    PRInt64 hashBytes;
    nsresult init;
    bool product;
  };
  // 1000 bytes in chunks of 256 make 4 pieces and need 4 × 20 = 80 hash bytes, so 79 is refused.
  // In the last row the sizes still sum to 996, so a check of the total alone would let the
  // negative one through.
  const Row rows[] = {
      {"public", "http://tracker.example/a", {1000}, 256, -1, NS_OK, false},
      {"product", "", {1000}, 256, -1, NS_OK, true},
      {"no file entries", "", {}, 256, 0, OV_ERROR_BT_BAD_DATA, false},
      {"hashes one short", "", {1000}, 256, 79, OV_ERROR_BT_BAD_DATA, false},
      {"chunk size 0", "", {1000}, 0, 0, OV_ERROR_BT_BAD_DATA, false},
      {"negative file size", "", {-4, 1000}, 256, -1, OV_ERROR_BT_BAD_DATA, false},
  };
  // Counts up so that each row stores its file under a hash of its own, 0x30 to 0x35 repeated, and
  // no lookup finds an earlier row's record.
  char byte = 0x30;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string hash(20, byte++);
    MakeSharedFile(hash, row.tracker, row.sizes, row.chunkSize, row.hashBytes);
    nsRefPtr<ovTorrentResourceWrapper> wrapper = Wrap(hash, row.init);
    // After a failed Init the getters have nothing to answer from and must say so; the product
    // column has no meaning for these rows.
    if (NS_FAILED(row.init)) {
      nsCString url;
      EXPECT_EQ(wrapper->GetTrackerURL(url), NS_ERROR_UNEXPECTED);
      continue;
    }
    PRBool product = PR_FALSE;
    EXPECT_EQ(wrapper->GetOvelandiTracker(&product), NS_OK);
    EXPECT_EQ(bool(product), row.product);
  }
  // No File carries it: unknown, unlogged.
  Wrap(std::string(20, '\x7f'), NS_ERROR_NOT_AVAILABLE);
}

}  // namespace
}  // namespace contexttest
