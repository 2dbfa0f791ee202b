// The S3 downloader over real file caches, validity maps and the real
// cache manager on a resource database in a temporary profile, decrypting
// cipher text that openssl made: answers of a python3 object store on
// 127.0.0.1 through the platform's http: channel, and answers a case
// feeds itself in chunks of its choosing through a channel double. The
// manager client is scripted; a case completes its token requests.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DownloadTestSupport.h"
#include "ResourceTestSupport.h"
#include "S3DownloadDoubles.h"
#include "XmlTestSupport.h"
#include "core/src/ovBase64Utils.h"
#include "core/src/ovCoreDataConstructors.h"
#include "externalstorage/s3/src/ovS3Downloader.h"
#include "externalstorage/s3/src/ovS3Token.h"
#include "module/ovModuleProxies.h"
#include "nsILocalFile.h"
#include "nsIStringInputStream.h"
#include "nsMemory.h"
#include "ovExternalStorageErrors.h"
#include "ovIDataValidity.h"
#include "ovIResourceDesc.h"
#include "ovNetworkErrors.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovSecurityConstructors.h"

namespace {

namespace fs = std::filesystem;
using cachetest::HexOf;
using s3test::FakeHttpChannel;
using s3test::ScriptedManager;
using s3test::TestSource;

const char kBucketPath[] = "/ovelandi/0123456789abcdef0123456789abcdef01234567";

std::string Base64(const std::string& aBytes) {
  std::string text;
  ovBase64Utils::EncodeTo(reinterpret_cast<const PRUint8*>(aBytes.data()), aBytes.size(), false, text);
  // Keys travel padded.
  while (text.size() % 4) text += '=';
  return text;
}

std::string Sha1(const std::string& aBytes) {
  nsCOMPtr<ovIHashUtil> hasher = do_CreateInstance(OV_HASHUTIL_CONTRACTID);
  PRUint32 length = 0;
  hasher->Init(OV_HASH_SHA1, &length);
  hasher->Update(reinterpret_cast<const PRUint8*>(aBytes.data()), PRUint32(aBytes.size()));
  std::string digest(length, '\0');
  hasher->Finish(reinterpret_cast<PRUint8*>(digest.data()));
  return digest;
}

// A file's bytes, its pieces' hashes and its cipher text as the uploader
// stores it: openssl's AES-256-CBC without padding over the file padded
// with random filler to whole blocks.
struct StoredObject {
  std::string mPlain;
  std::string mCipher;
  std::string mHashes;
  PRUint64 mPieceSize = 0;
  std::string mKey, mIV;
  std::string mCipherPath;
};

// The python3 object store; killed by its pid when the case ends.
class ObjectServer {
 public:
  ObjectServer(const std::string& aObject, const std::string& aMode) {
    int out[2];
    if (pipe(out) != 0) return;
    mPid = fork();
    if (mPid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl("/usr/bin/python3", "/usr/bin/python3", OV_S3_OBJECT_SERVER, aObject.c_str(), aMode.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    mOutput = out[0];
    const std::string line = ReadLine();
    if (line.rfind("PORT ", 0) == 0) mPort = std::stoi(line.substr(5));
  }
  ~ObjectServer() { Stop(); }
  int Port() const { return mPort; }
  // Ends the server and gives every line it printed after its port.
  std::vector<std::string> Stop() {
    if (mPid > 0) {
      kill(mPid, SIGTERM);
      waitpid(mPid, nullptr, 0);
      mPid = -1;
    }
    std::vector<std::string> lines;
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) lines.push_back(line);
    if (mOutput >= 0) close(mOutput);
    mOutput = -1;
    return lines;
  }

 private:
  std::string ReadLine() {
    while (mBuffer.find('\n') == std::string::npos) {
      if (mOutput < 0) return std::string();
      pollfd p = {mOutput, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) return std::string();
      char chunk[4096];
      ssize_t n = read(mOutput, chunk, sizeof chunk);
      if (n <= 0) {
        if (mBuffer.empty()) return std::string();
        mBuffer.push_back('\n');
        break;
      }
      mBuffer.append(chunk, size_t(n));
    }
    const size_t end = mBuffer.find('\n');
    std::string line = mBuffer.substr(0, end);
    mBuffer.erase(0, end + 1);
    return line;
  }

  pid_t mPid = -1;
  int mOutput = -1;
  int mPort = 0;
  std::string mBuffer;
};

std::vector<std::string> Requests(const std::vector<std::string>& aLines) {
  std::vector<std::string> requests;
  for (const auto& line : aLines)
    if (line.rfind("REQUEST ", 0) == 0) requests.push_back(line.substr(8));
  return requests;
}

bool HasHeader(const std::vector<std::string>& aLines, const std::string& aPrefix) {
  for (const auto& line : aLines)
    if (line.rfind("HEADER " + aPrefix, 0) == 0) return true;
  return false;
}

// Every state change, in order.
class StateRecorder final : public ovIDataTransferProtocolObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStateChange(ovIDataTransferProtocol*, nsISupports*, nsresult aState, nsresult aStatus) override {
    std::lock_guard<std::mutex> lock(mLock);
    mStates.push_back(aState);
    mStatuses.push_back(aStatus);
    return NS_OK;
  }
  std::vector<nsresult> States() {
    std::lock_guard<std::mutex> lock(mLock);
    return mStates;
  }
  nsresult LastStatus() {
    std::lock_guard<std::mutex> lock(mLock);
    return mStatuses.empty() ? NS_OK : mStatuses.back();
  }

