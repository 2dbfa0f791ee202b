// The S3 uploader end to end against a Python object store on loopback,
// with a scripted manager client (the tokens a case gives) and a
// recording queue: the PUT's body, length and headers, what the store
// answers, a redirect, the token outcomes that send nothing, a stop before
// the token, a sparse file of more than 4 GiB, and the stand-in's s3rver
// with tokens of its signer. Each test in a network of its own. Main
// thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nss.h>

#include "ObjectStore.h"
#include "PeerStoreFixture.h"
#include "PrivateNetwork.h"
#include "ResourceTestSupport.h"
#include "S3DownloadDoubles.h"
#include "S3SignedHeaders.h"
#include "externalstorage/s3/src/ovS3Token.h"
#include "externalstorage/s3/src/ovS3Uploader.h"
#include "file/src/ovFileCreationContext.h"
#include "nsComponentManagerUtils.h"
#include "nsIAuthPrompt.h"
#include "nsIChannel.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueueService.h"
#include "nsIHttpEventSink.h"
#include "nsIInterfaceRequestor.h"
#include "nsILocalFile.h"
#include "nsIProgressEventSink.h"
#include "nsIPrompt.h"
#include "nsIProtocolHandler.h"
#include "nsMemory.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovExternalStorageErrors.h"
#include "ovIAsyncCallListener.h"
#include "ovIExternalSource.h"
#include "ovIExternalStorage.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIResourceUploadManager.h"
#include "ovIS3ManagerClientService.h"
#include "ovISymetricKey.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "operator/ovS3RequestSigner.h"
#include "tests/support/PythonServer.h"

// Drives an uploader through its XPCOM interfaces and checks what it sends, reports, records and
// logs. Two doubles, registered by contract ID and shared by the suite, stand on either side of
// it: the manager holds the listener that Start() gives until the test answers with a token or a
// status, and the queue collects the final results. The usual path is WriteFile, SourceOf,
// UploadOf, Started, TokenTo, Answer, then Reported, which spins the event queue until a result
// arrives. SetUp clears both doubles before each test, and a loop that starts several uploaders
// must clear them again itself. The last part swaps the http: protocol handler to see who answers
// the PUT channel's notification callbacks.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;

// --- the store, a Python child ---------------------------------------------

// The object store of object_store_sink.py in one mode.
class PythonStore : public ovtest::PythonServer {
 public:
  // The meaning of aArgument depends on the mode: "keep" gets the path the body is stored at,
  // "status" the code to answer with. It is handed to the script even when it is empty.
  PythonStore(const std::string& aMode, const std::string& aArgument = "")
      : PythonServer(OV_OBJECT_STORE_SINK, {aMode, aArgument}) {}
  // Host and port in the form TokenTo takes. The tests assert that Port() is above 0 before they
  // build a token, so a store that did not start is seen there and not as a connection error of
  // the uploader.
  std::string Service() const { return "127.0.0.1:" + std::to_string(Port()); }
};

// --- doubles -----------------------------------------------------------------

class RecordingQueue final : public ovIExternalStorageUploadersQueue {
 public:
  // Implements only the call an uploader makes at its end. A result is stored without its
  // uploader, so a test that wants to tell results apart must run one uploader at a time or call
  // Reset() between them.
  NS_DECL_ISUPPORTS
  NS_IMETHOD Enqueue(const nsACString&, ovIResource*, ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveUploader(ovIExternalStorageUploader*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Duplicates are kept on purpose: the size of mResults is how the tests prove that an uploader
  // reports exactly once, even after a second Stop() or a late end of its channel.
  NS_IMETHOD onUploaderFinished(ovIExternalStorageUploader* aUploader, nsresult aResult) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mResults.push_back(aResult);
    return NS_OK;
  }
  // Returns a copy made under the lock, so the caller can look through it while further results
  // come in.
  std::vector<nsresult> Results() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mResults;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    mResults.clear();
  }

 private:
  ~RecordingQueue() = default;
  std::mutex mMutex;
  std::vector<nsresult> mResults;
};

NS_IMPL_ISUPPORTS(RecordingQueue, ovIExternalStorageUploadersQueue)

nsRefPtr<s3test::ScriptedManager> sManager;
// Both doubles are shared by the whole suite because they are registered as services once. Their
// counters and results therefore carry over from one uploader to the next until Reset() is called.
nsRefPtr<RecordingQueue> sQueue;

// Drops the global references before the process leaves main. Left to the destructors of the
// globals, the last releases would run during static destruction. gtest tears environments down in
// the reverse order of their registration, so this one goes before those registered earlier, and
// gtest owns and deletes the object.
struct StoreRelease : ::testing::Environment {
  void TearDown() override {
    sManager = nullptr;
    sQueue = nullptr;
    PeerStore::Release();
  }
};
::testing::Environment* const sStoreRelease = ::testing::AddGlobalTestEnvironment(new StoreRelease);

