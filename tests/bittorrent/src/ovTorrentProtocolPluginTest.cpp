// The BitTorrent plug-in over the real client and the resource database of
// a temporary profile: availability and torrent state as a table, its
// answers to the registrar's other questions, and its append, which runs
// the generator on the background thread only for a File without torrent
// information.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ContextTestSupport.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "bittorrent/src/ovTorrentProtocolPlugin.h"
#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"
#include "ovBTErrors.h"
#include "ovIBitTorrentClient.h"
#include "ovIOperationListener.h"
#include "ovIResourceDesc.h"

namespace {

class Completion final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAsyncResult(nsISupports* aSubject, nsISupports* aData, const char* aOperation,
                           nsresult aStatus) override {
    mSubject = aSubject;
    mData = aData;
    mOperation = aOperation ? aOperation : "";
    mStatus = aStatus;
    mThread = std::this_thread::get_id();
    ++mCalls;
    return NS_OK;
  }
  nsCOMPtr<nsISupports> mSubject;
  nsCOMPtr<nsISupports> mData;
  std::string mOperation;
  nsresult mStatus = NS_OK;
  std::thread::id mThread;
  std::atomic<int> mCalls{0};

 private:
  ~Completion() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(Completion, ovIOperationListener)

class TorrentProtocolPluginTest : public contexttest::ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(restest::RegisterDouble(OV_BITTORRENTCLIENT_CONTRACTID, static_cast<ovIBitTorrentClient*>(mClient.get())),
              NS_OK);
    mPlugin = new ovTorrentProtocolPlugin();
    ASSERT_EQ(mPlugin->Init(), NS_OK);
  }
  void TearDown() override {
    mPlugin = nullptr;
    ContextTest::TearDown();
  }

  // A stored resource of aType with "Size" and "Hash"; aInfo: 0 none, 1 a
  // TorrentInfo with the tracker aTracker and aEntries file entries.
  nsCOMPtr<ovIResource> Make(const char* aType, PRInt64 aSize, bool aInfo, const std::string& aTracker,
                             int aEntries) {
    nsCOMPtr<ovIResource> file = MakeResource(aType, "item");
    if (!file) return nullptr;
    if (std::string(aType) == "FileList") return file;
    EXPECT_EQ(file->SetInt64Property(NS_LITERAL_CSTRING("Size"), aSize), NS_OK);
    EXPECT_EQ(file->SetProperty(NS_LITERAL_CSTRING("Hash"), nsCString(std::string(20, '\x21').c_str())), NS_OK);
    if (aInfo) {
      nsCOMPtr<ovIResource> info;
      EXPECT_EQ(file->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                  getter_AddRefs(info)),
                NS_OK);
      EXPECT_EQ(info->SetProperty(NS_LITERAL_CSTRING("TrackerURL"), nsCString(aTracker.c_str())), NS_OK);
      EXPECT_EQ(info->SetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), 262144), NS_OK);
      for (int i = 0; i < aEntries; ++i) {
        nsCOMPtr<ovIResource> entry;
        EXPECT_EQ(info->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"),
                                    getter_AddRefs(entry)),
                  NS_OK);
        EXPECT_EQ(entry->SetInt64Property(NS_LITERAL_CSTRING("FileSize"), aSize), NS_OK);
      }
    }
    EXPECT_EQ(mSource->Persist(file), NS_OK);
    return file;
  }

  static nsCOMPtr<ovIResource> InfoOf(ovIResource* aFile) {
    nsCOMPtr<ovIResource> info;
    if (NS_FAILED(aFile->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                  getter_AddRefs(info))))
      return nullptr;
    return info;
  }

  static int EntriesOf(ovIResource* aInfo) {
    nsCOMPtr<nsISimpleEnumerator> files;
    EXPECT_EQ(aInfo->GetChildren(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"),
                                 getter_AddRefs(files)),
              NS_OK);
    int n = 0;
    PRBool more = PR_FALSE;
    while (files && NS_SUCCEEDED(files->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> item;
      files->GetNext(getter_AddRefs(item));
      ++n;
    }
    return n;
  }

  nsRefPtr<ovTorrentProtocolPlugin> mPlugin;
};