 private:
  ~StateRecorder() = default;
  std::mutex mLock;
  std::vector<nsresult> mStates;
  std::vector<nsresult> mStatuses;
};
NS_IMPL_ISUPPORTS(StateRecorder, ovIDataTransferProtocolObserver)

class S3DownloaderTest : public downloadtest::DownloadTest {
 protected:
  static void SetUpTestSuite() {
    DownloadTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {
        {26, ovBinaryStorageConstructor},
        {56, ovSymetricKeyConstructor},
        {57, ovSymetricDecryptionStreamConstructor},
        {60, ovHashUtilConstructor},
    };
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
    OV_RegisterModuleProxies();
  }

  void SetUp() override {
    DownloadTest::SetUp();
    if (HasFatalFailure()) return;
    mManager = new ScriptedManager();
    ASSERT_EQ(restest::RegisterDouble(OV_S3MANAGERCLIENTSERVICE_CONTRACTID,
                                      static_cast<ovIS3ManagerClientService*>(mManager.get())),
              NS_OK);
    mWork = mProfilePath + "/objects";
    fs::create_directories(mWork);
  }

  void TearDown() override {
    mManager = nullptr;
    DownloadTest::TearDown();
  }

  StoredObject MakeObject(PRUint64 aSize, PRUint64 aPieceSize, unsigned aSeed) {
    StoredObject object;
    std::mt19937 random(aSeed);
    auto bytes = [&](size_t n) {
      std::string out(n, '\0');
      for (auto& c : out) c = char(random() & 0xFF);
      return out;
    };
    object.mPlain = bytes(size_t(aSize));
    object.mPieceSize = aPieceSize;
    for (PRUint64 at = 0; at < aSize; at += aPieceSize)
      object.mHashes += Sha1(object.mPlain.substr(size_t(at), size_t(aPieceSize)));
    object.mKey = bytes(32);
    object.mIV = bytes(16);
    const std::string padded = object.mPlain + bytes(size_t(ovS3Downloader::CipherLength(aSize) - aSize));
    const std::string plainPath = mWork + "/plain" + std::to_string(aSeed);
    object.mCipherPath = mWork + "/object" + std::to_string(aSeed);
    std::ofstream(plainPath, std::ios::binary) << padded;
    const std::string command = "openssl enc -aes-256-cbc -nopad -K " + HexOf(object.mKey) + " -iv " +
                                HexOf(object.mIV) + " -in '" + plainPath + "' -out '" + object.mCipherPath + "'";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    object.mCipher = cachetest::SafeRead(object.mCipherPath);
    EXPECT_EQ(object.mCipher.size(), padded.size());
    return object;
  }