// Runs a command through the shell and returns its standard output byte for byte. Appending by
// count keeps zero bytes, which decrypted data may hold. If popen fails the result is empty, and
// the callers' checks on length or content then fail.
std::string Shell(const std::string& aCommand) {
  std::string output;
  FILE* pipe = popen(aCommand.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// Turns the base64 text of an exported key or IV into the plain hex that openssl takes for -K and
// -iv. In od, -An leaves out the offsets and -v keeps it from folding repeated lines into a star;
// tr then removes the blanks and line ends. Base64 has no single quote, so the quoting in the
// command holds.
std::string HexOfBase64(const nsCString& aBase64) {
  std::string hex = Shell("printf '%s' '" + std::string(aBase64.get()) + "' | base64 -d | od -An -v -tx1 | tr -d ' \\n'");
  return hex;
}

// Repeatable content whose bytes differ with their position: 3, 10, 17 and so on. As 7 is odd, the
// sequence repeats only after 256 bytes, so a block that is moved, dropped or sent twice changes
// the content in a short file.
std::string Pattern(size_t aLength) {
  std::string text(aLength, '\0');
  for (size_t i = 0; i < aLength; ++i) text[i] = char((i * 7 + 3) & 0xff);
  return text;
}

// Holds the steps that make an upload's parts. The helpers that return a value use EXPECT, since
// gtest's ASSERT needs a void function; they return null on failure in several places, which is
// why the tests assert on some of the results.
class S3UploaderTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The doubles are registered here, before a test creates its first
  // uploader, so that a lookup by contract ID finds them.
  static void SetUpTestSuite() {
    PeerStore::Open();
    // NSS may already be up in this process, and so may the main thread's event queue below; each
    // is made only if it is not there. NSS is started without a database, as the tests need its
    // ciphers but no stored keys or certificates.
    if (!NSS_IsInitialized()) {
      ASSERT_EQ(NSS_NoDB_Init(nullptr), SECSuccess);
    }
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    if (!ovtest::MainQueue()) {
      ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    }
    sManager = new s3test::ScriptedManager();
    sQueue = new RecordingQueue();
    // The cast picks one interface of the manager, which also serves as an
    // ovIExternalStorageObserver; InitAndArguments relies on that second role.
    ASSERT_EQ(restest::RegisterDouble(OV_S3MANAGERCLIENTSERVICE_CONTRACTID,
                                      static_cast<ovIS3ManagerClientService*>(sManager)),
              NS_OK);
    ASSERT_EQ(restest::RegisterDouble(OV_EXTERNALSTORAGEUPLOADERSQUEUE_CONTRACTID,
                                      static_cast<ovIExternalStorageUploadersQueue*>(sQueue)),
              NS_OK);
  }

  // Clears what the previous test left in the shared doubles. Without it Started() would count old
  // requests and Reported() could return at once with an old result.
  void SetUp() override {
    sQueue->Reset();
    sManager->Reset();
    mDir = ovtest::ModuleEnvironment::Runtime().Root() + "/files";
    std::filesystem::create_directories(mDir);
  }

  // A File of the local file at aPath, stored, with "Size" aSize.
  nsCOMPtr<ovIResource> FileFor(const std::string& aPath, PRInt64 aSize) {
    // aSize is written as given and is not compared with the file on disk. One test uses this to
    // describe a file of 90 bytes as one of 100.
    nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
    nsCOMPtr<ovIResourceDesc> desc;
    EXPECT_EQ(descriptions->GetDescription(nsCString("File"), getter_AddRefs(desc)), NS_OK);
    nsCOMPtr<nsILocalFile> local;
    NS_NewNativeLocalFile(nsCString(aPath.c_str()), PR_TRUE, getter_AddRefs(local));
    nsCOMPtr<ovIResourceCreationContext> context =
        new ovFileCreationContext(desc, local, nsCString("application/octet-stream"));
    nsCOMPtr<ovIResource> file;
    EXPECT_EQ(PeerStore::Factory()->CreateResourceInContext(context, getter_AddRefs(file)), NS_OK);
    if (!file) return file;
    EXPECT_EQ(file->SetInt64Property(nsCString("Size"), aSize), NS_OK);
    EXPECT_EQ(PeerStore::Source()->Persist(file), NS_OK);
    return file;
  }

  nsCOMPtr<ovIResource> WriteFile(const std::string& aName, const std::string& aContent) {
    const std::string path = mDir + "/" + aName;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is described and later read by the uploader.
    std::ofstream(path, std::ios::binary) << aContent;
    return FileFor(path, PRInt64(aContent.size()));
  }

  // A source of the file with a fresh key, its resource under the File's
  // metadata as the real source keeps it.
  nsCOMPtr<ovIExternalSource> SourceOf(ovIResource* aFile) {
    nsCOMPtr<ovISymetricKey> key = do_CreateInstance(OV_SYMETRICKEY_CONTRACTID);
    EXPECT_TRUE(key);
    if (!key) return nullptr;
    // 256 bits to match the aes-256-cbc with which the tests decrypt. Each source gets a key of
    // its own, so a test must take key and IV from the very source it put into the token.
    EXPECT_EQ(key->Generate(256, PR_TRUE), NS_OK);
    nsCOMPtr<ovIResource> metadata, resource;
    EXPECT_EQ(aFile->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    EXPECT_EQ(metadata->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("ExternalSource"), getter_AddRefs(resource)),
              NS_OK);
    if (!resource) return nullptr;
    nsCOMPtr<ovIExternalSource> source = new s3test::TestSource(key, resource);
    return source;
  }

  // An upload record of the file, as the queue makes it.
  nsCOMPtr<ovIResource> UploadOf(ovIResource* aFile) {
    nsCOMPtr<ovIResource> message = PeerStore::Make("Message");
    // The record refers to the file and the message by ID only, so the message is persisted before
    // its ID is written there; the file was persisted by FileFor.
    EXPECT_EQ(PeerStore::Source()->Persist(message), NS_OK);
    nsCOMPtr<ovIResource> upload = PeerStore::Make("ExternalStorageUpload");
    nsCString fileId, messageId;
    aFile->GetId(fileId);
    message->GetId(messageId);
    EXPECT_EQ(upload->SetProperty(nsCString("Type"), nsCString("s3")), NS_OK);
    EXPECT_EQ(upload->SetProperty(nsCString("FileResourceID"), fileId), NS_OK);
    EXPECT_EQ(upload->SetProperty(nsCString("MessageResourceID"), messageId), NS_OK);
    EXPECT_EQ(upload->SetInt64Property(nsCString("State"), OV_EXTSTORAGE_UPLOAD_QUEUED), NS_OK);
    EXPECT_EQ(PeerStore::Source()->Persist(upload), NS_OK);
    return upload;
  }

  // Made and started as the queue does; the manager then holds the
  // uploader's listener.
  nsCOMPtr<ovIExternalStorageUploader> Started(ovIResource* aUpload) {
    // Start() is expected to ask the manager before it returns, as the request count is checked
    // without spinning the event queue. The count must be exactly 1, so a loop has to call
    // sManager->Reset() before each round. On return the uploader waits for Answer().
    nsresult rv;
    nsCOMPtr<ovIExternalStorageUploader> uploader =
        do_CreateInstance(OV_EXTERNALSTORAGE_UPLOADER_CONTRACTID_PREFIX "s3;1", &rv);
    EXPECT_EQ(rv, NS_OK);
    if (!uploader) return uploader;
    EXPECT_EQ(uploader->Init(aUpload), NS_OK);
    EXPECT_EQ(uploader->Start(), NS_OK);
    EXPECT_EQ(aUpload->SetInt64Property(nsCString("State"), OV_EXTSTORAGE_UPLOAD_STARTED), NS_OK);
    EXPECT_EQ(sManager->Requests(), 1u);
    // Asked with the file and its message, and waiting for the test.
    EXPECT_EQ(sManager->Waiting(), 1u);
    return uploader;
  }


  // Through the listener the uploader gave: a posted call.
  static void Answer(nsISupports* aToken, nsresult aStatus) {
    // Starts as a failure so that a call which never reached the listener cannot pass for NS_OK. A
    // failed ASSERT here leaves only this helper; the test itself goes on to its next check.
    nsresult returned = NS_ERROR_FAILURE;
    ASSERT_TRUE(sManager->Complete(aToken, aStatus, &returned));
    ASSERT_EQ(returned, NS_OK);
  }

  // With empty texts it makes the token of an object that needs no sending. The source travels
  // inside the token, which is how the uploader learns the key to encrypt with and the source to
  // record.
  nsRefPtr<ovS3Token> TokenTo(const std::string& aService, const std::string& aLocation, ovIExternalSource* aSource,
                              const std::vector<std::pair<std::string, std::string>>& aHeaders = {}) {
    nsRefPtr<ovS3Token> token = new ovS3Token(nsCString(aService.c_str()), nsCString(aLocation.c_str()), aSource);
    for (const auto& [name, value] : aHeaders)
      EXPECT_EQ(token->AddHeader(nsCString(name.c_str()), nsCString(value.c_str())), NS_OK);
    return token;
  }

  // Waits for the uploader's one report and gives it.
  nsresult Reported() {
    // Spinning lets posted events run, without which neither the token nor the channel would get
    // any further. Only the first result is returned, so tests that care about a second one check
    // the size as well. On a timeout the result is NS_ERROR_FAILURE, next to the failed
    // expectation.
    EXPECT_TRUE(ovtest::SpinUntil([] { return !sQueue->Results().empty(); }));
    std::vector<nsresult> results = sQueue->Results();
    return results.empty() ? NS_ERROR_FAILURE : results.front();
  }

  static std::string Property(ovIResource* aResource, const char* aName) {
    nsCString value;
    aResource->GetProperty(nsCString(aName), value);
    return value.get();
  }
  static std::string IdOf(ovIResource* aResource) {
    nsCString id;
    aResource->GetId(id);
    return id.get();
  }

  std::string mDir;
};

// Follows one upload all the way. 100 bytes need 7 cipher blocks of 16, hence 112 in the request,
// in the stored file and in the log. The store keeps the body on disk, and openssl, independent of
// the uploader's own code, turns it back into the file.
TEST_F(S3UploaderTest, AHundredBytesGoAsOneHundredAndTwelveThatDecryptToTheFile) {
  const std::string content = Pattern(100);
  nsCOMPtr<ovIResource> file = WriteFile("hundred", content);
  ASSERT_TRUE(file);
  nsCOMPtr<ovIExternalSource> source = SourceOf(file);
  ASSERT_TRUE(source);
  nsCOMPtr<ovIResource> upload = UploadOf(file);
  const std::string stored = mDir + "/stored-object";
  PythonStore store("keep", stored);
  ASSERT_GT(store.Port(), 0);
  // Taken before the uploader starts, so LogSince() later gives only the text of this upload and
  // the searches for what must be absent cover all of it.
  const size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();

  nsCOMPtr<ovIExternalStorageUploader> uploader = Started(upload);
  ASSERT_TRUE(uploader);
  nsRefPtr<ovS3Token> token = TokenTo(store.Service(), "/bucket/0123456789abcdef?Signature=QUERYSECRET", source,
                                      {{"x-amz-date", "Tue, 29 Dec 2026 10:00:00 GMT"},
                                       {"Authorization", "AWS AKIDTEST:HEADERSECRET"}});
  Answer(static_cast<nsISupports*>(token.get()), NS_OK);
  EXPECT_EQ(Reported(), NS_OK);
  EXPECT_EQ(sQueue->Results().size(), 1u);

  // What the store got: one PUT of 112 bytes with the token's headers.
  const std::string got = store.Line();
  // The store's line is split by tabs: first the method, target and length, then the headers. The
  // target keeps its query, as the signature in it has to reach the store, while the log below
  // must not show it.
  EXPECT_EQ(got.substr(0, got.find('\t')), "PUT /bucket/0123456789abcdef?Signature=QUERYSECRET 112");
  for (const char* header : {"Content-Length: 112", "Content-Type: application/octet-stream",
                             "x-amz-date: Tue, 29 Dec 2026 10:00:00 GMT", "Authorization: AWS AKIDTEST:HEADERSECRET"})
    EXPECT_NE(got.find(std::string("\t") + header), std::string::npos) << header << " in " << got;
  ASSERT_EQ(std::filesystem::file_size(stored), 112u);

  // The object decrypts with the source's key and IV to the file.
  nsCOMPtr<ovISymetricKey> key;
  ASSERT_EQ(source->GetSymKey(getter_AddRefs(key)), NS_OK);
  nsCString keyText, ivText;
  ASSERT_EQ(key->ExportKey(keyText), NS_OK);
  ASSERT_EQ(key->ExportIV(ivText), NS_OK);
  // With -nopad openssl gives back all 112 bytes and does not look for padding of its own kind at
  // the end. The first 100 are the file; the last 12 only fill the seventh block and their values
  // are not checked.
  const std::string plain = Shell("openssl enc -d -aes-256-cbc -nopad -K " + HexOfBase64(keyText) + " -iv " +
                                HexOfBase64(ivText) + " -in " + stored);
  ASSERT_EQ(plain.size(), 112u);
  EXPECT_EQ(plain.substr(0, 100), content);

  // The source it used is recorded.
  nsCOMPtr<ovIResource> sourceResource;
  ASSERT_EQ(source->GetResource(getter_AddRefs(sourceResource)), NS_OK);
  EXPECT_EQ(Property(upload, "SourceResourceID"), IdOf(sourceResource));

  // Logged: the URL without its query, a short prefix of the answer, no
  // credential.
  const std::string log = ovtest::ModuleEnvironment::Runtime().LogSince(mark);
  EXPECT_NE(log.find("Opened PUT HTTP channel to http://" + store.Service() +
                     "/bucket/0123456789abcdef for file of size 112"),
            std::string::npos);
  // The answer is cut inside its body: the opening tag and the first letters are logged, and the
  // missing closing tag proves that the rest was left out.
  EXPECT_NE(log.find("Server responded with status code 200, response : <Stored>sss"), std::string::npos);
  EXPECT_EQ(log.find("</Stored>"), std::string::npos) << "the whole body was logged";
  EXPECT_EQ(log.find("QUERYSECRET"), std::string::npos);
  EXPECT_EQ(log.find("HEADERSECRET"), std::string::npos);
}

// An HTTP status is carried in the low 16 bits of the result: 0x0193 is 403 and 0x0194 is 404. The
// literals pin the numbers themselves, while the 500 case goes through the macro, so the two ways
// of writing a result are held to the same uploader.
TEST_F(S3UploaderTest, AnAnswerOutside2xxIsItsStatusCode) {
  struct Case {
    const char* status;
    nsresult result;
  } cases[] = {{"403", nsresult(0x866D0193)}, {"404", nsresult(0x866D0194)}, {"500", OV_ERROR_HTTP_STATUS(500)}};
  nsCOMPtr<ovIResource> file = WriteFile("refused", Pattern(40));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    sQueue->Reset();
    sManager->Reset();
    nsCOMPtr<ovIExternalSource> source = SourceOf(file);
    nsCOMPtr<ovIResource> upload = UploadOf(file);
    PythonStore store("status", c.status);
    ASSERT_GT(store.Port(), 0);
    nsCOMPtr<ovIExternalStorageUploader> uploader = Started(upload);
    ASSERT_TRUE(uploader);
    nsRefPtr<ovS3Token> token = TokenTo(store.Service(), "/bucket/o", source);
    Answer(static_cast<nsISupports*>(token.get()), NS_OK);
    EXPECT_EQ(Reported(), c.result);
    // The whole body went before the answer.
    EXPECT_EQ(store.Line(), "48");
  }
}