const char kTracker[] = "http://127.0.0.1:6969/announce";

TEST_F(TorrentProtocolPluginTest, AvailabilityAndStateFollowTheTorrentInformation) {
  struct Row {
    const char* name;
    const char* type;
    PRInt64 size;
    bool info;
    const char* tracker;
    int entries;
    PRInt32 availability;
    bool hasInformation;
    // After the question: -1 the TorrentInfo is gone, else its entries.
    int entriesAfter;
  };
  const Row kRows[] = {
      {"no torrent information", "File", 50000000, false, "", 0, 0, false, -1},
      {"tracker-less, one byte short of 3 MiB", "File", 3145727, true, "", 1, 0, false, 1},
      {"tracker-less, exactly 3 MiB", "File", 3145728, true, "", 1, 1, false, 1},
      {"tracker-less, large", "Video", 50000000, true, "", 1, 1, false, 1},
      {"tracker-less Image, large", "Image", 50000000, true, "", 1, 0, false, 1},
      {"tracker-less without entries: completed from the file", "File", 3145728, true, "", 0, 1, false, 1},
      {"tracker, small", "File", 1000, true, kTracker, 1, 1, true, 1},
      {"tracker Image", "Image", 1000, true, kTracker, 2, 1, true, 2},
      {"tracker without entries: removed", "File", 50000000, true, kTracker, 0, 0, false, -1},
      {"not a File", "FileList", 0, false, "", 0, 0, false, -1},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    for (int question = 0; question < 2; ++question) {
      nsCOMPtr<ovIResource> file = Make(row.type, row.size, row.info, row.tracker, row.entries);
      ASSERT_TRUE(file);
      if (question == 0) {
        PRInt32 availability = -1;
        ASSERT_EQ(mPlugin->GetAvailability(file, &availability), NS_OK);
        EXPECT_EQ(availability, row.availability);
      } else {
        PRBool has = PR_TRUE;
        ASSERT_EQ(mPlugin->HasProtocolInformation(file, &has), NS_OK);
        EXPECT_EQ(bool(has), row.hasInformation);
      }
      nsCOMPtr<ovIResource> info = InfoOf(file);
      if (row.entriesAfter < 0) {
        EXPECT_FALSE(info);
      } else {
        ASSERT_TRUE(info);
        EXPECT_EQ(EntriesOf(info), row.entriesAfter);
      }
    }
  }
}

TEST_F(TorrentProtocolPluginTest, ATrackerLessFileIsNamedByItsOwnHashWhenCompleted) {
  nsCOMPtr<ovIResource> file = Make("File", 4000000, true, "", 0);
  ASSERT_TRUE(file);
  PRUint32 state = 9;
  ASSERT_EQ(ovTorrentProtocolPlugin::TorrentState(file, &state), NS_OK);
  EXPECT_EQ(state, 1u);
  nsCOMPtr<ovIResource> info = InfoOf(file);
  ASSERT_TRUE(info);
  nsCString infoHash, hash;
  ASSERT_EQ(info->GetProperty(NS_LITERAL_CSTRING("InfoHash"), infoHash), NS_OK);
  ASSERT_EQ(file->GetProperty(NS_LITERAL_CSTRING("Hash"), hash), NS_OK);
  EXPECT_EQ(std::string(infoHash.get(), infoHash.Length()), std::string(hash.get(), hash.Length()));
  EXPECT_EQ(EntriesOf(info), 1);
}