  // A shared File of the object's data, with its piece table.
  nsCOMPtr<ovIResource> MakeShared(const StoredObject& aObject, const char* aType = "File",
                                   bool aWithPieces = true) {
    static int sCount = 0;
    std::mt19937 random(1000 + sCount++);
    std::string hash(20, '\0');
    for (auto& c : hash) c = char(random() & 0xFF);
    nsCOMPtr<ovIResource> file = MakeResource(aType, "shared" + std::to_string(sCount));
    if (!file) return nullptr;
    EXPECT_EQ(file->SetProperty(NS_LITERAL_CSTRING("OriginalExtension"), NS_LITERAL_CSTRING("bin")), NS_OK);
    EXPECT_EQ(file->SetInt64Property(NS_LITERAL_CSTRING("Size"), PRInt64(aObject.mPlain.size())), NS_OK);
    EXPECT_EQ(file->SetProperty(NS_LITERAL_CSTRING("Hash"), nsCString(hash.data(), PRUint32(hash.size()))), NS_OK);
    if (aWithPieces) {
      nsCOMPtr<ovIResource> info;
      EXPECT_EQ(file->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                  getter_AddRefs(info)),
                NS_OK);
      EXPECT_EQ(info->SetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), PRInt64(aObject.mPieceSize)), NS_OK);
      EXPECT_EQ(info->SetProperty(NS_LITERAL_CSTRING("ChunkHashes"),
                                  nsCString(aObject.mHashes.data(), PRUint32(aObject.mHashes.size()))),
                NS_OK);
    }
    EXPECT_EQ(mSource->Persist(file), NS_OK);
    return file;
  }

  nsCOMPtr<TestSource> SourceOf(const StoredObject& aObject) {
    nsCOMPtr<TestSource> source = new TestSource();
    EXPECT_EQ(source->Make(Base64(aObject.mKey), Base64(aObject.mIV)), NS_OK);
    return source;
  }

  nsRefPtr<ovS3Downloader> MakeDownloader(const StoredObject& aObject, ovIResource* aFile,
                                          StateRecorder* aRecorder) {
    nsRefPtr<ovS3Downloader> downloader = new ovS3Downloader();
    nsCOMPtr<TestSource> source = SourceOf(aObject);
    EXPECT_EQ(downloader->SetObserver(aRecorder, nullptr), NS_OK);
    EXPECT_EQ(downloader->Init(static_cast<ovIExternalSource*>(source.get())), NS_OK);
    EXPECT_EQ(downloader->Init(aFile), NS_OK);
    return downloader;
  }

  nsCOMPtr<ovS3Token> TokenFor(int aPort, ovIExternalSource* aSource) {
    nsCOMPtr<ovS3Token> token =
        new ovS3Token(nsCString(("127.0.0.1:" + std::to_string(aPort)).c_str()), nsCString(kBucketPath), aSource);
    token->AddHeader(NS_LITERAL_CSTRING("x-amz-date"), NS_LITERAL_CSTRING("Tue, 29 Dec 2026 10:00:00 GMT"));
    token->AddHeader(NS_LITERAL_CSTRING("Authorization"), NS_LITERAL_CSTRING("AWS S3RVER:c2lnbmF0dXJl"));
    return token;
  }

  // Resumes, hands the token (or aStatus without one) and waits for the
  // manager to hear the end.
  nsresult RunToEnd(ovS3Downloader* aDownloader, nsISupports* aToken, nsresult aStatus = NS_OK) {
    const size_t before = mManager->Finished().size();
    EXPECT_EQ(aDownloader->Resume(), NS_OK);
    EXPECT_TRUE(mManager->Complete(aToken, aStatus));
    EXPECT_TRUE(Pump([&] { return mManager->Finished().size() > before; }));
    const auto finished = mManager->Finished();
    return finished.size() > before ? finished.back() : NS_ERROR_UNEXPECTED;
  }

  PRUint64 BytesIn(ovIResource* aFile, PRUint32 aState) {
    nsCOMPtr<ovIDataValidity> map;
    EXPECT_EQ(DataCacheOf(aFile)->SetValidityMapFile(getter_AddRefs(map)), NS_OK);
    PRUint64 length = 0;
    if (map) {
      EXPECT_EQ(map->GetStateLength(aState, &length), NS_OK);
    }
    return length;
  }

  // The bytes of [aOffset, aOffset + aLength) in aState.
  PRUint64 BytesIn(ovIResource* aFile, PRUint32 aState, PRUint64 aOffset, PRUint64 aLength) {
    nsCOMPtr<ovIDataValidity> map;
    EXPECT_EQ(DataCacheOf(aFile)->SetValidityMapFile(getter_AddRefs(map)), NS_OK);
    PRUint64* offsets = nullptr;
    PRUint64* lengths = nullptr;
    PRUint32 count = 0;
    EXPECT_EQ(map->GetRanges(aOffset, aLength, aState, &offsets, &lengths, &count), NS_OK);
    PRUint64 total = 0;
    for (PRUint32 i = 0; i < count; ++i) total += lengths[i];
    if (offsets) nsMemory::Free(offsets);
    if (lengths) nsMemory::Free(lengths);
    return total;
  }

  // Every validated byte holds the file's byte.
  void ExpectValidatedBytesAreTheFiles(ovIResource* aFile, const StoredObject& aObject) {
    nsCOMPtr<ovIFileCache> cache = DataCacheOf(aFile);
    nsCOMPtr<nsILocalFile> local;
    ASSERT_EQ(cache->GetFile(getter_AddRefs(local)), NS_OK);
    nsCString path;
    local->GetNativePath(path);
    const std::string written = cachetest::SafeRead(std::string(path.get()));
    nsCOMPtr<ovIDataValidity> map;
    ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(map)), NS_OK);
    PRUint64* offsets = nullptr;
    PRUint64* lengths = nullptr;
    PRUint32 count = 0;
    ASSERT_EQ(map->GetRanges(0, aObject.mPlain.size(), ovIDataValidity::STATE_VALIDATED, &offsets, &lengths, &count),
              NS_OK);
    for (PRUint32 i = 0; i < count; ++i) {
      ASSERT_LE(offsets[i] + lengths[i], written.size());
      EXPECT_EQ(written.substr(size_t(offsets[i]), size_t(lengths[i])),
                aObject.mPlain.substr(size_t(offsets[i]), size_t(lengths[i])))
          << "validated range at " << offsets[i];
    }
    if (offsets) nsMemory::Free(offsets);
    if (lengths) nsMemory::Free(lengths);
  }

  std::string FinalContent(ovIResource* aFile) {
    nsCOMPtr<ovIFileCache> cache = DataCacheOf(aFile);
    nsCOMPtr<nsILocalFile> local;
    if (NS_FAILED(cache->GetFile(getter_AddRefs(local))) || !local) return "no file";
    nsCString path;
    local->GetNativePath(path);
    return cachetest::SafeRead(std::string(path.get()));
  }

  // Feeds aBytes to the downloader's listener in chunks of aChunk bytes.
  static nsresult Feed(ovS3Downloader* aDownloader, FakeHttpChannel* aChannel, const std::string& aBytes,
                       size_t aFrom, size_t aTo, size_t aChunk) {
    for (size_t at = aFrom; at < aTo; at += aChunk) {
      const size_t n = std::min(aChunk, aTo - at);
      nsCOMPtr<nsIInputStream> stream;
      NS_NewByteInputStream(getter_AddRefs(stream), aBytes.data() + at, PRInt32(n));
      nsresult rv = aDownloader->OnDataAvailable(aChannel, nullptr, stream, PRUint32(at), PRUint32(n));
      if (NS_FAILED(rv)) return rv;
    }
    return NS_OK;
  }

  nsRefPtr<ScriptedManager> mManager;
  std::string mWork;
};