// A redirect has to end as a failure, and not as the stopped result, which would mean that the
// upload may be tried again. The store is asked only after the uploader has reported, so its
// verdict covers the time up to that report.
TEST_F(S3UploaderTest, ARedirectIsRefusedAndNotFollowed) {
  nsCOMPtr<ovIResource> file = WriteFile("redirected", Pattern(20));
  nsCOMPtr<ovIExternalSource> source = SourceOf(file);
  nsCOMPtr<ovIResource> upload = UploadOf(file);
  PythonStore store("redirect");
  ASSERT_GT(store.Port(), 0);
  const size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
  nsCOMPtr<ovIExternalStorageUploader> uploader = Started(upload);
  ASSERT_TRUE(uploader);
  nsRefPtr<ovS3Token> token = TokenTo(store.Service(), "/bucket/o", source);
  Answer(static_cast<nsISupports*>(token.get()), NS_OK);
  const nsresult result = Reported();
  EXPECT_TRUE(NS_FAILED(result)) << std::hex << unsigned(result);
  EXPECT_NE(result, OV_ERROR_EXTSTORAGE_STOPPED) << "a refused redirect does not go back to the queue";
  store.Tell("done");
  EXPECT_EQ(store.Line(), "not-followed");
  const std::string log = ovtest::ModuleEnvironment::Runtime().LogSince(mark);
  // The target is logged up to its path, with the comma straight after "/moved". The check below
  // makes sure that the signature text of the redirect does not reach the log.
  EXPECT_NE(log.find("About to be redirected to http://127.0.0.1:" + std::to_string(store.Port()) +
                     "/moved, disallowing"),
            std::string::npos);
  EXPECT_EQ(log.find("sig=elsewhere"), std::string::npos);
}

