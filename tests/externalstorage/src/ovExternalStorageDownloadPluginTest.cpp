// The external-storage download plug-in on a resource database in a
// temporary profile, with the real registrar and cache manager: which
// resources it offers to fetch, the downloader it makes for the first
// external source a scripted sources manager lists, and its start-up.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DownloadTestSupport.h"
#include "ProtocolTestSupport.h"
#include "ResourceTestSupport.h"
#include "S3DownloadDoubles.h"
#include "S3DownloaderFixture.h"
#include "XmlTestSupport.h"
#include "protocol/src/ovResourceDownloader.h"
#include "externalstorage/s3/src/ovS3Downloader.h"
#include "externalstorage/src/ovExternalStorageDownloadPlugin.h"
#include "module/ovModuleFactory.h"
#include "nsEnumeratorUtils.h"
#include "nsISimpleEnumerator.h"
#include "ovIExternalStorage.h"
#include "ovIResourceDesc.h"
#include "security/src/ovCryptoConstructors.h"

namespace {

using s3test::ScriptedManager;
using s3test::TestSource;

// Lists the sources a case gave each resource id.
class ScriptedSources final : public ovIExternalSourcesManager {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD EnumerateSources(ovIResource* aFile, nsISimpleEnumerator** aResult) override {
    // The empty type switches off the filter in FindSources, so this lists every source of the
    // resource.
    return FindSources(nsCString(), aFile, aResult);
  }
  NS_IMETHOD FindSources(const nsACString& aType, ovIResource* aFile, nsISimpleEnumerator** aResult) override {
    nsCString id;
    aFile->GetId(id);
    std::vector<nsCOMPtr<nsISupports>> found;
    // Indexing the map adds an empty list for an id it does not know. A resource without sources
    // therefore gets an empty enumerator and a success code, not an error.
    for (const auto& source : mSources[std::string(id.get())]) {
      nsCString type;
      source->GetType(type);
      // Matches keep the order in which they were added. The case about the first source's type
      // depends on that.
      if (aType.IsEmpty() || type.Equals(aType)) found.push_back(source.get());
    }
    return NS_NewArrayEnumerator(aResult, std::move(found));
  }
  // Keyed by the resource's id string rather than its pointer, so another object with the same id
  // finds the same list. Public because the cases fill it directly.
  std::map<std::string, std::vector<nsCOMPtr<ovIExternalSource>>> mSources;

 private:
  ~ScriptedSources() = default;
};
NS_IMPL_ISUPPORTS(ScriptedSources, ovIExternalSourcesManager)

class DownloadPluginTest : public s3test::S3DownloaderTest {
 protected:
  // This hides the base fixture's static function of the same name and gtest calls only this one,
  // so the base set-up has to be called by hand.
  static void SetUpTestSuite() {
    S3DownloaderTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {
        {232, ovModuleConstruct<ovS3Downloader, false>},
    };
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  }

  void SetUp() override {
    S3DownloaderTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function. Without this check the
    // lines below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    mSources = new ScriptedSources();
    // The double is registered before the plug-in exists, so the plug-in finds it whether it looks
    // the manager up on construction, at start-up or later.
    ASSERT_EQ(restest::RegisterDouble(OV_EXTERNALSOURCESMANAGER_CONTRACTID,
                                      static_cast<ovIExternalSourcesManager*>(mSources.get())),
              NS_OK);
    mPlugin = new ovExternalStorageDownloadPlugin();
    // This stands in for the application's start-up notification. The registrar case sends none of
    // its own and relies on this call.
    ASSERT_EQ(mPlugin->Observe(nullptr, "ovelandi-startup", nullptr), NS_OK);
  }

  void TearDown() override {
    // The fixture drops its own references before the base class tears down what they were built
    // on, the reverse of SetUp.
    mPlugin = nullptr;
    mSources = nullptr;
    S3DownloaderTest::TearDown();
  }