TEST_F(S3DownloaderTest, AnsweredObjectsEndAsTheirBodiesAndPiecesDeserve) {
  struct Case {
    const char* mode;
    nsresult result;
    bool complete;
    // Whether pieces may have been taken before the fault showed.
    bool somePresent;
  };
  const Case cases[] = {
      {"ok", NS_OK, true, true},
      {"short", OV_ERROR_EXTSTORAGE_CORRUPT, false, false},
      {"short-close", OV_ERROR_EXTSTORAGE_CORRUPT, false, true},
      {"long", OV_ERROR_EXTSTORAGE_CORRUPT, false, false},
      {"long-close", OV_ERROR_EXTSTORAGE_CORRUPT, false, true},
      {"missing", OV_ERROR_HTTP_STATUS(404), false, false},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Not a whole number of blocks nor of pieces.
    const StoredObject object = MakeObject(200003, 16384, seed++);
    nsCOMPtr<ovIResource> file = MakeShared(object);
    ObjectServer server(object.mCipherPath, c.mode);
    ASSERT_NE(server.Port(), 0);
    nsCOMPtr<StateRecorder> states = new StateRecorder();
    nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
    nsCOMPtr<ovIExternalSource> source;
    downloader->GetSource(getter_AddRefs(source));
    EXPECT_EQ(RunToEnd(downloader, TokenFor(server.Port(), source)), c.result);
    EXPECT_EQ(states->LastStatus(), c.result);
    nsresult state = 0;
    downloader->GetStatus(&state);
    EXPECT_EQ(state, OV_DOWNLOAD_IDLE);
    const auto lines = server.Stop();
    EXPECT_EQ(Requests(lines), std::vector<std::string>{std::string("GET ") + kBucketPath});
    EXPECT_TRUE(HasHeader(lines, "Authorization: AWS S3RVER:c2lnbmF0dXJl"));
    EXPECT_TRUE(HasHeader(lines, "x-amz-date: Tue, 29 Dec 2026 10:00:00 GMT"));
    EXPECT_FALSE(HasHeader(lines, "Range"));
    // Claims never outlive the download.
    EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), 0u);
    if (c.complete) {
      EXPECT_TRUE(Pump([&] { return FinalContent(file) == object.mPlain; }));
      PRUint64 downloaded = 0;
      downloader->GetDownloadedBytes(&downloaded);
      EXPECT_EQ(downloaded, object.mPlain.size());
    } else {
      EXPECT_GT(BytesIn(file, ovIDataValidity::STATE_FREE), 0u);
      if (!c.somePresent) {
        EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED), 0u);
      }
      ExpectValidatedBytesAreTheFiles(file, object);
    }
  }
}