// No store runs here, since none of these outcomes may open a channel. Status and token are judged
// together: the two special success codes are reported as they are, a failure is passed on, and
// plain NS_OK with a null token becomes NS_ERROR_INVALID_ARG. Only the already uploaded case
// leaves a source on the record.
TEST_F(S3UploaderTest, TokenOutcomesThatSendNothing) {
  struct Case {
    const char* what;
    bool token;
    nsresult status;
    nsresult reported;
    bool recordsSource;
  } cases[] = {
      {"already uploaded: the source is kept", true, OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED,
       OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED, true},
      {"not granted", false, OV_SUCCESS_EXTSTORAGE_NOT_GRANTED, OV_SUCCESS_EXTSTORAGE_NOT_GRANTED, false},
      {"the request failed", false, NS_ERROR_NET_TIMEOUT, NS_ERROR_NET_TIMEOUT, false},
      {"success without a token", false, NS_OK, NS_ERROR_INVALID_ARG, false},
  };
  nsCOMPtr<ovIResource> file = WriteFile("tokens", Pattern(30));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts a new uploader against the same doubles, and Started() expects a single
    // request, so both are cleared first.
    sQueue->Reset();
    sManager->Reset();
    nsCOMPtr<ovIExternalSource> source = SourceOf(file);
    nsCOMPtr<ovIResource> upload = UploadOf(file);
    nsCOMPtr<ovIExternalStorageUploader> uploader = Started(upload);
    ASSERT_TRUE(uploader);
    // Empty texts, as the manager gives for an object already stored: a
    // channel to "http://" would fail, not report the status.
    nsRefPtr<ovS3Token> token = TokenTo("", "", source);
    Answer(c.token ? static_cast<nsISupports*>(token.get()) : nullptr, c.status);
    EXPECT_EQ(Reported(), c.reported);
    nsCOMPtr<ovIResource> sourceResource;
    source->GetResource(getter_AddRefs(sourceResource));
    EXPECT_EQ(Property(upload, "SourceResourceID"), c.recordsSource ? IdOf(sourceResource) : "");
    EXPECT_EQ(sQueue->Results().size(), 1u);
  }
}

