// The File adapter over the real resource database: its creation context,
// the status texts of the shipped bundle, the "raw" channel, plug-in
// answers, the Files of a hash found by a real query, refreshing from a
// changed file, and what deleting a resource does to its download and data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FileAdapterTestSupport.h"
#include "MediaTestSupport.h"
#include "XmlTestSupport.h"
#include "file/src/ovFileCache.h"
#include "file/src/ovFileCreationContext.h"
#include "module/ovStringBundles.h"
#include "nsComponentManagerUtils.h"
#include "nsIOutputStream.h"
#include "nsISimpleEnumerator.h"
#include "nsVariant.h"
#include "ovIBinaryStorage.h"
#include "ovIResourceDesc.h"
#include "resource/src/ovResourceCreationContext.h"

namespace adaptertest {
namespace {

// A null file gives an empty path, which lets a test compare a file that may be missing without a
// check of its own.
std::string PathOf(nsIFile* aFile) {
  nsCString path;
  if (aFile) aFile->GetNativePath(path);
  return std::string(path.get(), path.Length());
}

// Takes the length from the string and not from a terminator, so bytes of value 0 inside a hash
// are stored like the others. The stream is closed before the storage is handed out.
nsCOMPtr<ovIBinaryStorage> Bytes(const std::string& aBytes) {
  nsCOMPtr<ovIBinaryStorage> storage = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID);
  EXPECT_TRUE(storage);
  nsCOMPtr<nsIOutputStream> out;
  EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  PRUint32 written = 0;
  EXPECT_EQ(out->Write(aBytes.data(), PRUint32(aBytes.size()), &written), NS_OK);
  out->Close();
  return storage;
}

// Wraps the bytes as a storage object inside a variant, the form in which the hash queries below
// receive them.
nsCOMPtr<nsIVariant> HashVariant(const std::string& aBytes) {
  nsCOMPtr<nsIWritableVariant> variant = new nsVariant();
  nsCOMPtr<nsISupports> storage = do_QueryInterface(Bytes(aBytes));
  EXPECT_EQ(variant->SetAsISupports(storage), NS_OK);
  return nsCOMPtr<nsIVariant>(variant.get());
}

// Sorted because the order in which a query answers is not part of what is tested. A null
// enumerator gives an empty list, and an element that is no resource would show up as an empty id.
std::vector<std::string> Ids(nsISimpleEnumerator* aFound) {
  std::vector<std::string> ids;
  PRBool more = PR_FALSE;
  while (aFound && NS_SUCCEEDED(aFound->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    EXPECT_EQ(aFound->GetNext(getter_AddRefs(next)), NS_OK);
    nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
    nsCString id;
    if (resource) resource->GetId(id);
    ids.emplace_back(id.get(), id.Length());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string IdOf(ovIResource* aResource) {
  nsCString id;
  if (aResource) aResource->GetId(id);
  return std::string(id.get(), id.Length());
}

TEST_F(FileAdapterTest, CreationContextAnswersItsFieldsAndRefusesMissingOnes) {
  nsCOMPtr<nsILocalFile> file;
  ASSERT_EQ(NS_NewNativeLocalFile(NS_LITERAL_CSTRING("/tmp/a.txt"), PR_TRUE, getter_AddRefs(file)), NS_OK);
  struct Case {
    bool withType;
    bool withFile;
    const char* mime;
  };
  // The four combinations of type and file, so that a missing field is seen not to affect the
  // others.
  const Case kCases[] = {{true, true, "text/plain"}, {false, true, ""}, {true, false, "x/y"}, {false, false, ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.withType << c.withFile << c.mime);
    nsCOMPtr<nsISchemaComplexType> type;
    if (c.withType) type = restest::Desc(sGrammars->Manager(), "File");
    nsCOMPtr<ovIFileCreationContext> context =
        new ovFileCreationContext(type, c.withFile ? file.get() : nullptr, nsCString(c.mime));
    // The same object must also answer as a plain resource creation context, since adapters that
    // know nothing of files are handed it too.
    nsCOMPtr<ovIResourceCreationContext> asResource = do_QueryInterface(context);
    EXPECT_TRUE(asResource);
    nsCOMPtr<nsISchemaComplexType> gotType;
    // A missing type or file is an error and the output stays null, whereas an empty MIME type
    // further down is a valid answer.
    EXPECT_EQ(context->GetDescription(getter_AddRefs(gotType)), type ? NS_OK : NS_ERROR_UNEXPECTED);
    EXPECT_EQ(gotType.get(), type.get());
    nsCOMPtr<nsIFile> gotFile;
    EXPECT_EQ(context->GetFile(getter_AddRefs(gotFile)), c.withFile ? NS_OK : NS_ERROR_UNEXPECTED);
    EXPECT_EQ(PathOf(gotFile), c.withFile ? "/tmp/a.txt" : "");
    // Filled beforehand, so an empty answer proves that the getter cleared the string rather than
    // leaving it alone.
    nsCString mime("left over");
    EXPECT_EQ(context->GetMIMEType(mime), NS_OK);
    EXPECT_EQ(std::string(mime.get()), c.mime);
  }
}

TEST_F(FileAdapterTest, AnswersBothInterfacesAndKeepsItsBase) {
  nsCOMPtr<ovIFileAdapter> adapter = NewAdapter("File");
  ASSERT_TRUE(adapter);
  nsCOMPtr<ovIResourceAdapter> plain = do_QueryInterface(adapter);
  EXPECT_TRUE(plain);
  nsCOMPtr<ovIResourceAdapter> base;
  EXPECT_EQ(adapter->GetBaseAdapter(getter_AddRefs(base)), NS_OK);
  // A new adapter stands alone; its base is whatever SetBaseAdapter is given next, and that very
  // object is handed back.
  EXPECT_FALSE(base);
  nsCOMPtr<ovIResourceAdapter> counting = new CountingAdapter();
  EXPECT_EQ(adapter->SetBaseAdapter(counting), NS_OK);
  EXPECT_EQ(adapter->GetBaseAdapter(getter_AddRefs(base)), NS_OK);
  EXPECT_EQ(base.get(), counting.get());
  nsCOMPtr<nsISupports> computed;
  // The File adapter computes no properties itself, and it says so before looking at the resource,
  // which is null here.
  EXPECT_EQ(adapter->GetComputedProperty(nullptr, NS_LITERAL_CSTRING("Name"), getter_AddRefs(computed)),
            NS_ERROR_NOT_AVAILABLE);

  // The media and folder adapters are file adapters too, chained by the
  // description manager down to the Resource adapter.
  for (const char* type : {"File", "Audio", "Image", "Video", "FileList"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(ChainedAdapter(type));
  }
  nsCOMPtr<ovIFileAdapter> image = ChainedAdapter("Image");
  ASSERT_TRUE(image);
  ASSERT_EQ(image->GetBaseAdapter(getter_AddRefs(base)), NS_OK);
  nsCOMPtr<ovIFileAdapter> file = do_QueryInterface(base);
  // Compared by identity: the Image adapter's base is the one shared File adapter of the chain and
  // not a second copy of it.
  EXPECT_EQ(file.get(), ChainedAdapter("File").get());
}

TEST_F(FileAdapterTest, StatusTextsFollowTheKeyTable) {
  struct Case {
    PRUint32 status;
    const char* key;
  };
  // A status is matched as a whole value and not bit by bit: 3 and 33 combine known bits but are
  // unknown. 1024 and 2048 share the finished text.
  const Case kCases[] = {
      {0, "MSG_DOWNLOAD_INACTIVE"},        {1, "MSG_DOWNLOAD_ONQUEUE"},       {2, "MSG_DOWNLOAD_STARTING"},
      {4, "MSG_DOWNLOAD_FINDINGSOURCES"},  {8, "MSG_DOWNLOAD_NOSOURCES"},     {16, "MSG_DOWNLOAD_CONNECTING"},
      {32, "MSG_DOWNLOAD_DOWNLOADING"},    {64, "MSG_DOWNLOAD_SUSPENDING"},   {128, "MSG_DOWNLOAD_SUSPENDED"},
      {256, "MSG_DOWNLOAD_CANCELING"},     {512, "MSG_DOWNLOAD_CANCELED"},    {1024, "MSG_DOWNLOAD_FINISHED"},
      {2048, "MSG_DOWNLOAD_FINISHED"},     {3, "MSG_DOWNLOAD_UNKNOWN"},       {4096, "MSG_DOWNLOAD_UNKNOWN"},
      {0xFFFFFFFFu, "MSG_DOWNLOAD_UNKNOWN"}, {33, "MSG_DOWNLOAD_UNKNOWN"},
  };
  nsCOMPtr<ovIFileAdapter> adapter = NewAdapter("File");
  ASSERT_TRUE(adapter);
  for (const Case& c : kCases) {
    for (PRBool shortForm : {PR_FALSE, PR_TRUE}) {
      const std::string key = std::string(c.key) + (shortForm ? "_SHORT" : "");
      SCOPED_TRACE(testing::Message() << c.status << " " << key);
      const std::string expected = ShippedText(key);
      ASSERT_FALSE(expected.empty());  // every key ships
      // The cast makes the number signed, as in the log line: 0xFFFFFFFF appears there as -1.
      const std::string warning = "Unknown status: " + std::to_string(int(c.status));
      // Each status is asked twice, once per form, so the second pass already finds the line of
      // the first. Comparing with the count before the call keeps the passes apart.
      const size_t warnedBefore = xmltest::Logged("file", warning).size();
      nsCString text("left over");
      EXPECT_EQ(adapter->GetStatusText(c.status, shortForm, text), NS_OK);
      EXPECT_EQ(std::string(text.get()), expected);
      const bool unknown = std::string(c.key) == "MSG_DOWNLOAD_UNKNOWN";
      // An unknown status is no failure: the call succeeds with a text of its own and adds one
      // warning.
      EXPECT_EQ(xmltest::Logged("file", warning).size(), warnedBefore + (unknown ? 1 : 0));
    }
  }
  // Guards against a bundle where the short keys just repeat the long texts, which the loop above
  // could not notice.
  EXPECT_NE(ShippedText("MSG_DOWNLOAD_ONQUEUE"), ShippedText("MSG_DOWNLOAD_ONQUEUE_SHORT"));

  // Without the bundle the call fails and names what is missing.
  ovReleaseStringBundles();
  nsCString text;
  EXPECT_EQ(adapter->GetStatusText(1, PR_FALSE, text), NS_ERROR_UNEXPECTED);
  // The string stays empty on failure, so a caller that ignores the result shows nothing rather
  // than something misleading.
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_FALSE(xmltest::Logged("file", "NS_ENSURE_TRUE(bundle) failed").empty());
  // Loads the bundle again before the test ends, because the release holds for the whole process
  // and later calls for texts need it.
  ASSERT_EQ(ovLoadStringBundles(), NS_OK);
}

TEST_F(FileAdapterTest, CustomDataServesOnlyTheRawAspect) {
  nsCOMPtr<ovIResource> file = Create("File");
  ASSERT_TRUE(file);
  nsCOMPtr<ovIFileAdapter> adapter = NewAdapter("File");
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(adapter->GetCustomData(file, NS_LITERAL_CSTRING("raw"), nullptr, getter_AddRefs(channel)), NS_OK);
  nsCOMPtr<ovILocalCacheChannel> cacheChannel = do_QueryInterface(channel);
  ASSERT_TRUE(cacheChannel);
  // The cast relies on the fixture putting its fake behind the channel's contract, and lets the
  // test see which resource the channel was set up with.
  EXPECT_EQ(static_cast<FakeCacheChannel*>(cacheChannel.get())->mResource.get(), file.get());
  EXPECT_EQ(FakeCacheChannel::sMade, 1);

  // The aspect is compared exactly: another case or a trailing space already makes it a different
  // one.
  for (const char* aspect : {"RAW", "", "preview", "raw ", "thumbnail"}) {
    SCOPED_TRACE(aspect);
    nsCOMPtr<nsIChannel> other;
    EXPECT_EQ(adapter->GetCustomData(file, nsCString(aspect), nullptr, getter_AddRefs(other)), NS_ERROR_INVALID_ARG);
    EXPECT_FALSE(other);
  }
  EXPECT_EQ(FakeCacheChannel::sMade, 1);  // nothing made for them
}

TEST_F(FileAdapterTest, PluginAnswerIsThePluginHostsForTheMimeType) {
  nsCOMPtr<ovIResource> file = Create("File");
  ASSERT_TRUE(file);
  nsCOMPtr<ovIFileAdapter> adapter = NewAdapter("File");
  // The fake host knows this one type, so a yes can come from nowhere else.
  sPlugins->mEnabled = {"application/x-shockwave-flash"};
  struct Case {
    const char* mime;
    bool enabled;
  };
  // The upper-case spelling expects a no: the adapter hands the MIME type on as it is stored,
  // without folding its case.
  const Case kCases[] = {{"application/x-shockwave-flash", true}, {"text/plain", false}, {"", false},
                         {"APPLICATION/X-SHOCKWAVE-FLASH", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mime);
    ASSERT_EQ(file->SetProperty(NS_LITERAL_CSTRING("MimeType"), nsCString(c.mime)), NS_OK);
    // Starts as the opposite of the expected answer, so a call that writes nothing fails the test.
    PRBool enabled = !c.enabled;
    EXPECT_EQ(adapter->IsPluginEnabled(file, &enabled), NS_OK);
    EXPECT_EQ(bool(enabled), c.enabled);
  }
}

TEST_F(FileAdapterTest, FilesOfAHashComeFromTheDatabase) {
  // The first hash holds a quote, a zero byte and SQL punctuation, so a query built by pasting
  // text would break or be cut short. The explicit length 8 is needed, as the zero byte would
  // otherwise end the string.
  const std::string hashA("\x01\x02'\0;--\xff", 8), hashB(20, '\x7f');
  std::vector<std::string> withA;
  // Hash A is stored twice and B once. The pointer comparison below picks out the two Files that
  // share A.
  for (const std::string* hash : {&hashA, &hashB, &hashA}) {
    nsCOMPtr<ovIResource> file = Create("File");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->SetBinaryProperty(NS_LITERAL_CSTRING("Hash"), Bytes(*hash)), NS_OK);
    ASSERT_EQ(file->SetInt64Property(NS_LITERAL_CSTRING("Size"), 1), NS_OK);
    ASSERT_EQ(Persist(file), NS_OK);
    if (hash == &hashA) withA.push_back(IdOf(file));
  }
  std::sort(withA.begin(), withA.end());
  nsCOMPtr<ovIFileAdapter> adapter = NewAdapter("File");

  nsCOMPtr<nsISimpleEnumerator> found;
  ASSERT_EQ(adapter->GetResourcesByHash(HashVariant(hashA), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(Ids(found), withA);
  ASSERT_EQ(adapter->GetResourcesByHash(HashVariant(hashB), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(Ids(found).size(), 1u);

  nsCOMPtr<ovIResource> first;
  ASSERT_EQ(adapter->GetResourceByHash(HashVariant(hashA), getter_AddRefs(first)), NS_OK);
  // Two Files match and no order is promised between them, so either one is a right answer.
  EXPECT_TRUE(IdOf(first) == withA[0] || IdOf(first) == withA[1]) << IdOf(first);

  // The hash's text form finds the same Files.
  nsCOMPtr<nsIWritableVariant> text = new nsVariant();
  // The length is passed along here too, because the text form of a hash is its raw bytes and not
  // a printable spelling.
  ASSERT_EQ(text->SetAsACString(nsCString(hashB.data(), PRUint32(hashB.size()))), NS_OK);
  ASSERT_EQ(adapter->GetResourceByHash(text, getter_AddRefs(first)), NS_OK);
  EXPECT_FALSE(IdOf(first).empty());

  // No File has it: not available, nothing handed out.
  for (const std::string& none : {std::string("nothing"), std::string(20, '\0'), hashA.substr(0, 7)}) {
    // Cleared so that the File found before cannot pass for an answer of this call.
    first = nullptr;
    // The cut-off hash has seven of the eight stored bytes: a match on the beginning alone is not
    // enough.
    EXPECT_EQ(adapter->GetResourceByHash(HashVariant(none), getter_AddRefs(first)), NS_ERROR_NOT_AVAILABLE);
    EXPECT_FALSE(first);
  }
  EXPECT_EQ(adapter->GetResourceByHash(nullptr, getter_AddRefs(first)), NS_ERROR_INVALID_POINTER);
  // Asks the database's own check, from outside the program, whether the odd bytes left the file
  // in order.
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

TEST_F(FileAdapterTest, GetFileIsTheCachesFile) {
  nsCOMPtr<ovIResource> file = Create("File");
  ASSERT_TRUE(file);
  nsCOMPtr<ovIFileAdapter> adapter = NewAdapter("File");
  nsCOMPtr<nsIFile> local;
  // The adapter keeps no file of its own; without a cache for the resource there is no answer to
  // give.
  EXPECT_EQ(adapter->GetFile(file, getter_AddRefs(local)), NS_ERROR_NOT_AVAILABLE);  // no cache

  nsRefPtr<FakeFileCache> cache = new FakeFileCache();
  cache->mFilePath = mFiles->Path() + "/partial.ovtemp";
  sManager->mCache = cache.get();
  ASSERT_EQ(adapter->GetFile(file, getter_AddRefs(local)), NS_OK);
  EXPECT_EQ(PathOf(local), cache->mFilePath);
  ASSERT_FALSE(sManager->mAsked.empty());
  // The cache must have been asked for on behalf of this very resource.
  EXPECT_EQ(sManager->mAsked.back(), file.get());

  cache->mFilePath.clear();
  EXPECT_EQ(adapter->GetFile(file, getter_AddRefs(local)), NS_ERROR_NOT_AVAILABLE);
  // The earlier call had filled this pointer, so null shows that a failing call also clears its
  // output.
  EXPECT_FALSE(local);
}

TEST_F(FileAdapterTest, UpdateFromFileRewritesOnlyChangedData) {
  nsCOMPtr<ovIResource> file = Create("File");
  ASSERT_TRUE(file);
  ASSERT_EQ(file->SetProperty(NS_LITERAL_CSTRING("Name"), NS_LITERAL_CSTRING("old")), NS_OK);
  ASSERT_EQ(file->SetBinaryProperty(NS_LITERAL_CSTRING("Hash"), Bytes("h")), NS_OK);
  ASSERT_EQ(file->SetInt64Property(NS_LITERAL_CSTRING("Size"), 1), NS_OK);
  ASSERT_EQ(Persist(file), NS_OK);
  // Later checks are relative to this value, so they do not depend on what creation and storing
  // set it to.
  const PRInt64 version = Int64(file, "Version");
  const std::string path = mFiles->Path() + "/Holiday 2007.txt";
  corevalues::WriteFile(path, "new content");
  nsCOMPtr<nsILocalFile> local;
  ASSERT_EQ(NS_NewNativeLocalFile(nsCString(path.c_str()), PR_TRUE, getter_AddRefs(local)), NS_OK);
  nsRefPtr<FakeFileCache> cache = new FakeFileCache();
  sManager->mCache = cache.get();
  nsCOMPtr<ovIFileAdapter> adapter = NewAdapter("File");

  // Still valid: nothing is written.
  cache->mValid = PR_TRUE;
  ASSERT_EQ(adapter->UpdateFromFile(file, local), NS_OK);
  // The check goes by modification time. The adapter leaves the judgement to the cache and does
  // not compare anything itself.
  EXPECT_EQ(cache->mValidateLevels, std::vector<PRUint32>{OV_FILECACHE_VALIDATE_MTIME});
  EXPECT_TRUE(cache->mUpdated.empty());
  EXPECT_EQ(Property(file, "Name"), "old");
  EXPECT_EQ(Int64(file, "Version"), version);
  // The protocols are told of real changes alone; here they must hear nothing.
  EXPECT_TRUE(sRegistrar->mCleared.empty());
  EXPECT_FALSE(xmltest::Logged("file", "Resource remain unchanged").empty());

  // Changed: derived again, one version up, stored, protocols told.
  cache->mValid = PR_FALSE;
  ASSERT_EQ(adapter->UpdateFromFile(file, local), NS_OK);
  EXPECT_EQ(cache->mUpdated, std::vector<std::string>{path});
  // Name and extension are derived from the leaf name again, replacing the old name: "Holiday
  // 2007.txt" gives "Holiday 2007" and "txt".
  EXPECT_EQ(Property(file, "Name"), "Holiday 2007");
  EXPECT_EQ(Property(file, "OriginalExtension"), "txt");
  EXPECT_EQ(Property(file, "MimeType"), "text/plain");
  EXPECT_EQ(Int64(file, "Version"), version + 1);
  // Read through the command line tool, which shows that the new name was written to the database
  // and not just to the object in memory.
  EXPECT_EQ(Cli("SELECT Name FROM _Resource WHERE Id='" + IdOf(file) + "';"), "Holiday 2007\n");
  ASSERT_EQ(sRegistrar->mCleared.size(), 1u);
  EXPECT_EQ(sRegistrar->mCleared[0], file.get());

  // A failing registrar, a failing check: the failure is the answer.
  sRegistrar->mResult = NS_ERROR_FAILURE;
  EXPECT_EQ(adapter->UpdateFromFile(file, local), NS_ERROR_FAILURE);
  // The version had already gone up when the registrar failed: telling the protocols comes after
  // the update, and its failure does not take the update back.
  EXPECT_EQ(Int64(file, "Version"), version + 2);
  cache->mValidateResult = NS_ERROR_FILE_ACCESS_DENIED;
  EXPECT_EQ(adapter->UpdateFromFile(file, local), NS_ERROR_FILE_ACCESS_DENIED);
  // A failing validity check ends the call before anything is changed, so the version stays where
  // the previous call left it.
  EXPECT_EQ(Int64(file, "Version"), version + 2);
  sManager->mCache = nullptr;
  EXPECT_EQ(adapter->UpdateFromFile(file, local), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(FileAdapterTest, UnpersistCancelsRunningDownloadsAndDeletesDataNotValid) {
  // One way of deleting a File, with the expected effects. "valid" and "validateResult" are what
  // the cache answers, "flag" is the caller's wish to delete the data, and "cancels" and "deletes"
  // are what must follow.
  struct Case {
    const char* what;
    bool withDownloader;
    PRUint32 status;
    nsresult statusResult;
    nsresult validateResult;
    bool valid;
    bool flag;
    bool cancels;
    bool deletes;
  };
  // Two rules are mixed here. A download is cancelled unless its status is inactive, finished or
  // unreadable. The data is deleted when it is not valid, when the flag asks for it, or when the
  // cache has been terminated. The suspended case has valid data and is deleted because of its
  // flag; the finished ones have neither reason and keep theirs.
  const Case kCases[] = {
      {"running, partial", true, 32, NS_OK, NS_OK, false, false, true, true},
      {"queued, partial", true, 1, NS_OK, NS_OK, false, false, true, true},
      {"suspended, flag", true, 128, NS_OK, NS_OK, true, true, true, true},
      {"finished, valid", true, 1024, NS_OK, NS_OK, true, false, false, false},
      {"finished too, valid", true, 2048, NS_OK, NS_OK, true, false, false, false},
      {"inactive, valid, flag", true, 0, NS_OK, NS_OK, true, true, false, true},
      {"unreadable status counts as inactive", true, 32, NS_ERROR_FAILURE, NS_OK, true, false, false, false},
      {"no downloader, valid", false, 0, NS_OK, NS_OK, true, false, false, false},
      {"no downloader, gone", false, 0, NS_OK, NS_OK, false, false, false, true},
      {"terminated cache counts as not valid", false, 0, NS_OK, NS_ERROR_ABORT, true, false, false, true},
  };
  nsCOMPtr<ovIResource> file = Create("File");
  ASSERT_TRUE(file);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Fresh fakes for each case, so their recorded calls start from nothing.
    nsRefPtr<FakeFileCache> cache = new FakeFileCache();
    cache->mValidateResult = c.validateResult;
    cache->mValid = c.valid;
    sManager->mCache = cache.get();
    nsRefPtr<FakeDownloader> downloader = new FakeDownloader();
    downloader->mStatus = c.status;
    downloader->mStatusResult = c.statusResult;
    // Null stands for a resource that has no download at all; the fake then stays unused and must
    // show no cancel.
    sDownloads->mDownloader = c.withDownloader ? downloader.get() : nullptr;
    nsRefPtr<CountingAdapter> base = new CountingAdapter();
    nsCOMPtr<ovIFileAdapter> adapter = NewAdapter("File");
    adapter->SetBaseAdapter(base);
    // The log gathers lines over all cases, so each case compares with the count it started from.
    const size_t cancelLines =
        xmltest::Logged("file", "Canceling download of the resource because it is being deleted from the database").size();
    const size_t deleteLines =
        xmltest::Logged("file", "Deleting data of the resource because it is being deleted from the database").size();

    EXPECT_EQ(adapter->Unpersist(file, c.flag), NS_OK);
    // Existence is enough here: the question is whether usable data is there, and a changed
    // modification time is no reason to delete it.
    EXPECT_EQ(cache->mValidateLevels, std::vector<PRUint32>{OV_FILECACHE_VALIDATE_EXISTS});
    // The list must hold this one reason or be empty, so a second cancel would fail as well.
    EXPECT_EQ(downloader->mCancels, c.cancels ? std::vector<nsresult>{NS_ERROR_ABORT} : std::vector<nsresult>{});
    EXPECT_EQ(cache->mInvalidated, c.deletes ? std::vector<PRBool>{PR_TRUE} : std::vector<PRBool>{});
    // The base adapter is called in every case, with the caller's flag passed on unchanged.
    EXPECT_EQ(base->mUnpersists, std::vector<PRBool>{c.flag});
    EXPECT_EQ(xmltest::Logged("file", "Canceling download of the resource because it is being deleted from the database").size(),
              cancelLines + (c.cancels ? 1 : 0));
    EXPECT_EQ(xmltest::Logged("file", "Deleting data of the resource because it is being deleted from the database").size(),
              deleteLines + (c.deletes ? 1 : 0));
  }
}

// Walks through the failures in the order in which the steps happen. Each one must stop the steps
// after it, so that a resource is not removed from the database while its data is left behind
// without an owner.
TEST_F(FileAdapterTest, UnpersistFailuresStopBeforeTheResourceGoes) {
  nsCOMPtr<ovIResource> file = Create("File");
  ASSERT_TRUE(file);
  nsRefPtr<CountingAdapter> base = new CountingAdapter();
  nsCOMPtr<ovIFileAdapter> adapter = NewAdapter("File");
  adapter->SetBaseAdapter(base);

  // No cache: nothing else is asked.
  EXPECT_EQ(adapter->Unpersist(file, PR_FALSE), NS_ERROR_NOT_AVAILABLE);
  // The cache is looked up first; without it even the download manager is left alone.
  EXPECT_EQ(sDownloads->mAsked, 0);
  EXPECT_TRUE(base->mUnpersists.empty());

  // A check that fails otherwise than by termination.
  nsRefPtr<FakeFileCache> cache = new FakeFileCache();
  // Compare NS_ERROR_ABORT in the cases above, which counts as data that is not valid. This error
  // says nothing about the data, so nothing may be deleted on the strength of it.
  cache->mValidateResult = NS_ERROR_FILE_ACCESS_DENIED;
  sManager->mCache = cache.get();
  EXPECT_EQ(adapter->Unpersist(file, PR_FALSE), NS_ERROR_FILE_ACCESS_DENIED);
  EXPECT_TRUE(cache->mInvalidated.empty());
  EXPECT_TRUE(base->mUnpersists.empty());

  // The data cannot be deleted: the resource stays.
  cache->mValidateResult = NS_OK;
  cache->mValid = PR_FALSE;
  // Not valid and not deletable: the adapter tries, fails and gives that failure back.
  cache->mInvalidateResult = NS_ERROR_FILE_ACCESS_DENIED;
  EXPECT_EQ(adapter->Unpersist(file, PR_FALSE), NS_ERROR_FILE_ACCESS_DENIED);
  EXPECT_TRUE(base->mUnpersists.empty());

  // The base adapter's failure is the answer.
  cache->mInvalidateResult = NS_OK;
  base->mResult = NS_ERROR_FAILURE;
  EXPECT_EQ(adapter->Unpersist(file, PR_FALSE), NS_ERROR_FAILURE);
  // One call in all: the three failures before it ended without reaching the base adapter.
  EXPECT_EQ(base->mUnpersists.size(), 1u);
}

TEST_F(FileAdapterTest, UnpersistThroughTheChainDeletesTheStoredFile) {
  nsCOMPtr<ovIResource> file = Create("File");
  ASSERT_TRUE(file);
  ASSERT_EQ(file->SetBinaryProperty(NS_LITERAL_CSTRING("Hash"), Bytes("h")), NS_OK);
  ASSERT_EQ(file->SetInt64Property(NS_LITERAL_CSTRING("Size"), 1), NS_OK);
  ASSERT_EQ(Persist(file), NS_OK);
  // Counts the row of this File alone, before and after, by the id that the database itself gave
  // out or stored.
  const std::string count = "SELECT count(*) FROM _File WHERE Id='" + IdOf(file) + "';";
  ASSERT_EQ(Cli(count), "1\n");
  nsRefPtr<FakeFileCache> cache = new FakeFileCache();
  sManager->mCache = cache.get();
  // Uses the real chain in place of a counting base, so the call goes through to the Resource
  // adapter, which removes the row.
  ASSERT_EQ(ChainedAdapter("File")->Unpersist(file, PR_FALSE), NS_OK);
  EXPECT_EQ(Cli(count), "0\n");
  EXPECT_TRUE(cache->mInvalidated.empty());  // complete, valid data stays
}

TEST_F(FileAdapterTest, CreationWithoutAFileContextMakesAPlainFile) {
  nsCOMPtr<ovIFileAdapter> adapter = NewAdapter("File");
  nsRefPtr<CountingAdapter> base = new CountingAdapter();
  adapter->SetBaseAdapter(base);
  nsCOMPtr<ovIResource> file = Create("File");
  ASSERT_TRUE(file);
  nsCOMPtr<ovIResourceDesc> desc = restest::Desc(sGrammars->Manager(), "File");
  nsCOMPtr<ovIResourceCreationContext> plain = new ovResourceCreationContext(desc);
  // Both elements are cast to the same pointer type, as the list needs one type and a bare null
  // has none of its own. The second context is a resource context that carries no file.
  for (nsISupports* context : {static_cast<nsISupports*>(nullptr), static_cast<nsISupports*>(plain.get())}) {
    EXPECT_EQ(adapter->OnCreate(file, context), NS_OK);
  }
  // The base adapter still takes part in both creations; what is left out is the File adapter's
  // own share.
  EXPECT_EQ(base->mCreates, 2);
  EXPECT_FALSE(Has(file, "Name"));
  EXPECT_FALSE(Has(file, "MimeType"));
  // Without a file there is nothing to record, so the cache is not even asked for.
  EXPECT_TRUE(sManager->mAsked.empty());

  // The base adapter's failure stops the creation.
  base->mResult = NS_ERROR_FAILURE;
  EXPECT_EQ(adapter->OnCreate(file, FileContext("File", mFiles->Path() + "/a.txt")), NS_ERROR_FAILURE);
  // The base adapter runs before the File part, so its failure leaves the name unset although the
  // context had a usable file.
  EXPECT_FALSE(Has(file, "Name"));
}

}  // namespace
}  // namespace adaptertest

namespace adaptertest {
namespace {

// The whole chain (Resource, File and the media adapters) through the
// factory, with a real file cache recording the local file.
TEST_F(FileAdapterTest, CreatingAFileRecordsItsNameTypeVersionAndCache) {
  // One local file and what must be recorded of it; "leaf" is the name on disk, from which the
  // name and extension are split.
  struct Case {
    const char* leaf;
    const char* contextType;  // the creator's MIME type, "" to derive it
    const char* name;
    const char* extension;
    const char* mime;
  };
  // The split is at the last dot, so "photo.2007.jpg" keeps "photo.2007", and "README" has no
  // extension. A type given by the creator wins over the one derived from the extension, and an
  // unknown extension gives an empty type. The last case would show a name pasted into a
  // statement.
  const Case kCases[] = {
      {"photo.2007.jpg", "", "photo.2007", "jpg", "image/jpeg"},
      {"README", "", "README", "", ""},
      {"notes.txt", "application/x-custom", "notes", "txt", "application/x-custom"},
      {"Ωmega ✓.mp3", "", "Ωmega ✓", "mp3", "audio/mpeg"},
      {"data.unknownext", "", "data", "unknownext", ""},
      {"x');DROP TABLE _Resource;--.txt", "", "x');DROP TABLE _Resource;--", "txt", "text/plain"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.leaf);
    const std::string path = mFiles->Path() + "/" + c.leaf;
    // Includes the leaf name, so the files differ in content and mostly in size.
    const std::string content = std::string("content of ") + c.leaf;
    corevalues::WriteFile(path, content);
    nsCOMPtr<ovIResource> file;
    ASSERT_EQ(CreateForFile("File", path, c.contextType, file), NS_OK);
    EXPECT_EQ(Property(file, "Name"), c.name);
    EXPECT_EQ(Property(file, "OriginalExtension"), c.extension);
    EXPECT_EQ(Property(file, "MimeType"), c.mime);
    EXPECT_EQ(Int64(file, "Version"), 1);  // the Resource adapter's 0, then one up
    nsCOMPtr<ovIResource> metadata;
    ASSERT_EQ(file->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    // The metadata is a resource of its own, reached through the File, and starts with nothing
    // received.
    EXPECT_EQ(Int64(metadata, "ReceiveStatus"), 0);
    // The cache recorded the file: a drawn 20-byte hash and the size.
    const std::string hash = Binary(file, "Hash");
    EXPECT_EQ(hash.size(), 20u);
    // Counted in bytes: the name with Greek letters takes more bytes in the content than it has
    // characters.
    EXPECT_EQ(Int64(file, "Size"), PRInt64(content.size()));
    ASSERT_EQ(Persist(file), NS_OK);
    // The stored name comes back whole, quote and semicolon included.
    EXPECT_EQ(Cli("SELECT Name FROM _Resource WHERE Id='" + IdOf(file) + "';"), std::string(c.name) + "\n");

    // The stored File is found again by that hash.
    nsCOMPtr<ovIResource> found;
    ASSERT_EQ(NewAdapter("File")->GetResourceByHash(HashVariant(hash), getter_AddRefs(found)), NS_OK);
    // Several Files are in the database by now, and the hash must pick out this one.
    EXPECT_EQ(IdOf(found), IdOf(file));
  }
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

TEST_F(FileAdapterTest, CreatingAFileWhoseFileIsMissingFailsWithTheCachesAnswer) {
  nsCOMPtr<ovIResource> file;
  // The error that stops the cache from recording the file is passed on as it is, and no half-made
  // resource is handed out.
  EXPECT_EQ(CreateForFile("File", mFiles->Path() + "/gone.txt", "", file), NS_ERROR_FAILURE);
  EXPECT_FALSE(file);
  // A file context without file.
  EXPECT_EQ(CreateForFile("File", "", "", file), NS_ERROR_UNEXPECTED);
}

TEST_F(FileAdapterTest, MediaResourcesGetTheFilePartFirst) {
  const std::string path = mFiles->Path() + "/wide photo.jpg";
  // The path has a space in it, so it must be quoted for the shell.
  ASSERT_EQ(mediatest::Convert("-size 1000x500 gradient:red-blue " + mediatest::Quote(path)), 0);
  nsCOMPtr<ovIResource> image;
  ASSERT_EQ(CreateForFile("Image", path, "", image), NS_OK);
  EXPECT_EQ(Property(image, "Name"), "wide photo");
  EXPECT_EQ(Property(image, "MimeType"), "image/jpeg");
  // Still 1: the Image adapter adds its part without raising the version a second time.
  EXPECT_EQ(Int64(image, "Version"), 1);
  EXPECT_EQ(Binary(image, "Hash").size(), 20u);
  // Taken from the picture itself, in the order width, height; the unequal sides would show a
  // mix-up.
  EXPECT_EQ(Int64(image, "Width"), 1000);
  EXPECT_EQ(Int64(image, "Height"), 500);
  EXPECT_FALSE(Binary(image, "Thumbnail").empty());
  ASSERT_EQ(Persist(image), NS_OK);
  // The media values live in a table of their own, joined to the File by the same id.
  EXPECT_EQ(Cli("SELECT Width, Height FROM _Image WHERE Id='" + IdOf(image) + "';"), "1000|500\n");

  // Text typed "Image": the File part, a log line, no failure.
  const std::string text = mFiles->Path() + "/not a picture.jpg";
  corevalues::WriteFile(text, "plain text");
  nsCOMPtr<ovIResource> fake;
  // The type is stated as JPEG, so the adapter does try to read the picture and fails on its
  // content.
  ASSERT_EQ(CreateForFile("Image", text, "image/jpeg", fake), NS_OK);
  EXPECT_EQ(Property(fake, "Name"), "not a picture");
  // No width at all rather than 0, so a reader can tell "not known" from a measured value.
  EXPECT_FALSE(Has(fake, "Width"));
  EXPECT_FALSE(xmltest::Logged("file", "Failed to extract metadata for image " + text).empty());
}

}  // namespace
}  // namespace adaptertest

namespace adaptertest {
namespace {

// A File made from a local file, then refreshed through a cache found
// again from its stored state, as the data cache manager would make it.
TEST_F(FileAdapterTest, UpdateFromFileSeesAChangedFileThroughTheRealCache) {
  const std::string path = mFiles->Path() + "/report.txt";
  corevalues::WriteFile(path, "first");
  // Sets an old time by hand. Two writes in quick succession could otherwise carry the same time,
  // and the check by modification time would see no change.
  ASSERT_EQ(mediatest::Run("touch -d '2020-01-01 00:00:00' " + mediatest::Quote(path)), 0);
  nsCOMPtr<ovIResource> file;
  ASSERT_EQ(CreateForFile("File", path, "", file), NS_OK);
  ASSERT_EQ(Persist(file), NS_OK);
  // Kept to compare later: the hash must stay with an untouched file and change with new content.
  const std::string firstHash = Binary(file, "Hash");
  nsRefPtr<ovFileCache> cache = new ovFileCache();
  // Rebuilds the cache from the properties of the stored resource, so what creation recorded has
  // to be enough to recognise the file.
  ASSERT_EQ(cache->InitWithResource(file), NS_OK);
  sManager->mCache = cache.get();
  nsCOMPtr<nsILocalFile> local;
  ASSERT_EQ(NS_NewNativeLocalFile(nsCString(path.c_str()), PR_TRUE, getter_AddRefs(local)), NS_OK);
  nsCOMPtr<ovIFileAdapter> adapter = ChainedAdapter("File");

  // Untouched: nothing changes.
  ASSERT_EQ(adapter->UpdateFromFile(file, local), NS_OK);
  EXPECT_EQ(Int64(file, "Version"), 1);
  EXPECT_EQ(Binary(file, "Hash"), firstHash);
  // With real parts in place of the fakes, an untouched file still causes no notice to the
  // protocols.
  EXPECT_TRUE(sRegistrar->mCleared.empty());

  // New content with a new time: a new version, size and hash.
  corevalues::WriteFile(path, "second, longer");
  ASSERT_EQ(mediatest::Run("touch -d '2021-06-01 12:00:00' " + mediatest::Quote(path)), 0);
  // The same call as before; the outcome differs because the file now has another time than the
  // recorded one.
  ASSERT_EQ(adapter->UpdateFromFile(file, local), NS_OK);
  EXPECT_EQ(Int64(file, "Version"), 2);
  // "second, longer" has 14 characters, against the 5 of "first".
  EXPECT_EQ(Int64(file, "Size"), 14);
  EXPECT_NE(Binary(file, "Hash"), firstHash);
  EXPECT_EQ(sRegistrar->mCleared.size(), 1u);
  // The new size must have reached the database too, without a separate Persist by the test.
  EXPECT_EQ(Cli("SELECT Size FROM _File WHERE Id='" + IdOf(file) + "';"), "14\n");
}

}  // namespace
}  // namespace adaptertest

namespace adaptertest {
namespace {

// Deleting File resources whose caches are real: a running download's
// partial file goes with it, a complete local file stays.
TEST_F(FileAdapterTest, UnpersistDeletesAPartialDownloadAndKeepsCompleteData) {
  nsCOMPtr<ovIResource> download = Create("File");
  ASSERT_TRUE(download);
  ASSERT_EQ(download->SetProperty(NS_LITERAL_CSTRING("Name"), NS_LITERAL_CSTRING("movie")), NS_OK);
  ASSERT_EQ(download->SetProperty(NS_LITERAL_CSTRING("OriginalExtension"), NS_LITERAL_CSTRING("avi")), NS_OK);
  ASSERT_EQ(download->SetBinaryProperty(NS_LITERAL_CSTRING("Hash"), Bytes(std::string(20, '\x5a'))), NS_OK);
  // The download is to have 10 bytes and gets 5 below, which makes it partial.
  ASSERT_EQ(download->SetInt64Property(NS_LITERAL_CSTRING("Size"), 10), NS_OK);
  ASSERT_EQ(Persist(download), NS_OK);
  nsRefPtr<ovFileCache> cache = new ovFileCache();
  ASSERT_EQ(cache->InitWithResource(download), NS_OK);
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(cache->OpenOutputStream(0, getter_AddRefs(out)), NS_OK);
  PRUint32 written = 0;
  ASSERT_EQ(out->Write("12345", 5, &written), NS_OK);
  // Closed before the deletion, so the bytes are written out and the file is no longer open for
  // writing.
  ASSERT_EQ(out->Close(), NS_OK);
  nsCOMPtr<nsILocalFile> partial;
  // The cache chooses where partial data goes, so the test asks for the path and does not assume
  // one.
  ASSERT_EQ(cache->GetFile(getter_AddRefs(partial)), NS_OK);
  const std::string partialPath = PathOf(partial);
  // Checked first, as the file's absence afterwards would prove nothing if it had not been there.
  ASSERT_TRUE(std::filesystem::exists(partialPath)) << partialPath;
  sManager->mCache = cache.get();
  nsRefPtr<FakeDownloader> downloader = new FakeDownloader();
  downloader->mStatus = ovIResourceDownloader::DOWNLOADING;
  sDownloads->mDownloader = downloader.get();

  // No flag is given: the partial state alone must lead to the cancel, the deletion of the file
  // and the removal of the row.
  ASSERT_EQ(ChainedAdapter("File")->Unpersist(download, PR_FALSE), NS_OK);
  EXPECT_EQ(downloader->mCancels, std::vector<nsresult>{NS_ERROR_ABORT});
  EXPECT_FALSE(std::filesystem::exists(partialPath));
  EXPECT_EQ(Cli("SELECT count(*) FROM _File WHERE Id='" + IdOf(download) + "';"), "0\n");

  // A shared local file: complete and valid, so it stays on disk.
  const std::string path = mFiles->Path() + "/mine.txt";
  corevalues::WriteFile(path, "my own data");
  nsCOMPtr<ovIResource> shared;
  ASSERT_EQ(CreateForFile("File", path, "", shared), NS_OK);
  // Stored like the download before it, so the two deletions differ in the state of the data and
  // not in how the resource was made.
  ASSERT_EQ(Persist(shared), NS_OK);
  nsRefPtr<ovFileCache> sharedCache = new ovFileCache();
  ASSERT_EQ(sharedCache->InitWithResource(shared), NS_OK);
  sManager->mCache = sharedCache.get();
  // The downloader from the first half is used again, now inactive, so it must not be cancelled a
  // second time.
  downloader->mStatus = ovIResourceDownloader::INACTIVE;
  ASSERT_EQ(ChainedAdapter("File")->Unpersist(shared, PR_FALSE), NS_OK);
  // The user's own file keeps its content; deleting the resource removes just the record of it.
  EXPECT_EQ(corevalues::ReadFile(path), "my own data");
  EXPECT_EQ(Cli("SELECT count(*) FROM _File WHERE Id='" + IdOf(shared) + "';"), "0\n");
  EXPECT_EQ(downloader->mCancels.size(), 1u);  // nothing more cancelled
}

}  // namespace
}  // namespace adaptertest