TEST_F(S3DownloaderTest, AFlippedByteInTheStoredObjectLeavesNothingOfItsPiecePresent) {
  const StoredObject object = MakeObject(100000, 16384, 21);
  // Byte 40000 lies in piece 2 (32768-49151); CBC spoils its block and
  // the next.
  std::string damaged = object.mCipher;
  damaged[40000] = char(damaged[40000] ^ 0x01);
  const std::string path = mWork + "/damaged";
  std::ofstream(path, std::ios::binary) << damaged;
  nsCOMPtr<ovIResource> file = MakeShared(object);
  ObjectServer server(path, "ok");
  nsCOMPtr<StateRecorder> states = new StateRecorder();
  nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
  nsCOMPtr<ovIExternalSource> source;
  downloader->GetSource(getter_AddRefs(source));
  EXPECT_EQ(RunToEnd(downloader, TokenFor(server.Port(), source)), OV_ERROR_EXTSTORAGE_CORRUPT);
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED, 32768, 16384), 0u);
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_FREE, 32768, 16384), 16384u);
  // The pieces before it were whole and right.
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED, 0, 32768), 32768u);
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), 0u);
  ExpectValidatedBytesAreTheFiles(file, object);
}

TEST_F(S3DownloaderTest, ARedirectIsRefusedAndNotFollowed) {
  const StoredObject object = MakeObject(5000, 4096, 31);
  nsCOMPtr<ovIResource> file = MakeShared(object);
  ObjectServer server(object.mCipherPath, "redirect");
  nsCOMPtr<StateRecorder> states = new StateRecorder();
  nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
  nsCOMPtr<ovIExternalSource> source;
  downloader->GetSource(getter_AddRefs(source));
  const nsresult result = RunToEnd(downloader, TokenFor(server.Port(), source));
  EXPECT_TRUE(NS_FAILED(result)) << std::hex << unsigned(result);
  EXPECT_EQ(Requests(server.Stop()), std::vector<std::string>{std::string("GET ") + kBucketPath});
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED), 0u);
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), 0u);
}