// Stop() reports before it returns, which is why the results are read without spinning. A second
// Stop() succeeds but adds no report. The token is then handed to the listener directly, and
// neither the results nor the record may change: a source written now would belong to an upload
// that never ran.
TEST_F(S3UploaderTest, StopBeforeTheTokenEndsOnceAndTheLateTokenChangesNothing) {
  nsCOMPtr<ovIResource> file = WriteFile("stopped", Pattern(30));
  nsCOMPtr<ovIExternalSource> source = SourceOf(file);
  nsCOMPtr<ovIResource> upload = UploadOf(file);
  nsCOMPtr<ovIExternalStorageUploader> uploader = Started(upload);
  ASSERT_TRUE(uploader);
  ASSERT_EQ(uploader->Stop(), NS_OK);
  EXPECT_EQ(sQueue->Results(), std::vector<nsresult>{OV_ERROR_EXTSTORAGE_STOPPED});
  ASSERT_EQ(uploader->Stop(), NS_OK);
  // The token arrives late, as the posted call it is.
  PythonStore store("count");
  ASSERT_GT(store.Port(), 0);
  nsRefPtr<ovS3Token> token = TokenTo(store.Service(), "/bucket/o", source);
  nsCOMPtr<ovIAsyncCallListener> listener = do_QueryInterface(uploader);
  ASSERT_TRUE(listener);
  ASSERT_EQ(listener->OnCallComplete(static_cast<nsISupports*>(token.get()), nullptr,
                                     nsCString(OV_S3_GET_UPLOAD_TOKEN_CALL), NS_OK),
            NS_OK);
  EXPECT_EQ(sQueue->Results(), std::vector<nsresult>{OV_ERROR_EXTSTORAGE_STOPPED});
  EXPECT_EQ(Property(upload, "SourceResourceID"), "");
  // A label of another call is no token.
  EXPECT_EQ(listener->OnCallComplete(nullptr, nullptr, nsCString("ovIS3ManagerClientService.getDownloadToken"),
                                     NS_ERROR_FAILURE),
            NS_OK);
  EXPECT_EQ(sQueue->Results().size(), 1u);
}

// Needs the PUT to be still under way when Stop() comes, hence a body of 4 MiB and a store that
// waits for "go". It checks three things: the stop reports at once, the file leaves the list of
// active uploads at once, and the later end of the cancelled channel adds nothing.
TEST_F(S3UploaderTest, AStopDuringThePutEndsItOnceAndEndsTheListedUpload) {
  nsCOMPtr<ovIResource> file = WriteFile("stalled", Pattern(4 << 20));
  nsCOMPtr<ovIExternalSource> source = SourceOf(file);
  nsCOMPtr<ovIResource> upload = UploadOf(file);
  PythonStore store("stall");
  ASSERT_GT(store.Port(), 0);
  nsCOMPtr<ovIResourceUploadManager> uploads = do_GetService(OV_RESOURCEUPLOADMANAGER_CONTRACTID);
  ASSERT_TRUE(uploads);
  nsCOMPtr<ovIExternalStorageUploader> uploader = Started(upload);
  ASSERT_TRUE(uploader);
  nsRefPtr<ovS3Token> token = TokenTo(store.Service(), "/bucket/o", source);
  Answer(static_cast<nsISupports*>(token.get()), NS_OK);
  // While the body goes out the file is listed as an upload.
  auto uploading = [&] {
    PRUint32 count = 0;
    uploads->GetActiveUploadCount(&count);
    return count == 1;
  };
  ASSERT_TRUE(ovtest::SpinUntil(uploading));
  EXPECT_EQ(store.Line(), "head");
  EXPECT_TRUE(sQueue->Results().empty());
  // Taken just before Stop(), so that the line awaited below can only come from the end of this
  // cancelled request.
  const size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
  ASSERT_EQ(uploader->Stop(), NS_OK);
  EXPECT_EQ(sQueue->Results(), std::vector<nsresult>{OV_ERROR_EXTSTORAGE_STOPPED});
  EXPECT_FALSE(uploading());
  store.Tell("go");
  // The cancelled channel still ends, later; that end reports nothing.
  EXPECT_TRUE(ovtest::SpinUntil([&] {
    return ovtest::ModuleEnvironment::Runtime().LogSince(mark).find("Inner HTTP request finished with") !=
           std::string::npos;
  }));
  EXPECT_EQ(sQueue->Results().size(), 1u);
}

// The record says 100 bytes, the disk holds 90. Sent as it is, the body would make 96 bytes of
// cipher text where 112 follow from the record. The uploader has to notice this before it
// connects: no store is started for the address in the token, and a connection error would not be
// NS_ERROR_FILE_CORRUPTED.
TEST_F(S3UploaderTest, AFileOfAnotherLengthThanItsSizeIsNotSent) {
  const std::string path = mDir + "/shrunk";
  std::ofstream(path, std::ios::binary) << Pattern(90);
  nsCOMPtr<ovIResource> file = FileFor(path, 100);
  nsCOMPtr<ovIExternalSource> source = SourceOf(file);
  nsCOMPtr<ovIResource> upload = UploadOf(file);
  nsCOMPtr<ovIExternalStorageUploader> uploader = Started(upload);
  ASSERT_TRUE(uploader);
  nsRefPtr<ovS3Token> token = TokenTo("127.0.0.1:9", "/bucket/o", source);
  Answer(static_cast<nsISupports*>(token.get()), NS_OK);
  EXPECT_EQ(Reported(), NS_ERROR_FILE_CORRUPTED);
}