  // A stored resource of aType; a File kind with "Size" and, when asked,
  // a piece table covering it.
  nsCOMPtr<ovIResource> Make(const char* aType, bool aPieces) {
    // The counter goes up before use, so the names run item1, item2 and so on, and the hash below
    // takes the same number. Resources within one case therefore differ in both. gtest builds a
    // new fixture for each case, so the count restarts there.
    nsCOMPtr<ovIResource> item = MakeResource(aType, std::string("item") + std::to_string(++mCount));
    if (!item) return nullptr;
    PRBool file = PR_FALSE;
    // The resource is asked for its kind instead of comparing aType with "File", so that derived
    // kinds get a size and hash too. The call's result is not checked; if it fails without
    // writing, the item is treated as no file.
    item->IsOfType(NS_LITERAL_CSTRING("File"), &file);
    if (file) {
      EXPECT_EQ(item->SetInt64Property(NS_LITERAL_CSTRING("Size"), 10000), NS_OK);
      std::string hash(20, char(mCount));
      // The length is passed explicitly because the hash is twenty raw bytes, not text.
      EXPECT_EQ(item->SetProperty(NS_LITERAL_CSTRING("Hash"), nsCString(hash.data(), 20)), NS_OK);
    }
    if (aPieces) {
      nsCOMPtr<ovIResource> info;
      EXPECT_EQ(item->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                  getter_AddRefs(info)),
                NS_OK);
      EXPECT_EQ(info->SetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), 4096), NS_OK);
      // One 20-byte hash per piece: 10000 bytes in pieces of 4096 make two full pieces and a last
      // one of 1808, so three hashes and 60 bytes. A change to "Size" or "ChunkSize" has to be
      // matched here.
      const std::string hashes(3 * 20, '\x5a');
      EXPECT_EQ(info->SetProperty(NS_LITERAL_CSTRING("ChunkHashes"), nsCString(hashes.data(), 60)), NS_OK);
    }
    // Persisted last, once the properties and the piece table are in place.
    EXPECT_EQ(mSource->Persist(item), NS_OK);
    return item;
  }

  // Each call appends, so the first call for a resource decides its first source. The source goes
  // into the scripted manager only; the stored resource is not touched.
  nsCOMPtr<TestSource> AddSource(ovIResource* aResource, const char* aType) {
    nsCOMPtr<TestSource> source = new TestSource();
    source->mType = aType;
    EXPECT_EQ(source->Make("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "AAAAAAAAAAAAAAAAAAAAAA=="), NS_OK);
    nsCString id;
    aResource->GetId(id);
    mSources->mSources[std::string(id.get())].push_back(source.get());
    return source;
  }

  nsRefPtr<ScriptedSources> mSources;
  nsRefPtr<ovExternalStorageDownloadPlugin> mPlugin;
  int mCount = 0;
};

TEST_F(DownloadPluginTest, OnlyFilesWithASourceAndPieceHashesAreOffered) {
  struct Case {
    const char* type;
    int sources;
    bool pieces;
    PRInt32 availability;
  };
  // The rows expecting a fallback have both a source and piece hashes. Each row expecting none
  // lacks at least one of them: the hashes, the source, or, for the FileList, the hashes again.
  const Case cases[] = {
      {"File", 1, true, OV_AVAILABILITY_FALLBACK},
      {"File", 2, true, OV_AVAILABILITY_FALLBACK},
      {"Image", 1, true, OV_AVAILABILITY_FALLBACK},
      {"Video", 1, true, OV_AVAILABILITY_FALLBACK},
      {"File", 1, false, OV_AVAILABILITY_NONE},
      {"File", 0, true, OV_AVAILABILITY_NONE},
      {"FileList", 1, false, OV_AVAILABILITY_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " sources " + std::to_string(c.sources) + (c.pieces ? " pieces" : ""));
    nsCOMPtr<ovIResource> item = Make(c.type, c.pieces);
    ASSERT_TRUE(item);
    for (int i = 0; i < c.sources; ++i) AddSource(item, "s3");
    PRInt32 availability = -1;
    EXPECT_EQ(mPlugin->GetAvailability(item, &availability), NS_OK);
    EXPECT_EQ(availability, c.availability);
  }
  PRInt32 availability = 0;
  EXPECT_EQ(mPlugin->GetAvailability(nullptr, &availability), NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIResource> item = Make("File", true);
  EXPECT_EQ(mPlugin->GetAvailability(item, nullptr), NS_ERROR_NULL_POINTER);
  // Starts true, so the check below passes only if the plug-in really wrote false. The answer is
  // false even though this item has piece hashes.
  PRBool has = PR_TRUE;
  EXPECT_EQ(mPlugin->HasProtocolInformation(item, &has), NS_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(mPlugin->HasProtocolInformation(item, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mPlugin->RemoveProtocolInformation(item), NS_OK);
}

TEST_F(DownloadPluginTest, TheInstanceIsTheDownloaderOfTheFirstSourcesType) {
  // It has piece hashes but no source: creation reports that nothing is available and leaves the
  // out pointer null.
  nsCOMPtr<ovIResource> none = Make("File", true);
  nsCOMPtr<ovIDataTransferProtocol> protocol;
  EXPECT_EQ(mPlugin->CreateProtocolInstance(none, getter_AddRefs(protocol)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(protocol);

  nsCOMPtr<ovIResource> file = Make("File", true);
  nsCOMPtr<TestSource> first = AddSource(file, "s3");
  // A second source of a type without a downloader must not disturb the choice of the first.
  AddSource(file, "ftp");
  ASSERT_EQ(mPlugin->CreateProtocolInstance(file, getter_AddRefs(protocol)), NS_OK);
  nsCOMPtr<ovIExternalStorageDownloader> downloader = do_QueryInterface(protocol);
  ASSERT_TRUE(downloader);
  nsCOMPtr<ovIExternalSource> given;
  ASSERT_EQ(downloader->GetSource(getter_AddRefs(given)), NS_OK);
  // Both sides are compared as the same interface pointer: the downloader must hold the very
  // source object that was listed, not an equal one.
  EXPECT_EQ(given.get(), static_cast<ovIExternalSource*>(first.get()));
  nsCString name;
  protocol->GetName(name);
  EXPECT_STREQ(name.get(), "S3 downloader");

  // No downloader of the first source's type.
  nsCOMPtr<ovIResource> other = Make("File", true);
  // The same two types in reverse order. The usable s3 source in second place does not rescue the
  // call, as the plug-in tries the first source only.
  AddSource(other, "ftp");
  AddSource(other, "s3");
  nsCOMPtr<ovIDataTransferProtocol> none2;
  EXPECT_TRUE(NS_FAILED(mPlugin->CreateProtocolInstance(other, getter_AddRefs(none2))));
  EXPECT_FALSE(none2);
  // The contract id in the message is built from the source's type: "ftp" becomes the part after
  // "type=".
  EXPECT_FALSE(xmltest::Logged("extstorage", "Unable to create a downloader of type "
                                             "@ovelandi/externalstorage/downloader?type=ftp;1")
                   .empty());
  EXPECT_EQ(mPlugin->CreateProtocolInstance(other, nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(DownloadPluginTest, AtStartupItBecomesTheRegistrarsFallback) {
  nsCOMPtr<ovIResource> file = Make("File", true);
  nsCOMPtr<TestSource> source = AddSource(file, "s3");
  nsCOMPtr<nsISimpleEnumerator> preferred;
  // The ordinary list is a success with an empty enumerator: the plug-in must not compete with the
  // peer protocols there.
  ASSERT_EQ(mRegistrar->GetProtocolInstances(file, getter_AddRefs(preferred)), NS_OK);
  PRBool more = PR_TRUE;
  preferred->HasMoreElements(&more);
  EXPECT_FALSE(more);
  nsCOMPtr<nsISimpleEnumerator> fallback;
  ASSERT_EQ(mRegistrar->GetFallbackProtocolInstances(file, getter_AddRefs(fallback)), NS_OK);
  std::vector<nsCOMPtr<nsISupports>> instances;
  while (NS_SUCCEEDED(fallback->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    fallback->GetNext(getter_AddRefs(next));
    instances.push_back(next);
  }
  // Exactly one, so a plug-in registered twice would show up here.
  ASSERT_EQ(instances.size(), 1u);
  nsCOMPtr<ovIExternalStorageDownloader> downloader = do_QueryInterface(instances[0]);
  ASSERT_TRUE(downloader);
  // The append has nothing to add and tells its listener at once.
  nsCOMPtr<prototest::RecordingListener> listener = new prototest::RecordingListener();
  EXPECT_EQ(mPlugin->appendProtocolInformation(file, listener), NS_OK);
  ASSERT_EQ(listener->Count(), 1u);
  EXPECT_EQ(listener->Calls()[0].mOperation, OV_DATAPROTOCOLPLUGIN_APPEND_OPERATION);
  EXPECT_EQ(listener->Calls()[0].mStatus, NS_OK);
}

// A download whose peers have nothing falls back to external storage: the
// resource downloader runs the plug-in's S3 downloader, which fetches the
// object from a python3 store and completes the file.
TEST_F(DownloadPluginTest, ADownloadWithoutPeerSourcesIsFetchedFromExternalStorage) {
  const s3test::StoredObject object = MakeObject(123457, 16384, 301);
  nsCOMPtr<ovIResource> file = MakeShared(object);
  nsCOMPtr<TestSource> source = new TestSource();
  // The server hands out the encrypted object while the end of the test compares plain content, so
  // the source must carry this object's own key and IV. AddSource's fixed pair would not fit,
  // which is why the source is made by hand.
  ASSERT_EQ(source->Make(s3test::Base64(object.mKey), s3test::Base64(object.mIV)), NS_OK);
  nsCString id;
  file->GetId(id);
  mSources->mSources[std::string(id.get())].push_back(source.get());
  // The peer protocol finds nobody.
  downloadtest::DownloadPlugin* peers = AddPlugin("peers", OV_AVAILABILITY_USABLE);
  peers->mPrepare = [](downloadtest::ScriptedProtocol* aProtocol) {
    // On resume the peer protocol goes from searching to having no sources, and that is what sends
    // the resource downloader to its fallback instances.
    aProtocol->mOnResume = {OV_DOWNLOAD_FINDINGSOURCES, OV_DOWNLOAD_NOSOURCES};
  };
  s3test::ObjectServer server(object.mCipherPath, "ok");
  ASSERT_NE(server.Port(), 0);
  nsCOMPtr<downloadtest::Recorder> recorder = new downloadtest::Recorder();
  nsRefPtr<ovResourceDownloader> downloader = new ovResourceDownloader();
  nsCOMPtr<ovINetworkContext> context = do_QueryInterface(mContext);
  ASSERT_EQ(downloader->Init(context, nullptr, file), NS_OK);
  // Observed before Resume, so the recorder cannot miss the stop it is asked about below.
  ASSERT_EQ(downloader->AddRequestObserver(recorder, nullptr), NS_OK);
  ASSERT_EQ(downloader->Resume(), NS_OK);
  // The request for a token shows that the fallback has started. It must be waited for, since
  // until then there is nothing for Complete to answer.
  ASSERT_TRUE(Pump([&] { return mManager->Requests() == 1; }));
  ASSERT_TRUE(mManager->Complete(TokenFor(server.Port(), source), NS_OK));
  ASSERT_TRUE(Pump([&] { return !mManager->Finished().empty(); }));
  EXPECT_EQ(mManager->Finished(), std::vector<nsresult>{NS_OK});
  EXPECT_TRUE(Pump([&] { return FinalContent(file) == object.mPlain; }));
  // The download ends as a completed one.
  EXPECT_TRUE(Pump([&] { return recorder->Stops() == 1; }));
  EXPECT_EQ(recorder->LastStopResult(), NS_OK);
  EXPECT_EQ(server.Stop().size() > 0, true);
}

}  // namespace