TEST_F(S3DownloaderTest, ATokenRefusedOrNeverUsedEndsWithoutARequest) {
  struct Case {
    const char* name;
    nsresult status;
    bool cancelFirst;
    nsresult result;
    nsresult state;
  };
  const Case cases[] = {
      {"not granted", OV_SUCCESS_EXTSTORAGE_NOT_GRANTED, false, OV_SUCCESS_EXTSTORAGE_NOT_GRANTED,
       OV_DOWNLOAD_NOSOURCES},
      {"manager failed", NS_ERROR_NET_TIMEOUT, false, NS_ERROR_NET_TIMEOUT, OV_DOWNLOAD_IDLE},
      {"cancelled before the token", NS_OK, true, OV_ERROR_EXTSTORAGE_STOPPED, OV_DOWNLOAD_IDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredObject object = MakeObject(3000, 1024, 41);
    nsCOMPtr<ovIResource> file = MakeShared(object);
    ObjectServer server(object.mCipherPath, "ok");
    nsCOMPtr<StateRecorder> states = new StateRecorder();
    nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
    nsCOMPtr<ovIExternalSource> source;
    downloader->GetSource(getter_AddRefs(source));
    const size_t before = mManager->Finished().size();
    ASSERT_EQ(downloader->Resume(), NS_OK);
    PRBool active = PR_FALSE;
    downloader->IsPending(&active);
    EXPECT_TRUE(active);
    if (c.cancelFirst) {
      EXPECT_EQ(downloader->Cancel(NS_BINDING_ABORTED), NS_OK);
    }
    nsCOMPtr<ovS3Token> token = NS_SUCCEEDED(c.status) && c.status == NS_OK ? TokenFor(server.Port(), source) : nullptr;
    ASSERT_TRUE(mManager->Complete(token, c.status));
    ASSERT_TRUE(Pump([&] { return mManager->Finished().size() > before; }));
    EXPECT_EQ(mManager->Finished().back(), c.result);
    EXPECT_EQ(mManager->Finished().size(), before + 1);
    EXPECT_EQ(states->States().back(), c.state);
    EXPECT_EQ(states->LastStatus(), c.result);
    downloader->IsPending(&active);
    EXPECT_FALSE(active);
    EXPECT_EQ(Requests(server.Stop()), std::vector<std::string>{});
    // A finished downloader is not reused.
    EXPECT_TRUE(NS_FAILED(downloader->Resume()));
  }
}

TEST_F(S3DownloaderTest, AnyChunkingOfTheAnswerGivesTheFile) {
  const size_t chunks[] = {1, 7, 15, 16, 17, 4095, 70000};
  unsigned seed = 51;
  for (size_t chunk : chunks) {
    SCOPED_TRACE(chunk);
    const StoredObject object = chunk == 1 ? MakeObject(3001, 1000, seed++) : MakeObject(150001, 10000, seed++);
    nsCOMPtr<ovIResource> file = MakeShared(object);
    nsCOMPtr<StateRecorder> states = new StateRecorder();
    nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
    nsCOMPtr<FakeHttpChannel> channel = new FakeHttpChannel();
    channel->mHeaders["Content-Length"] = std::to_string(object.mCipher.size());
    ASSERT_EQ(downloader->AdoptChannel(channel), NS_OK);
    ASSERT_EQ(downloader->OnStartRequest(channel, nullptr), NS_OK);
    EXPECT_EQ(states->States().back(), OV_DOWNLOAD_DOWNLOADING);
    EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), object.mPlain.size());
    ASSERT_EQ(Feed(downloader, channel, object.mCipher, 0, object.mCipher.size(), chunk), NS_OK);
    ASSERT_EQ(downloader->OnStopRequest(channel, nullptr, NS_OK), NS_OK);
    ASSERT_EQ(mManager->Finished().size(), 1u);
    EXPECT_EQ(mManager->Finished().back(), NS_OK);
    EXPECT_EQ(channel->mCancels, 0);
    EXPECT_TRUE(Pump([&] { return FinalContent(file) == object.mPlain; }));
    mManager = new ScriptedManager();
    ASSERT_EQ(restest::RegisterDouble(OV_S3MANAGERCLIENTSERVICE_CONTRACTID,
                                      static_cast<ovIS3ManagerClientService*>(mManager.get())),
              NS_OK);
  }
}

TEST_F(S3DownloaderTest, ADownloadCancelledMidwayAndStartedAgainGivesTheSameFile) {
  const StoredObject object = MakeObject(300007, 32768, 61);
  nsCOMPtr<ovIResource> file = MakeShared(object);
  nsCOMPtr<StateRecorder> states = new StateRecorder();
  nsRefPtr<ovS3Downloader> first = MakeDownloader(object, file, states);
  nsCOMPtr<FakeHttpChannel> channel = new FakeHttpChannel();
  ASSERT_EQ(first->AdoptChannel(channel), NS_OK);
  ASSERT_EQ(first->OnStartRequest(channel, nullptr), NS_OK);
  // Four whole pieces and a part of the fifth came.
  ASSERT_EQ(Feed(first, channel, object.mCipher, 0, 4 * 32768 + 1000, 5000), NS_OK);
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED), 4u * 32768);
  ASSERT_EQ(first->Cancel(NS_BINDING_ABORTED), NS_OK);
  EXPECT_EQ(channel->mCancels, 1);
  EXPECT_EQ(channel->mCancelStatus, NS_BINDING_ABORTED);
  // What the channel still delivers after its cancel is thrown away.
  EXPECT_EQ(first->OnStopRequest(channel, nullptr, NS_BINDING_ABORTED), NS_OK);
  EXPECT_EQ(mManager->Finished(), std::vector<nsresult>{NS_BINDING_ABORTED});
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), 0u);
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED), 4u * 32768);
  ExpectValidatedBytesAreTheFiles(file, object);

  ObjectServer server(object.mCipherPath, "ok");
  nsRefPtr<ovS3Downloader> second = MakeDownloader(object, file, states);
  nsCOMPtr<ovIExternalSource> source;
  second->GetSource(getter_AddRefs(source));
  EXPECT_EQ(RunToEnd(second, TokenFor(server.Port(), source)), NS_OK);
  EXPECT_TRUE(Pump([&] { return FinalContent(file) == object.mPlain; }));
  // Only what was missing went into the file the second time.
  PRUint64 downloaded = 0;
  second->GetDownloadedBytes(&downloaded);
  EXPECT_EQ(downloaded, object.mPlain.size() - 4 * 32768);
}