// Covers the calls before and after Init() without starting an upload. A failed Init(nullptr) must
// leave the object uninitialized, as the next Init() with a real record has to succeed, and only a
// further one is refused.
TEST_F(S3UploaderTest, InitAndArguments) {
  nsCOMPtr<ovIExternalStorageUploader> uploader = do_CreateInstance(OV_EXTERNALSTORAGE_UPLOADER_CONTRACTID_PREFIX "s3;1");
  ASSERT_TRUE(uploader);
  EXPECT_EQ(uploader->Start(), NS_ERROR_NOT_INITIALIZED);
  PRUint16 state = 0;
  EXPECT_EQ(uploader->GetState(&state), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(uploader->Init(nullptr), NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIResource> file = WriteFile("init", Pattern(5));
  nsCOMPtr<ovIResource> upload = UploadOf(file);
  EXPECT_EQ(uploader->Init(upload), NS_OK);
  EXPECT_EQ(uploader->Init(upload), NS_ERROR_ALREADY_INITIALIZED);
  // No source named yet.
  nsCOMPtr<ovIExternalSource> source;
  // The source is found through the record's SourceResourceID, which is set only once a token has
  // arrived.
  EXPECT_EQ(uploader->GetSource(getter_AddRefs(source)), NS_ERROR_NOT_AVAILABLE);
  nsCString type;
  EXPECT_EQ(uploader->GetType(type), NS_OK);
  EXPECT_EQ(std::string(type.get()), "s3");
  // An unknown State reads as queued.
  ASSERT_EQ(upload->SetInt64Property(nsCString("State"), 7), NS_OK);
  EXPECT_EQ(uploader->GetState(&state), NS_OK);
  EXPECT_EQ(state, OV_EXTSTORAGE_UPLOAD_QUEUED);
  nsCOMPtr<ovIExternalStorageObserver> observer;
  EXPECT_EQ(uploader->GetObserver(getter_AddRefs(observer)), NS_OK);
  // The observer is the manager service itself. Both sides are compared as pointers to the same
  // interface, since pointers to different interfaces of one object may differ.
  EXPECT_EQ(observer.get(), static_cast<ovIExternalStorageObserver*>(sManager.get()));
}

// The length is rounded up to whole blocks of 16: 1 gives 16, 17 gives 32. A full block gets
// nothing added, so 16 stays 16 and 0 stays 0, unlike PKCS#7 padding, which would make them 32 and
// 16. The last case fails if the size passes through 32 bits, where 2^32 + 100 would become 100
// and give 112.
TEST_F(S3UploaderTest, CipherLengthsAreWholeBlocksOfA64BitSize) {
  struct Case {
    PRInt64 size;
    PRInt64 cipher;
  } cases[] = {{0, 0},   {1, 16},   {15, 16}, {16, 16}, {17, 32}, {100, 112}, {(PRInt64(1) << 32) + 100,
                                                                                 (PRInt64(1) << 32) + 112}};
  for (const Case& c : cases) EXPECT_EQ(ovS3Uploader::CipherLength(c.size), c.cipher) << c.size;
  // Everything from the question mark on is cut, the fragment included, so a signature in the
  // query does not get into the log.
  EXPECT_EQ(std::string(ovS3Uploader::LoggableUrl(nsCString("http://h:1/b/o?X-Amz-Signature=s#f")).get()),
            "http://h:1/b/o");
}

// Sends a length that does not fit into 32 bits through the whole path. The file is created empty
// and closed, then stretched by resize_file, so its content is all zeros and, where the file
// system has sparse files, takes up hardly any disk space.
TEST_F(S3UploaderTest, ASparseFileOfMoreThanFourGiBGoesWholeWithItsLength) {
  const std::string path = mDir + "/sparse";
  constexpr PRInt64 kSize = (PRInt64(1) << 32) + 100;
  { std::ofstream touch(path, std::ios::binary); }
  std::filesystem::resize_file(path, std::uintmax_t(kSize));
  nsCOMPtr<ovIResource> file = FileFor(path, kSize);
  ASSERT_TRUE(file);
  nsCOMPtr<ovIExternalSource> source = SourceOf(file);
  nsCOMPtr<ovIResource> upload = UploadOf(file);
  PythonStore store("count");
  ASSERT_GT(store.Port(), 0);
  nsCOMPtr<ovIExternalStorageUploader> uploader = Started(upload);
  ASSERT_TRUE(uploader);
  nsRefPtr<ovS3Token> token = TokenTo(store.Service(), "/bucket/big", source);
  Answer(static_cast<nsISupports*>(token.get()), NS_OK);
  // Waits here with a limit of its own instead of using Reported(), because encrypting and sending
  // more than 4 GiB takes far longer than the small bodies of the other tests.
  EXPECT_TRUE(ovtest::SpinUntil([] { return !sQueue->Results().empty(); }, 240));
  ASSERT_FALSE(sQueue->Results().empty());
  EXPECT_EQ(sQueue->Results().front(), NS_OK);
  // 4294967408 is 2^32 + 112, the size rounded up to whole blocks. A length cut to 32 bits would
  // read 112.
  EXPECT_EQ(store.Line(), "4294967408 4294967408");
  std::filesystem::remove(path);
}

// Runs the same upload against a server that checks signatures. The server's port is fixed at
// 4568, so the test is skipped where it has no network of its own and might meet another server
// there. The forged case shows that the good one passes because of its signature: the same request
// with a wrong one gives 403.
TEST_F(S3UploaderTest, TheStandInsStoreTakesAPutSignedByItsSigner) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ObjectStore s3(mDir + "/s3");
  ASSERT_TRUE(s3.WaitUntilListening()) << s3.Output();
  const std::string content = Pattern(100);
  nsCOMPtr<ovIResource> file = WriteFile("to-s3rver", content);
  ovS3RequestSigner signer(nsCString("S3RVER"), nsSecretBuffer("S3RVER", 6));
  struct Case {
    const char* what;
    bool forged;
    nsresult result;
  } cases[] = {{"signed by the stand-in's key", false, NS_OK}, {"a wrong signature", true, nsresult(0x866D0193)}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sQueue->Reset();
    sManager->Reset();
    nsCOMPtr<ovIExternalSource> source = SourceOf(file);
    nsCOMPtr<ovIResource> upload = UploadOf(file);
    // 39 letters and one digit make a key of 40 characters. The digit changes with each round, so
    // the forged PUT is aimed at an object that the first round did not write.
    const std::string location = "/ovelandi/" + std::string(40 - 1, 'a') + std::to_string(round++);
    const s3test::Headers put = s3test::SignedHeaders(signer, "PUT", "application/octet-stream", location);
    ASSERT_EQ(put.size(), 3u);
    nsCOMPtr<ovIExternalStorageUploader> uploader = Started(upload);
    ASSERT_TRUE(uploader);
    nsRefPtr<ovS3Token> token = TokenTo("127.0.0.1:4568", location, source, c.forged ? s3test::Forged(put) : put);
    Answer(static_cast<nsISupports*>(token.get()), NS_OK);
    EXPECT_EQ(Reported(), c.result);
    if (c.forged) continue;
    // Read back with a signed GET: the cipher text, which decrypts to the file.
    const s3test::Headers get = s3test::SignedHeaders(signer, "GET", "", location);
    ASSERT_EQ(get.size(), 2u);
    const std::string object = mDir + "/from-s3rver";
    // The answer is the status, a blank and then the body, hence 4 + 112 bytes. The body starts at
    // offset 4 and is written in binary so that openssl reads exactly the stored bytes.
    const std::string answer = ovtest::CurlWithToken("GET", "127.0.0.1:4568", location, get, "");
    ASSERT_EQ(answer.substr(0, 4), "200 ") << answer;
    EXPECT_EQ(answer.size(), 4u + 112u);
    std::ofstream(object, std::ios::binary) << answer.substr(4);
    nsCOMPtr<ovISymetricKey> key;
    ASSERT_EQ(source->GetSymKey(getter_AddRefs(key)), NS_OK);
    nsCString keyText, ivText;
    key->ExportKey(keyText);
    key->ExportIV(ivText);
    const std::string plain = Shell("openssl enc -d -aes-256-cbc -nopad -K " + HexOfBase64(keyText) + " -iv " +
                                    HexOfBase64(ivText) + " -in " + object);
    EXPECT_EQ(plain.substr(0, 100), content);
  }
}

}  // namespace

