// The torrent folder cache manager as a cache creator of the real local
// data cache manager and as the lookup by info hash.
#include <gtest/gtest.h>

#include <string>

#include "TorrentStorageFixture.h"
#include "ovBTErrors.h"

namespace torrenttest {
namespace {

std::string Hash20(const std::string& aText) {
  std::string hash = aText.substr(0, 20);
  hash.resize(20, '.');
  return hash;
}

class TorrentFolderCacheManagerTest : public TorrentStorageTest {
 protected:
  nsCOMPtr<nsISupports> ByInfoHash(const std::string& aInfoHash, nsresult aExpected = NS_OK) {
    nsCOMPtr<nsISupports> cache;
    EXPECT_EQ(mTorrents->GetDataCacheByInfoHash(nsCString(aInfoHash.data(), aInfoHash.size()), getter_AddRefs(cache)),
              aExpected);
    return cache;
  }
};

TEST_F(TorrentFolderCacheManagerTest, ResourcesItDoesNotServe) {
  // A plain File: nothing made, nothing handed over.
  nsCOMPtr<ovIResource> plain = MakeFile("plain", "txt", 5, Hash20("plain-file-hash"));
  EXPECT_EQ(mTorrents->CreateDataCache(plain, mManager), NS_OK);
  EXPECT_TRUE(mManager->mRegistered.empty());

  // Torrent information made from the file's own hash: the file's data.
  const std::string own = Hash20("own-data-hash");
  nsCOMPtr<ovIResource> single = MakeTorrent("single", own, {{own, 5, ""}}, own, false);
  EXPECT_EQ(mTorrents->CreateDataCache(single, mManager), NS_OK);
  EXPECT_TRUE(mManager->mRegistered.empty());
  mClient->mResources = {single};
  nsCOMPtr<nsISupports> cache = ByInfoHash(own);
  nsCOMPtr<nsISupports> fileCache;
  ASSERT_EQ(mReal->GetDataCache(single, getter_AddRefs(fileCache)), NS_OK);
  EXPECT_EQ(cache, fileCache) << "not the file's own data cache";

  // No info hash yet: the client makes it; a tracker keeps it out.
  nsCOMPtr<ovIResource> tracked = MakeTorrent("tracked", "", {{Hash20("tracked-file"), 5, ""}}, Hash20("tracked"), false);
  mClient->mFillResult = OV_ERROR_BT_HAS_TRACKER;
  EXPECT_EQ(mTorrents->CreateDataCache(tracked, mManager), NS_OK);
  EXPECT_EQ(mClient->mFills, 1);
  EXPECT_TRUE(mManager->mRegistered.empty());
  mClient->mFillResult = NS_ERROR_FAILURE;
  EXPECT_EQ(mTorrents->CreateDataCache(tracked, mManager), NS_ERROR_FAILURE);
  // Made from the file's own hash: the file's data again.
  mClient->mFillResult = NS_OK;
  EXPECT_EQ(mTorrents->CreateDataCache(tracked, mManager), NS_OK);
  EXPECT_EQ(mClient->mFills, 3);
  EXPECT_TRUE(mManager->mRegistered.empty());
  EXPECT_EQ(mTorrents->CreateDataCacheByHash(nullptr, mManager), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(TorrentFolderCacheManagerTest, AFolderCacheIsMadeOnceAndFoundWhileItLives) {
  const std::string info = Hash20("multi-file-info");
  nsCOMPtr<ovIResource> torrent = MakeTorrent(
      "multi", info, {{Hash20("multi-one"), 3, ""}, {Hash20("multi-two"), 4, "sub"}}, Hash20("multi-own"));
  mClient->mResources = {torrent};
  nsCOMPtr<nsISupports> first = ByInfoHash(info);
  ASSERT_TRUE(first);
  EXPECT_EQ(mClient->mFinds, 1);
  nsCOMPtr<ovIFileCache> asFileCache;
  ASSERT_EQ(mTorrents->GetFileCacheByInfoHash(nsCString(info.data(), info.size()), getter_AddRefs(asFileCache)), NS_OK);
  EXPECT_TRUE(SameCOMIdentity(asFileCache, first));
  EXPECT_EQ(ByInfoHash(info), first);
  EXPECT_EQ(mClient->mFinds, 1) << "a live folder cache was looked for again";
  // Its files are the local data cache manager's too.
  nsCOMPtr<ovIFileCache> fileCache = FileCacheOf(mFiles[1]);
  ASSERT_TRUE(fileCache);
  EXPECT_FALSE(SameCOMIdentity(fileCache, first));

  // The last user lets go: the entry goes, and the next lookup builds a
  // new folder cache (told apart by a marker: a new object may take the
  // freed address).
  ASSERT_EQ(asFileCache->SetTermination(PR_TRUE), NS_OK);
  first = nullptr;
  asFileCache = nullptr;
  fileCache = nullptr;
  mClient->mResources.clear();
  ByInfoHash(info, NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mClient->mFinds, 2);
  mClient->mResources = {torrent};
  nsCOMPtr<nsISupports> again = ByInfoHash(info);
  ASSERT_TRUE(again);
  nsCOMPtr<ovIFileCache> cache = do_QueryInterface(again);
  PRBool terminated = PR_TRUE;
  ASSERT_EQ(cache->IsTerminated(&terminated), NS_OK);
  EXPECT_FALSE(terminated) << "the released folder cache was handed out again";
}

TEST_F(TorrentFolderCacheManagerTest, KeysAreTheUpperCaseHexOfTheInfoHash) {
  std::string bytes;
  for (int i = 0; i < 20; ++i) bytes.push_back(char(0xA0 + i * 3));
  std::string key;
  ASSERT_EQ(ovTorrentFolderCacheManager::KeyOf(nsCString(bytes.data(), bytes.size()), key), NS_OK);
  EXPECT_EQ(key, "A0A3A6A9ACAFB2B5B8BBBEC1C4C7CACDD0D3D6D9");
}

}  // namespace
}  // namespace torrenttest