TEST_F(S3DownloaderTest, NothingMissingEndsAtTheAnswerAndLeavesOthersClaims) {
  const StoredObject object = MakeObject(20000, 4096, 71);
  nsCOMPtr<ovIResource> file = MakeShared(object);
  // Another transfer holds every byte (and the cache, meanwhile).
  nsCOMPtr<ovIFileCache> cache = DataCacheOf(file);
  nsCOMPtr<ovIDataValidity> map;
  ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(map)), NS_OK);
  ASSERT_EQ(map->SetState(0, 0, 0, object.mPlain.size(), ovIDataValidity::STATE_HOOKED), NS_OK);
  nsCOMPtr<StateRecorder> states = new StateRecorder();
  nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
  nsCOMPtr<FakeHttpChannel> channel = new FakeHttpChannel();
  ASSERT_EQ(downloader->AdoptChannel(channel), NS_OK);
  EXPECT_EQ(downloader->OnStartRequest(channel, nullptr), NS_ERROR_NOT_RESUMABLE);
  EXPECT_EQ(Feed(downloader, channel, object.mCipher, 0, object.mCipher.size(), 8192), NS_OK);
  EXPECT_EQ(downloader->OnStopRequest(channel, nullptr, NS_ERROR_NOT_RESUMABLE), NS_OK);
  EXPECT_EQ(mManager->Finished(), std::vector<nsresult>{NS_ERROR_NOT_RESUMABLE});
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), object.mPlain.size());
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED), 0u);
}

TEST_F(S3DownloaderTest, BindingNeedsASourceAFileAndItsPieceHashes) {
  const StoredObject object = MakeObject(5000, 4096, 81);
  nsCOMPtr<ovIResource> plainFile = MakeShared(object, "File", false);
  nsCOMPtr<ovIResource> file = MakeShared(object);
  nsRefPtr<ovS3Downloader> downloader = new ovS3Downloader();
  EXPECT_EQ(downloader->Init(file), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(downloader->Init(static_cast<ovIExternalSource*>(nullptr)), NS_ERROR_NULL_POINTER);
  nsCOMPtr<TestSource> source = SourceOf(object);
  ASSERT_EQ(downloader->Init(static_cast<ovIExternalSource*>(source.get())), NS_OK);
  EXPECT_EQ(downloader->Init(static_cast<ovIExternalSource*>(source.get())), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(downloader->Init(plainFile), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(downloader->Resume(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(downloader->Suspend(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(downloader->Init(file), NS_OK);
  EXPECT_EQ(downloader->Init(file), NS_ERROR_ALREADY_INITIALIZED);
  nsCString name;
  downloader->GetName(name);
  EXPECT_STREQ(name.get(), "S3 downloader");
}

TEST_F(S3DownloaderTest, LengthsPast4GiBAreTakenWhole) {
  // A sparse 4 GiB + 100 bytes file: the cipher text is 4294967408 bytes.
  const PRUint64 size = (PRUint64(1) << 32) + 100;
  const PRUint64 pieceSize = 4u << 20;
  StoredObject object;
  object.mPieceSize = pieceSize;
  object.mHashes = std::string(size_t((size + pieceSize - 1) / pieceSize) * 20, '\x11');
  object.mKey = std::string(32, 'k');
  object.mIV = std::string(16, 'v');
  struct Case {
    const char* announced;
    nsresult start;
  };
  const Case cases[] = {
      {"4294967408", NS_OK},
      {"4294967396", OV_ERROR_EXTSTORAGE_CORRUPT},
      {"112", OV_ERROR_EXTSTORAGE_CORRUPT},
      {"18446744073709551728", OV_ERROR_EXTSTORAGE_CORRUPT},
  };
  EXPECT_EQ(ovS3Downloader::CipherLength(size), 4294967408ull);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    nsCOMPtr<ovIResource> file = MakeResource("File", std::string("big") + c.announced);
    ASSERT_TRUE(file);
    std::string hash(20, c.announced[1]);
    ASSERT_EQ(file->SetProperty(NS_LITERAL_CSTRING("Hash"), nsCString(hash.data(), 20)), NS_OK);
    ASSERT_EQ(file->SetInt64Property(NS_LITERAL_CSTRING("Size"), PRInt64(size)), NS_OK);
    nsCOMPtr<ovIResource> info;
    ASSERT_EQ(file->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                getter_AddRefs(info)),
              NS_OK);
    ASSERT_EQ(info->SetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), PRInt64(pieceSize)), NS_OK);
    ASSERT_EQ(info->SetProperty(NS_LITERAL_CSTRING("ChunkHashes"),
                                nsCString(object.mHashes.data(), PRUint32(object.mHashes.size()))),
              NS_OK);
    ASSERT_EQ(mSource->Persist(file), NS_OK);
    nsCOMPtr<ovIFileCache> cache = DataCacheOf(file);
    nsCOMPtr<StateRecorder> states = new StateRecorder();
    nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
    nsCOMPtr<FakeHttpChannel> channel = new FakeHttpChannel();
    channel->mHeaders["Content-Length"] = c.announced;
    ASSERT_EQ(downloader->AdoptChannel(channel), NS_OK);
    EXPECT_EQ(downloader->OnStartRequest(channel, nullptr), c.start);
    if (c.start == NS_OK) {
      EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), size);
      EXPECT_EQ(downloader->Cancel(NS_BINDING_ABORTED), NS_OK);
    }
    EXPECT_EQ(downloader->OnStopRequest(channel, nullptr, NS_BINDING_ABORTED), NS_OK);
    EXPECT_EQ(mManager->Finished().back(), c.start == NS_OK ? NS_BINDING_ABORTED : c.start);
    EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), 0u);
    EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_FREE), size);
  }
}