// The PUT channel's notification callbacks: the uploader takes them over
// and answers what it implements itself; what it does not, the channel's
// earlier callbacks still answer.
namespace {

// What the channel's owner had set: a prompt the uploader does not give,
// and sinks the uploader gives itself.
class EarlierCallbacks final : public nsIInterfaceRequestor,
                               public nsIAuthPrompt,
                               public nsIProgressEventSink,
                               public nsIHttpEventSink {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINTERFACEREQUESTOR
  NS_DECL_NSIAUTHPROMPT
  NS_DECL_NSIPROGRESSEVENTSINK
  NS_DECL_NSIHTTPEVENTSINK

 private:
  ~EarlierCallbacks() = default;
};

NS_IMPL_ISUPPORTS(EarlierCallbacks, nsIInterfaceRequestor, nsIAuthPrompt, nsIProgressEventSink, nsIHttpEventSink)
NS_IMETHODIMP EarlierCallbacks::GetInterface(REFNSIID aIID, void** aResult) { return QueryInterface(aIID, aResult); }
NS_IMETHODIMP EarlierCallbacks::PromptUsernameAndPassword(const PRUnichar*, const PRUnichar*, const PRUnichar*,
                                                          PRUint32, PRUnichar**, PRUnichar**, PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP EarlierCallbacks::PromptPassword(const PRUnichar*, const PRUnichar*, const PRUnichar*, PRUint32,
                                               PRUnichar**, PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP EarlierCallbacks::OnProgress(nsIRequest*, nsISupports*, PRUint64, PRUint64) { return NS_OK; }
NS_IMETHODIMP EarlierCallbacks::OnStatus(nsIRequest*, nsISupports*, nsresult, const PRUnichar*) { return NS_OK; }
NS_IMETHODIMP EarlierCallbacks::OnRedirect(nsIHttpChannel*, nsIChannel*) { return NS_OK; }

// The real http: handler, with aCallbacks set on each channel it makes, as
// an owner sets them before handing the channel on.
class PresettingHandler final : public nsIProtocolHandler {
 public:
  NS_DECL_ISUPPORTS
  PresettingHandler(nsIProtocolHandler* aReal, nsIInterfaceRequestor* aCallbacks)
      : mReal(aReal), mCallbacks(aCallbacks) {}
  NS_IMETHOD GetScheme(nsACString& aScheme) override { return mReal->GetScheme(aScheme); }
  NS_IMETHOD GetDefaultPort(PRInt32* aPort) override { return mReal->GetDefaultPort(aPort); }
  NS_IMETHOD GetProtocolFlags(PRUint32* aFlags) override { return mReal->GetProtocolFlags(aFlags); }
  NS_IMETHOD NewURI(const nsACString& aUriText, const char* aCharset, nsIURI* aBase, nsIURI** aResult) override {
    return mReal->NewURI(aUriText, aCharset, aBase, aResult);
  }
  NS_IMETHOD NewChannel(nsIURI* aURI, nsIChannel** aResult) override {
    nsresult rv = mReal->NewChannel(aURI, aResult);
    if (NS_FAILED(rv)) return rv;
    rv = (*aResult)->SetNotificationCallbacks(mCallbacks);
    if (NS_FAILED(rv)) return rv;
    std::lock_guard<std::mutex> lock(mMutex);
    mChannels.push_back(*aResult);
    return NS_OK;
  }
  NS_IMETHOD AllowPort(PRInt32 aPort, const char* aScheme, PRBool* aResult) override {
    return mReal->AllowPort(aPort, aScheme, aResult);
  }
  // The copy holds strong references, so a channel can still be asked for its callbacks after the
  // lock is gone and even after the uploader has let go of it.
  std::vector<nsCOMPtr<nsIChannel>> Channels() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mChannels;
  }

 private:
  ~PresettingHandler() = default;
  nsCOMPtr<nsIProtocolHandler> mReal;
  nsCOMPtr<nsIInterfaceRequestor> mCallbacks;
  std::mutex mMutex;
  std::vector<nsCOMPtr<nsIChannel>> mChannels;
};

NS_IMPL_ISUPPORTS(PresettingHandler, nsIProtocolHandler)

// The object behind an interface pointer, for comparing identities.
nsCOMPtr<nsISupports> Identity(nsISupports* aObject) {
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aObject);
  return identity;
}

// Checks the order in which the PUT channel's callbacks are asked: the uploader first, then those
// the channel had before. Both offer the progress and redirect sinks, so the uploader's identity
// in those cases proves that it comes first; the prompt proves that the earlier callbacks are
// still reached. The PUT is held up by a stalling store to keep the channel open meanwhile.
TEST_F(S3UploaderTest, ThePutChannelsEarlierCallbacksAnswerWhatTheUploaderDoesNot) {
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  nsCID* realCid = nullptr;
  // The class ID and the real handler must both be fetched before the double is registered.
  // Afterwards the contract ID leads to the double, which would then wrap itself and leave nothing
  // to restore. The ID is copied so that the allocated one can be freed at once.
  ASSERT_EQ(registrar->ContractIDToCID(NS_HTTPPROTOCOLHANDLER_CONTRACTID, &realCid), NS_OK);
  const nsCID real = *realCid;
  nsMemory::Free(realCid);
  nsCOMPtr<nsIProtocolHandler> http = do_GetService(NS_HTTPPROTOCOLHANDLER_CONTRACTID);
  ASSERT_TRUE(http);
  nsRefPtr<EarlierCallbacks> earlier = new EarlierCallbacks();
  nsRefPtr<PresettingHandler> handler = new PresettingHandler(http, earlier);
  ASSERT_EQ(restest::RegisterDouble(NS_HTTPPROTOCOLHANDLER_CONTRACTID, static_cast<nsIProtocolHandler*>(handler)),
            NS_OK);
  // The contract goes back to the real handler however the test ends.
  struct Restore {
    nsIComponentRegistrar* registrar;
    const nsCID& cid;
    // Registering with a null factory does not add a class; it points the contract ID back at the
    // class already known by this ID. The struct keeps a plain pointer and a reference, so it has
    // to be declared after registrar and real, which are then destroyed later than it.
    ~Restore() { registrar->RegisterFactory(cid, nullptr, NS_HTTPPROTOCOLHANDLER_CONTRACTID, nullptr); }
  } restore{registrar, real};

  nsCOMPtr<ovIResource> file = WriteFile("with-callbacks", Pattern(4 << 20));
  nsCOMPtr<ovIExternalSource> source = SourceOf(file);
  nsCOMPtr<ovIResource> upload = UploadOf(file);
  PythonStore store("stall");
  ASSERT_GT(store.Port(), 0);
  const size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
  nsCOMPtr<ovIExternalStorageUploader> uploader = Started(upload);
  ASSERT_TRUE(uploader);
  nsRefPtr<ovS3Token> token = TokenTo(store.Service(), "/bucket/o", source);
  Answer(static_cast<nsISupports*>(token.get()), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return !handler->Channels().empty(); }));
  // The PUT goes out on the channel with the preset callbacks.
  EXPECT_EQ(store.Line(), "head");
  ASSERT_EQ(handler->Channels().size(), 1u);
  nsCOMPtr<nsIInterfaceRequestor> callbacks;
  ASSERT_EQ(handler->Channels()[0]->GetNotificationCallbacks(getter_AddRefs(callbacks)), NS_OK);
  ASSERT_TRUE(callbacks);
  // The channel was made with the earlier callbacks set, so finding the uploader here means that
  // it replaced them after the channel was created.
  EXPECT_EQ(Identity(callbacks), Identity(uploader)) << "the uploader took the callbacks over";

  struct Case {
    const char* what;
    nsIID iid;
    nsISupports* from;  // null: nobody answers
  } const cases[] = {
      {"progress, from the uploader", NS_GET_IID(nsIProgressEventSink), uploader.get()},
      {"redirects, from the uploader", NS_GET_IID(nsIHttpEventSink), uploader.get()},
      {"a prompt, from the earlier callbacks",
       NS_GET_IID(nsIAuthPrompt), static_cast<nsIInterfaceRequestor*>(earlier.get())},
      {"what neither gives", NS_GET_IID(nsIPrompt), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nsCOMPtr<nsISupports> answer;
    const nsresult rv = callbacks->GetInterface(c.iid, getter_AddRefs(answer));
    if (!c.from) {
      // When neither side has the interface the request must fail cleanly: the error code and a
      // null result together.
      EXPECT_EQ(rv, NS_ERROR_NO_INTERFACE);
      EXPECT_FALSE(answer);
      continue;
    }
    ASSERT_EQ(rv, NS_OK);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Identity(answer), Identity(c.from));
  }

  // Ends the stalled PUT and waits until the channel's own end is in the log, so that no event of
  // this upload is left to run into the next test. The stop is still the only result.
  ASSERT_EQ(uploader->Stop(), NS_OK);
  store.Tell("go");
  EXPECT_TRUE(ovtest::SpinUntil([&] {
    return ovtest::ModuleEnvironment::Runtime().LogSince(mark).find("Inner HTTP request finished with") !=
           std::string::npos;
  }));
  EXPECT_EQ(sQueue->Results(), std::vector<nsresult>{OV_ERROR_EXTSTORAGE_STOPPED});
}

}  // namespace
