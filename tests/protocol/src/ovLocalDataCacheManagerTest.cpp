// The local data cache manager over real file caches, the real file cache
// creator and a real resource database in a temporary profile; scripted
// creators where a case needs their order or answers.
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "FileCacheFixture.h"
#include "ResourceTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIObserver.h"
#include "nsIVariant.h"
#include "nsServiceManagerUtils.h"
#include "nsVariant.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIFileCache.h"
#include "ovIFileCacheCreator.h"
#include "ovILocalDataCacheManager.h"
#include "protocol/src/ovLocalDataCacheManager.h"

namespace {

// Records its name on every request, then answers mMake's result (or
// mResult when there is no mMake).
class ScriptedCreator final : public ovIFileCacheCreator {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILECACHECREATOR
  ScriptedCreator(std::string aName, std::vector<std::string>* aLog) : mName(std::move(aName)), mLog(aLog) {}
  std::function<nsresult(ovIResource*, ovIDataCacheCollector*)> mMake;
  nsresult mResult = NS_OK;

 private:
  ~ScriptedCreator() = default;
  const std::string mName;
  std::vector<std::string>* const mLog;
};

NS_IMPL_ISUPPORTS1(ScriptedCreator, ovIFileCacheCreator)

NS_IMETHODIMP ScriptedCreator::CreateDataCache(ovIResource* aResource, ovIDataCacheCollector* aCollector) {
  mLog->push_back(mName);
  return mMake ? mMake(aResource, aCollector) : mResult;
}
NS_IMETHODIMP ScriptedCreator::CreateDataCacheByHash(nsIVariant*, ovIDataCacheCollector*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// Passes caches on to the manager's collector and keeps the last one, as a
// creator holding what it made would.
class Keeper final : public ovIDataCacheCollector {
 public:
  NS_DECL_ISUPPORTS
  Keeper(ovIDataCacheCollector* aInner, nsCOMPtr<ovIFileCache>& aKept) : mInner(aInner), mKept(aKept) {}
  NS_IMETHOD AddDataCache(nsIVariant* aHash, ovIFileCache* aCache) override {
    mKept = aCache;
    return mInner->AddDataCache(aHash, aCache);
  }

 private:
  ~Keeper() = default;
  nsCOMPtr<ovIDataCacheCollector> mInner;
  nsCOMPtr<ovIFileCache>& mKept;
};

NS_IMPL_ISUPPORTS1(Keeper, ovIDataCacheCollector)

nsCOMPtr<nsIVariant> TextVariant(const std::string& aText) {
  nsCOMPtr<nsIWritableVariant> variant = new nsVariant();
  variant->SetAsACString(nsCString(aText.data(), aText.size()));
  return variant.get();
}

class LocalDataCacheManagerTest : public cachetest::FileCacheTest {
 protected:
  void SetUp() override {
    FileCacheTest::SetUp();
    if (HasFatalFailure()) return;
    // The real manager takes the contract from the fixture's double, so
    // that the file caches look their local information up through it.
    mReal = new ovLocalDataCacheManager();
    ASSERT_EQ(restest::RegisterDouble(OV_LOCALDATACACHEMANAGER_CONTRACTID,
                                      static_cast<ovILocalDataCacheManager*>(mReal.get())),
              NS_OK);
  }
  void TearDown() override {
    mReal = nullptr;
    FileCacheTest::TearDown();
  }

  nsCOMPtr<ovIFileCache> CacheOf(ovIResource* aResource, nsresult aExpected = NS_OK) {
    nsCOMPtr<ovIFileCache> cache;
    EXPECT_EQ(mReal->GetDataCacheAs(aResource, getter_AddRefs(cache)), aExpected);
    return cache;
  }

  ScriptedCreator* AddCreator(const std::string& aName) {
    nsCOMPtr<ScriptedCreator> creator = new ScriptedCreator(aName, &mAsked);
    EXPECT_EQ(mReal->RegisterCacheCreator(creator), NS_OK);
    mCreators.push_back(creator);
    return creator;
  }

  nsRefPtr<ovLocalDataCacheManager> mReal;
  std::vector<nsCOMPtr<ScriptedCreator>> mCreators;
  std::vector<std::string> mAsked;
};

TEST_F(LocalDataCacheManagerTest, ResourcesOfOneHashShareTheCacheWhileItIsHeld) {
  nsCOMPtr<ovIResource> first = MakeFile("one", "txt", 5, "same-hash-bytes-0001");
  nsCOMPtr<ovIResource> second = MakeFile("two", "txt", 5, "same-hash-bytes-0001");
  nsCOMPtr<ovIResource> other = MakeFile("three", "txt", 5, "other-hash-bytes-001");
  nsCOMPtr<ovIFileCache> cache = CacheOf(first);
  ASSERT_TRUE(cache);
  EXPECT_EQ(CacheOf(second), cache);
  EXPECT_EQ(CacheOf(first), cache);
  nsCOMPtr<ovIFileCache> otherCache = CacheOf(other);
  ASSERT_TRUE(otherCache);
  EXPECT_NE(otherCache, cache);

  // Nobody holds it any more: the next request makes a new one (compared
  // by a marker, as a new object may reuse the freed address).
  ASSERT_EQ(cache->SetTermination(PR_TRUE), NS_OK);
  cache = nullptr;
  nsCOMPtr<ovIFileCache> again = CacheOf(second);
  ASSERT_TRUE(again);
  PRBool terminated = PR_TRUE;
  ASSERT_EQ(again->IsTerminated(&terminated), NS_OK);
  EXPECT_FALSE(terminated) << "the released cache was handed out again";
}

TEST_F(LocalDataCacheManagerTest, ThreadsAskingAtOnceGetOneCache) {
  // Each round the threads ask together for data nobody holds, so the
  // cache is made anew while the others wait for it.
  nsCOMPtr<ovIResource> file = MakeFile("shared", "txt", 5, "threads-share-hash-1");
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<nsCOMPtr<ovIFileCache>> got(kThreads);
  std::vector<nsresult> results(kThreads, NS_OK);
  std::barrier sync(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        results[t] = mReal->GetDataCacheAs(file, getter_AddRefs(got[t]));
        sync.arrive_and_wait();
        sync.arrive_and_wait();  // the main thread has checked and released
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(results[t], NS_OK) << "round " << round;
      EXPECT_TRUE(got[t]) << "round " << round;
      EXPECT_EQ(got[t], got[0]) << "round " << round << ": two caches for one hash";
    }
    for (auto& cache : got) cache = nullptr;
    sync.arrive_and_wait();
  }
  for (std::thread& thread : threads) thread.join();
}

TEST_F(LocalDataCacheManagerTest, TheLatestCreatorIsAskedFirstAndTheFileCreatorLast) {
  nsCOMPtr<ovIResource> file = MakeFile("song", "mp3", 10, "creator-order-hash-1");
  AddCreator("early");
  AddCreator("late");
  // Neither serves it: the file cache creator makes it.
  nsCOMPtr<ovIFileCache> cache = CacheOf(file);
  ASSERT_TRUE(cache);
  EXPECT_EQ(mAsked, (std::vector<std::string>{"late", "early"}));

  // The later one serves the next resource: the earlier one is not asked.
  nsCOMPtr<ovIFileCacheCreator> real = do_CreateInstance(OV_FILECACHECREATOR_CONTRACTID);
  ASSERT_TRUE(real);
  mCreators[1]->mMake = [real](ovIResource* aResource, ovIDataCacheCollector* aCollector) {
    return real->CreateDataCache(aResource, aCollector);
  };
  mAsked.clear();
  nsCOMPtr<ovIResource> next = MakeFile("next", "mp3", 10, "creator-order-hash-2");
  EXPECT_TRUE(CacheOf(next));
  EXPECT_EQ(mAsked, std::vector<std::string>{"late"});
}

TEST_F(LocalDataCacheManagerTest, AFailingCreatorEndsTheRequest) {
  nsCOMPtr<ovIResource> file = MakeFile("broken", "txt", 3, "failing-creator-hash");
  AddCreator("early");
  AddCreator("failing")->mResult = NS_ERROR_FILE_ACCESS_DENIED;
  CacheOf(file, NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mAsked, std::vector<std::string>{"failing"});
  // The next request asks again.
  mCreators[1]->mResult = NS_OK;
  mAsked.clear();
  EXPECT_TRUE(CacheOf(file));
  EXPECT_EQ(mAsked, (std::vector<std::string>{"failing", "early"}));
}

TEST_F(LocalDataCacheManagerTest, NothingMadeIsNotAvailable) {
  // The file cache creator serves no list, and a creator may store its
  // cache under a key the request does not look at.
  nsCOMPtr<ovIResource> file = MakeFile("item", "txt", 3, "list-item-hash-00001");
  nsCOMPtr<ovIResource> list = MakeList("list", file);
  nsCOMPtr<nsISupports> result;
  EXPECT_EQ(mReal->GetDataCache(list, getter_AddRefs(result)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mReal->GetDataCache(nullptr, getter_AddRefs(result)), NS_ERROR_INVALID_POINTER);

  nsCOMPtr<ovIFileCacheCreator> real = do_CreateInstance(OV_FILECACHECREATOR_CONTRACTID);
  AddCreator("elsewhere")->mMake = [&](ovIResource*, ovIDataCacheCollector* aCollector) {
    nsresult rv = real->CreateDataCacheByHash(TextVariant("some-other-hash-0001"), aCollector);
    return rv;
  };
  EXPECT_EQ(mReal->GetDataCache(file, getter_AddRefs(result)), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(LocalDataCacheManagerTest, ATemporaryCacheIsBoundToTheResourceThatFindsIt) {
  // Like a torrent's creator, one request yields the caches of two data
  // hashes; the second is temporary until a resource of its hash asks.
  nsCOMPtr<ovIResource> first = MakeFile("part-1", "bin", 4, "torrent-part-hash-01");
  nsCOMPtr<ovIFileCacheCreator> real = do_CreateInstance(OV_FILECACHECREATOR_CONTRACTID);
  ASSERT_TRUE(real);
  nsCOMPtr<ovIFileCache> temporary;
  AddCreator("torrent")->mMake = [&](ovIResource* aResource, ovIDataCacheCollector* aCollector) {
    // The collector keeps the caches only for the request: the torrent
    // holds the second one.
    nsCOMPtr<ovIDataCacheCollector> keeper = new Keeper(aCollector, temporary);
    nsresult rv = real->CreateDataCacheByHash(TextVariant("torrent-part-hash-02"), keeper);
    if (NS_FAILED(rv)) return rv;
    return real->CreateDataCache(aResource, aCollector);
  };
  ASSERT_TRUE(CacheOf(first));
  ASSERT_TRUE(temporary);
  PRBool isTemporary = PR_FALSE;
  ASSERT_EQ(temporary->GetIsTemporary(&isTemporary), NS_OK);
  ASSERT_TRUE(isTemporary);

  mAsked.clear();
  nsCOMPtr<ovIResource> second = MakeFile("part-2", "bin", 4, "torrent-part-hash-02");
  nsCOMPtr<ovIFileCache> found = CacheOf(second);
  EXPECT_EQ(found, temporary);
  EXPECT_TRUE(mAsked.empty()) << "the creators were asked although the cache was there";
  ASSERT_EQ(temporary->GetIsTemporary(&isTemporary), NS_OK);
  EXPECT_FALSE(isTemporary) << "handed out without being bound to the resource";
}

TEST_F(LocalDataCacheManagerTest, PostShutdownTerminatesTheLiveCaches) {
  nsCOMPtr<ovIResource> file = MakeFile("data", "txt", 5, "post-shutdown-hash-1");
  nsCOMPtr<ovIFileCache> cache = CacheOf(file);
  ASSERT_TRUE(cache);
  ASSERT_EQ(cachetest::WriteAt(cache, 0, "hello"), NS_OK);
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(static_cast<ovILocalDataCacheManager*>(mReal.get()));
  ASSERT_TRUE(observer);
  ASSERT_EQ(observer->Observe(nullptr, "ovelandi-post-shutdown", nullptr), NS_OK);
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(cache->OpenInputStream(0, getter_AddRefs(stream)), NS_ERROR_ABORT);
  // The entry stays: the same, terminated cache comes back.
  EXPECT_EQ(CacheOf(file), cache);
}

TEST_F(LocalDataCacheManagerTest, LocalInformationByHashPathAndResource) {
  nsCOMPtr<ovIResource> file = MakeFile("info", "txt", 5, "local-info-hash-0001");
  nsCOMPtr<ovIFileCache> cache = CacheOf(file);
  ASSERT_TRUE(cache);

  nsCOMPtr<ovIResource> byResource;
  ASSERT_EQ(mReal->GetLocalInfo(file, getter_AddRefs(byResource)), NS_OK);
  ASSERT_TRUE(byResource);
  EXPECT_EQ(Property(byResource, "Hash"), "local-info-hash-0001");

  nsCOMPtr<ovIResource> byText;
  ASSERT_EQ(mReal->GetLocalInfoByHash(TextVariant("local-info-hash-0001"), getter_AddRefs(byText)), NS_OK);
  EXPECT_EQ(Property(byText, "Hash"), "local-info-hash-0001");

  // The hash as binary storage finds the same.
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
  nsCOMPtr<nsIStorageStream> bytes;
  ASSERT_EQ(converter->StringToBinary(NS_LITERAL_CSTRING("local-info-hash-0001"), getter_AddRefs(bytes)), NS_OK);
  nsCOMPtr<nsIWritableVariant> binary = new nsVariant();
  binary->SetAsISupports(bytes);
  nsCOMPtr<ovIResource> byBinary;
  ASSERT_EQ(mReal->GetLocalInfoByHash(binary, getter_AddRefs(byBinary)), NS_OK);
  EXPECT_EQ(Property(byBinary, "Hash"), "local-info-hash-0001");

  nsCOMPtr<ovIResource> none;
  EXPECT_EQ(mReal->GetLocalInfoByHash(TextVariant("nobody-has-this-hash"), getter_AddRefs(none)),
            NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mReal->GetLocalInfoByPath(NS_LITERAL_CSTRING("/nowhere/at/all.txt"), getter_AddRefs(none)),
            NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mReal->GetLocalInfo(nullptr, getter_AddRefs(none)), NS_ERROR_ILLEGAL_VALUE);
}

}  // namespace