TEST_F(S3DownloaderTest, ASuspendedTransferGoesOnOverItsChannelAfterANewToken) {
  const StoredObject object = MakeObject(50000, 8192, 91);
  nsCOMPtr<ovIResource> file = MakeShared(object);
  nsCOMPtr<StateRecorder> states = new StateRecorder();
  nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
  nsCOMPtr<FakeHttpChannel> channel = new FakeHttpChannel();
  ASSERT_EQ(downloader->AdoptChannel(channel), NS_OK);
  ASSERT_EQ(downloader->OnStartRequest(channel, nullptr), NS_OK);
  ASSERT_EQ(Feed(downloader, channel, object.mCipher, 0, 20000, 3000), NS_OK);
  ASSERT_EQ(downloader->Suspend(), NS_OK);
  EXPECT_EQ(channel->mSuspends, 1);
  ASSERT_EQ(downloader->Resume(), NS_OK);
  EXPECT_EQ(states->States().back(), OV_DOWNLOAD_FINDINGSOURCES);
  // A second resume while the token is asked for is refused.
  EXPECT_EQ(downloader->Resume(), NS_ERROR_IN_PROGRESS);
  nsCOMPtr<ovIExternalSource> source;
  downloader->GetSource(getter_AddRefs(source));
  ASSERT_TRUE(mManager->Complete(TokenFor(1, source), NS_OK));
  ASSERT_TRUE(Pump([&] { return channel->mResumes == 1; }));
  EXPECT_EQ(mManager->Requests(), 1u);
  ASSERT_EQ(Feed(downloader, channel, object.mCipher, 20000, object.mCipher.size(), 3000), NS_OK);
  ASSERT_EQ(downloader->OnStopRequest(channel, nullptr, NS_OK), NS_OK);
  EXPECT_EQ(mManager->Finished(), std::vector<nsresult>{NS_OK});
  EXPECT_TRUE(Pump([&] { return FinalContent(file) == object.mPlain; }));
}

TEST(S3DownloaderUrl, LoggedUrlsCarryNoQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:4568/ovelandi/abc", "http://127.0.0.1:4568/ovelandi/abc"},
      {"http://s3.test/o?AWSAccessKeyId=x&Signature=y", "http://s3.test/o"},
      {"http://s3.test/?", "http://s3.test/"},
      {"", ""},
  };
  for (const auto& [url, logged] : cases)
    EXPECT_STREQ(ovS3Downloader::LoggableUrl(nsCString(url)).get(), logged) << url;
}

}  // namespace