TEST_F(TorrentProtocolPluginTest, RefusesNullArgumentsWithoutCallingTheListener) {
  nsCOMPtr<ovIResource> file = Make("File", 4000000, true, "", 1);
  nsRefPtr<Completion> done = new Completion();
  EXPECT_EQ(mPlugin->appendProtocolInformation(nullptr, done), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mPlugin->appendProtocolInformation(file, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(done->mCalls, 0);
  PRInt32 availability = 0;
  EXPECT_EQ(mPlugin->GetAvailability(nullptr, &availability), NS_ERROR_INVALID_POINTER);
  EXPECT_EQ(mPlugin->GetAvailability(file, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mPlugin->CreateProtocolInstance(file, nullptr), NS_ERROR_INVALID_ARG);
  // Two instances are two unbound particles.
  nsCOMPtr<ovIDataTransferProtocol> first, second;
  ASSERT_EQ(mPlugin->CreateProtocolInstance(file, getter_AddRefs(first)), NS_OK);
  ASSERT_EQ(mPlugin->CreateProtocolInstance(file, getter_AddRefs(second)), NS_OK);
  EXPECT_NE(first.get(), second.get());
  nsresult state = NS_OK;
  EXPECT_EQ(first->GetStatus(&state), NS_OK);
  EXPECT_EQ(state, OV_DOWNLOAD_SUSPENDED);
}

TEST_F(TorrentProtocolPluginTest, AppendCompletesAtOnceWhenNothingIsToBeGenerated) {
  struct Row {
    const char* name;
    const char* type;
    bool info;
    const char* tracker;
  };
  const Row kRows[] = {
      {"a File with torrent information", "File", true, ""},
      {"a File of a tracker torrent", "File", true, kTracker},
      {"not a File", "FileList", false, ""},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    nsCOMPtr<ovIResource> file = Make(row.type, 4000000, row.info, row.tracker, 1);
    ASSERT_TRUE(file);
    nsRefPtr<Completion> done = new Completion();
    ASSERT_EQ(mPlugin->appendProtocolInformation(file, done), NS_OK);
    // Before the call returned, on this thread.
    ASSERT_EQ(done->mCalls, 1);
    EXPECT_EQ(done->mThread, std::this_thread::get_id());
    EXPECT_EQ(done->mStatus, NS_OK);
    EXPECT_EQ(done->mOperation, "ovIDataProtocolPlugin.appendProtocolInformation");
    EXPECT_EQ(done->mSubject.get(), static_cast<nsISupports*>(file.get()));
    EXPECT_FALSE(done->mData);
    EXPECT_EQ(bool(InfoOf(file)), row.info);
  }
}

TEST_F(TorrentProtocolPluginTest, AFileWithoutTorrentInformationGoesToTheGeneratorOnTheBackgroundThread) {
  // No data cache in this program: the generator, run through its proxy on
  // "ovelandi.background", reports its failure to the listener from there
  // and makes no TorrentInfo.
  nsCOMPtr<ovIResource> file = Make("File", 4000000, false, "", 0);
  ASSERT_TRUE(file);
  nsRefPtr<Completion> done = new Completion();
  ASSERT_EQ(mPlugin->appendProtocolInformation(file, done), NS_OK);
  ASSERT_TRUE(xmltest::PumpMainUntil([&] { return done->mCalls.load() > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(done->mCalls, 1);
  EXPECT_NE(done->mThread, std::this_thread::get_id());
  EXPECT_TRUE(NS_FAILED(done->mStatus));
  EXPECT_EQ(done->mOperation, "ovIDataProtocolPlugin.appendProtocolInformation");
  EXPECT_EQ(done->mSubject.get(), static_cast<nsISupports*>(file.get()));
  EXPECT_FALSE(InfoOf(file));
}

TEST_F(TorrentProtocolPluginTest, RemoveTakesTheTorrentInformationAway) {
  nsCOMPtr<ovIResource> file = Make("File", 4000000, true, kTracker, 1);
  ASSERT_TRUE(InfoOf(file));
  ASSERT_EQ(mPlugin->RemoveProtocolInformation(file), NS_OK);
  EXPECT_FALSE(InfoOf(file));
  PRInt32 availability = -1;
  ASSERT_EQ(mPlugin->GetAvailability(file, &availability), NS_OK);
  EXPECT_EQ(availability, 0);
}

}  // namespace
