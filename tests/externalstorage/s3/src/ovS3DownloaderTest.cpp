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
#include "S3DownloaderFixture.h"
#include "ObjectStore.h"
#include "PrivateNetwork.h"
#include "ResourceTestSupport.h"
#include "S3DownloadDoubles.h"
#include "S3SignedHeaders.h"
#include "XmlTestSupport.h"
#include "core/src/ovBase64Utils.h"
#include "core/src/ovCoreDataConstructors.h"
#include "externalstorage/s3/src/ovS3Downloader.h"
#include "externalstorage/s3/src/ovS3Token.h"
#include "module/ovModuleProxies.h"
#include "nsILocalFile.h"
#include "nsIStringInputStream.h"
#include "nsMemory.h"
#include "nsSecretBuffer.h"
#include "operator/ovS3RequestSigner.h"
#include "ovExternalStorageErrors.h"
#include "ovIDataValidity.h"
#include "ovIResourceDesc.h"
#include "ovNetworkErrors.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovSecurityConstructors.h"

namespace {

using namespace s3test;

// Keeps the lines that start with "REQUEST " and cuts those 8 characters: "REQUEST GET /a" becomes
// "GET /a".
std::vector<std::string> Requests(const std::vector<std::string>& aLines) {
  std::vector<std::string> requests;
  for (const auto& line : aLines)
    if (line.rfind("REQUEST ", 0) == 0) requests.push_back(line.substr(8));
  return requests;
}

// Matches the start of a header line, so a bare name such as "Range" finds it with any value. The
// comparison is case-sensitive.
bool HasHeader(const std::vector<std::string>& aLines, const std::string& aPrefix) {
  for (const auto& line : aLines)
    if (line.rfind("HEADER " + aPrefix, 0) == 0) return true;
  return false;
}

// Each mode makes the server answer in another way, and one loop checks result, state, log, claims
// and bytes. The file is either complete or still has free bytes, and a failure must not leave
// wrong bytes marked validated.
TEST_F(S3DownloaderTest, AnsweredObjectsEndAsTheirBodiesAndPiecesDeserve) {
  struct Case {
    const char* mode;
    nsresult result;
    // True when the file must end up equal to the plain text.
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
    // Port 0 means that the server did not come up.
    ASSERT_NE(server.Port(), 0);
    nsCOMPtr<StateRecorder> states = new StateRecorder();
    nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
    nsCOMPtr<ovIExternalSource> source;
    // The token is made for the source object that the downloader itself holds.
    downloader->GetSource(getter_AddRefs(source));
    EXPECT_EQ(RunToEnd(downloader, TokenFor(server.Port(), source)), c.result);
    EXPECT_EQ(states->LastStatus(), c.result);
    nsresult state = 0;
    downloader->GetStatus(&state);
    // GetStatus gives the transfer state, not the error: a failed download is idle just like a
    // finished one. The error is in the recorder's last status.
    EXPECT_EQ(state, OV_DOWNLOAD_IDLE);
    const auto lines = server.Stop();
    // Exactly one request, so a bad answer is not retried.
    EXPECT_EQ(Requests(lines), std::vector<std::string>{std::string("GET ") + kBucketPath});
    EXPECT_TRUE(HasHeader(lines, "Authorization: AWS S3RVER:c2lnbmF0dXJl"));
    EXPECT_TRUE(HasHeader(lines, "x-amz-date: Tue, 29 Dec 2026 10:00:00 GMT"));
    // The whole object is asked for.
    EXPECT_FALSE(HasHeader(lines, "Range"));
    // Header values are credentials of the store: never in the log.
    EXPECT_TRUE(xmltest::Logged("extstorage", "c2lnbmF0dXJl").empty());
    if (c.result == OV_ERROR_HTTP_STATUS(404)) {
      EXPECT_FALSE(xmltest::Logged("extstorage", "S3 downloader HTTP request failed with response 404").empty());
    }
    // Claims never outlive the download.
    EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), 0u);
    if (c.complete) {
      // The final content is polled, since it need not be in place at the moment the manager hears
      // the end.
      EXPECT_TRUE(Pump([&] { return FinalContent(file) == object.mPlain; }));
      PRUint64 downloaded = 0;
      downloader->GetDownloadedBytes(&downloaded);
      // Counts plain bytes: 200003, not the 200016 that came over the wire.
      EXPECT_EQ(downloaded, object.mPlain.size());
    } else {
      EXPECT_GT(BytesIn(file, ovIDataValidity::STATE_FREE), 0u);
      // A true somePresent only permits validated pieces and does not demand them; the comparison
      // below covers those there are.
      if (!c.somePresent) {
        EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED), 0u);
      }
      ExpectValidatedBytesAreTheFiles(file, object);
    }
  }
}

// Damage inside a body of the right length shows only through the piece hashes, so this pins down
// how much one bad byte costs.
TEST_F(S3DownloaderTest, AFlippedByteInTheStoredObjectLeavesNothingOfItsPiecePresent) {
  const StoredObject object = MakeObject(100000, 16384, 21);
  // Byte 40000 lies in piece 2 (32768-49151); CBC spoils its block and
  // the next.
  std::string damaged = object.mCipher;
  // The block at 40000-40015 decrypts to garbage and one bit flips at 40016. Both lie inside piece
  // 2, so its neighbours still match their hashes.
  damaged[40000] = char(damaged[40000] ^ 0x01);
  const std::string path = mWork + "/damaged";
  std::ofstream(path, std::ios::binary) << damaged;
  nsCOMPtr<ovIResource> file = MakeShared(object);
  // The server itself behaves well; the fault is in the bytes it serves.
  ObjectServer server(path, "ok");
  nsCOMPtr<StateRecorder> states = new StateRecorder();
  nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
  nsCOMPtr<ovIExternalSource> source;
  downloader->GetSource(getter_AddRefs(source));
  EXPECT_EQ(RunToEnd(downloader, TokenFor(server.Port(), source)), OV_ERROR_EXTSTORAGE_CORRUPT);
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED, 32768, 16384), 0u);
  // The whole piece returns to free, so a later download can fetch it again.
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
  // Which failure it is does not matter here, so the code is only printed, in hex.
  EXPECT_TRUE(NS_FAILED(result)) << std::hex << unsigned(result);
  // A followed redirect would show up as a second request.
  EXPECT_EQ(Requests(server.Stop()), std::vector<std::string>{std::string("GET ") + kBucketPath});
  // Told without the query of the new address, which may carry a signature.
  const std::string told = "About to be redirected to http://127.0.0.1:" + std::to_string(server.Port()) +
                           "/elsewhere, disallowing";
  EXPECT_EQ(xmltest::Logged("extstorage", told).size(), 1u);
  EXPECT_TRUE(xmltest::Logged("extstorage", "sig=secret").empty());
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED), 0u);
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), 0u);
}

// Covers the ends that come before any HTTP request: a refusal, a manager error and a cancel. Each
// must be reported once, and the server must see nothing.
TEST_F(S3DownloaderTest, ATokenRefusedOrNeverUsedEndsWithoutARequest) {
  struct Case {
    const char* name;
    nsresult status;
    bool cancelFirst;
    nsresult result;
    nsresult state;
  };
  // "Not granted" is a success code, yet it ends in the no-sources state; the other two end idle.
  // A cancel at this stage is reported as stopped, not with the status given to Cancel.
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
      // The token request stays queued in the manager after this, so the token still arrives at a
      // cancelled downloader below.
      EXPECT_EQ(downloader->Cancel(NS_BINDING_ABORTED), NS_OK);
    }
    // A success test alone would let "not granted" through, since it is a success code too; only
    // plain NS_OK comes with a token.
    nsCOMPtr<ovS3Token> token = NS_SUCCEEDED(c.status) && c.status == NS_OK ? TokenFor(server.Port(), source) : nullptr;
    ASSERT_TRUE(mManager->Complete(token, c.status));
    ASSERT_TRUE(Pump([&] { return mManager->Finished().size() > before; }));
    EXPECT_EQ(mManager->Finished().back(), c.result);
    // One end per download, even where both a cancel and a token arrived.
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
  // 15, 16 and 17 lie around the 16-byte AES block, 1 and 7 split blocks, and 70000 spans seven
  // pieces of 10000 in one call.
  const size_t chunks[] = {1, 7, 15, 16, 17, 4095, 70000};
  unsigned seed = 51;
  for (size_t chunk : chunks) {
    SCOPED_TRACE(chunk);
    // One byte per call on the small object takes 3008 calls; the large one would take 150016.
    const StoredObject object = chunk == 1 ? MakeObject(3001, 1000, seed++) : MakeObject(150001, 10000, seed++);
    nsCOMPtr<ovIResource> file = MakeShared(object);
    nsCOMPtr<StateRecorder> states = new StateRecorder();
    nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
    nsCOMPtr<FakeHttpChannel> channel = new FakeHttpChannel();
    channel->mHeaders["Content-Length"] = std::to_string(object.mCipher.size());
    // Binds the channel double directly, so the test needs neither a token nor a server and plays
    // the channel's part itself: start, data, stop.
    ASSERT_EQ(downloader->AdoptChannel(channel), NS_OK);
    ASSERT_EQ(downloader->OnStartRequest(channel, nullptr), NS_OK);
    EXPECT_EQ(states->States().back(), OV_DOWNLOAD_DOWNLOADING);
    // The start claims each missing plain byte before any data comes.
    EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), object.mPlain.size());
    ASSERT_EQ(Feed(downloader, channel, object.mCipher, 0, object.mCipher.size(), chunk), NS_OK);
    ASSERT_EQ(downloader->OnStopRequest(channel, nullptr, NS_OK), NS_OK);
    ASSERT_EQ(mManager->Finished().size(), 1u);
    EXPECT_EQ(mManager->Finished().back(), NS_OK);
    // A download that ends well leaves the channel to finish by itself.
    EXPECT_EQ(channel->mCancels, 0);
    EXPECT_TRUE(Pump([&] { return FinalContent(file) == object.mPlain; }));
    // A new manager starts each round with an empty result list, which the size check of 1 relies
    // on. It must be registered again to replace the old one.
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
  // The end is reported once, with the status given to Cancel.
  EXPECT_EQ(mManager->Finished(), std::vector<nsresult>{NS_BINDING_ABORTED});
  // The unfinished part gives its claims back, while the four whole pieces stay validated for the
  // next attempt.
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), 0u);
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED), 4u * 32768);
  ExpectValidatedBytesAreTheFiles(file, object);

  ObjectServer server(object.mCipherPath, "ok");
  // A new downloader over the same file, since one that has ended cannot be resumed.
  nsRefPtr<ovS3Downloader> second = MakeDownloader(object, file, states);
  nsCOMPtr<ovIExternalSource> source;
  second->GetSource(getter_AddRefs(source));
  EXPECT_EQ(RunToEnd(second, TokenFor(server.Port(), source)), NS_OK);
  EXPECT_TRUE(Pump([&] { return FinalContent(file) == object.mPlain; }));
  // Only what was missing went into the file the second time.
  PRUint64 downloaded = 0;
  second->GetDownloadedBytes(&downloaded);
  // 300007 - 131072 = 168935 bytes, although the server is asked for the whole object again.
  EXPECT_EQ(downloaded, object.mPlain.size() - 4 * 32768);
}

TEST_F(S3DownloaderTest, ACancelAfterTheWholeObjectCameStillSucceeds) {
  // The file completes with the last piece; its downloader then lets its
  // protocols go with a success.
  const StoredObject object = MakeObject(30000, 4096, 111);
  nsCOMPtr<ovIResource> file = MakeShared(object);
  nsCOMPtr<StateRecorder> states = new StateRecorder();
  nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
  nsCOMPtr<FakeHttpChannel> channel = new FakeHttpChannel();
  ASSERT_EQ(downloader->AdoptChannel(channel), NS_OK);
  ASSERT_EQ(downloader->OnStartRequest(channel, nullptr), NS_OK);
  ASSERT_EQ(Feed(downloader, channel, object.mCipher, 0, object.mCipher.size(), 7000), NS_OK);
  // Cancelling with a success status lets go of the channel without turning the finished download
  // into a failure.
  ASSERT_EQ(downloader->Cancel(NS_OK), NS_OK);
  EXPECT_EQ(channel->mCancels, 1);
  // A request ends with a failure status.
  EXPECT_EQ(channel->mCancelStatus, NS_BINDING_ABORTED);
  // The channel's own abort status must not override the success.
  ASSERT_EQ(downloader->OnStopRequest(channel, nullptr, NS_BINDING_ABORTED), NS_OK);
  EXPECT_EQ(mManager->Finished(), std::vector<nsresult>{NS_OK});
  EXPECT_EQ(states->LastStatus(), NS_OK);
  EXPECT_TRUE(Pump([&] { return FinalContent(file) == object.mPlain; }));
}

TEST_F(S3DownloaderTest, NothingMissingEndsAtTheAnswerAndLeavesOthersClaims) {
  const StoredObject object = MakeObject(20000, 4096, 71);
  nsCOMPtr<ovIResource> file = MakeShared(object);
  // Another transfer holds every byte (and the cache, meanwhile).
  nsCOMPtr<ovIFileCache> cache = DataCacheOf(file);
  nsCOMPtr<ovIDataValidity> map;
  // SetValidityMapFile hands back the map the downloader will also consult, so claims set through
  // it look like another transfer's.
  ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(map)), NS_OK);
  ASSERT_EQ(map->SetState(0, 0, 0, object.mPlain.size(), ovIDataValidity::STATE_HOOKED), NS_OK);
  nsCOMPtr<StateRecorder> states = new StateRecorder();
  nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
  nsCOMPtr<FakeHttpChannel> channel = new FakeHttpChannel();
  ASSERT_EQ(downloader->AdoptChannel(channel), NS_OK);
  // With each byte held elsewhere there is nothing left to claim, and the start already fails.
  EXPECT_EQ(downloader->OnStartRequest(channel, nullptr), NS_ERROR_NOT_RESUMABLE);
  // Data arriving after the refused start is swallowed without an error and without being written,
  // as the zero validated bytes below show.
  EXPECT_EQ(Feed(downloader, channel, object.mCipher, 0, object.mCipher.size(), 8192), NS_OK);
  EXPECT_EQ(downloader->OnStopRequest(channel, nullptr, NS_ERROR_NOT_RESUMABLE), NS_OK);
  EXPECT_EQ(mManager->Finished(), std::vector<nsresult>{NS_ERROR_NOT_RESUMABLE});
  // The downloader gives back only claims it made itself; these belong to the other transfer.
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), object.mPlain.size());
  EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED), 0u);
}

// Walks one downloader through the allowed order: source, then file, then Resume or Suspend. A
// refused Init leaves it as it was, so the right call still works afterwards.
TEST_F(S3DownloaderTest, BindingNeedsASourceAFileAndItsPieceHashes) {
  const StoredObject object = MakeObject(5000, 4096, 81);
  nsCOMPtr<ovIResource> plainFile = MakeShared(object, "File", false);
  nsCOMPtr<ovIResource> file = MakeShared(object);
  nsRefPtr<ovS3Downloader> downloader = new ovS3Downloader();
  EXPECT_EQ(downloader->Init(file), NS_ERROR_NOT_INITIALIZED);
  // The cast is needed to choose between the two overloads, as a bare nullptr fits both.
  EXPECT_EQ(downloader->Init(static_cast<ovIExternalSource*>(nullptr)), NS_ERROR_NULL_POINTER);
  nsCOMPtr<TestSource> source = SourceOf(object);
  ASSERT_EQ(downloader->Init(static_cast<ovIExternalSource*>(source.get())), NS_OK);
  EXPECT_EQ(downloader->Init(static_cast<ovIExternalSource*>(source.get())), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(downloader->Init(plainFile), NS_ERROR_NOT_AVAILABLE);
  // The refused file above did not bind, so there is still nothing to transfer.
  EXPECT_EQ(downloader->Resume(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(downloader->Suspend(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(downloader->Init(file), NS_OK);
  EXPECT_EQ(downloader->Init(file), NS_ERROR_ALREADY_INITIALIZED);
  nsCString name;
  downloader->GetName(name);
  EXPECT_STREQ(name.get(), "S3 downloader");
}

// Checks sizes beyond 32 bits with lengths and claims alone. No body is fed, so the object has
// made-up hashes and neither plain nor cipher text.
TEST_F(S3DownloaderTest, LengthsPast4GiBAreTakenWhole) {
  // A sparse 4 GiB + 100 bytes file: the cipher text is 4294967408 bytes.
  const PRUint64 size = (PRUint64(1) << 32) + 100;
  const PRUint64 pieceSize = 4u << 20;
  StoredObject object;
  object.mPieceSize = pieceSize;
  // 1024 full pieces and one of 100 bytes make 1025, so the table has 20500 bytes.
  object.mHashes = std::string(size_t((size + pieceSize - 1) / pieceSize) * 20, '\x11');
  object.mKey = std::string(32, 'k');
  object.mIV = std::string(16, 'v');
  struct Case {
    const char* announced;
    nsresult start;
  };
  // Only the exact cipher length is accepted. 4294967396 is the plain size, 112 is what the right
  // length leaves when cut to 32 bits, and the last value is 2^64 + 112, which would wrap to 112
  // in 64 bits.
  const Case cases[] = {
      {"4294967408", NS_OK},
      {"4294967396", OV_ERROR_EXTSTORAGE_CORRUPT},
      {"112", OV_ERROR_EXTSTORAGE_CORRUPT},
      {"18446744073709551728", OV_ERROR_EXTSTORAGE_CORRUPT},
  };
  // 4294967396 is 4 past a multiple of 16, so 12 bytes of filler are added.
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
    // An accepted start has to be cancelled, since no data will come; a refused one has already
    // failed.
    if (c.start == NS_OK) {
      EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), size);
      EXPECT_EQ(downloader->Cancel(NS_BINDING_ABORTED), NS_OK);
    }
    EXPECT_EQ(downloader->OnStopRequest(channel, nullptr, NS_BINDING_ABORTED), NS_OK);
    // After a refusal the length error is reported, not the abort status that the channel stops
    // with.
    EXPECT_EQ(mManager->Finished().back(), c.start == NS_OK ? NS_BINDING_ABORTED : c.start);
    EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), 0u);
    // Whether refused or cancelled, the full size above 4 GiB is free again.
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
  // 20000 bytes are two whole pieces of 8192 and part of a third, so the transfer stops inside a
  // piece.
  ASSERT_EQ(Feed(downloader, channel, object.mCipher, 0, 20000, 3000), NS_OK);
  ASSERT_EQ(downloader->Suspend(), NS_OK);
  EXPECT_EQ(channel->mSuspends, 1);
  ASSERT_EQ(downloader->Resume(), NS_OK);
  // Resuming asks for a token first; the channel stays suspended until it is granted.
  EXPECT_EQ(states->States().back(), OV_DOWNLOAD_FINDINGSOURCES);
  // A second resume while the token is asked for is refused.
  EXPECT_EQ(downloader->Resume(), NS_ERROR_IN_PROGRESS);
  nsCOMPtr<ovIExternalSource> source;
  downloader->GetSource(getter_AddRefs(source));
  // The port is arbitrary, because the transfer continues on the channel it already has.
  ASSERT_TRUE(mManager->Complete(TokenFor(1, source), NS_OK));
  ASSERT_TRUE(Pump([&] { return channel->mResumes == 1; }));
  // A single request in all: adopting the channel asked for no token, and neither did the refused
  // second Resume.
  EXPECT_EQ(mManager->Requests(), 1u);
  // Continues at the byte where the first feed stopped; a gap or overlap would spoil the decrypted
  // text.
  ASSERT_EQ(Feed(downloader, channel, object.mCipher, 20000, object.mCipher.size(), 3000), NS_OK);
  ASSERT_EQ(downloader->OnStopRequest(channel, nullptr, NS_OK), NS_OK);
  EXPECT_EQ(mManager->Finished(), std::vector<nsresult>{NS_OK});
  EXPECT_TRUE(Pump([&] { return FinalContent(file) == object.mPlain; }));
}

// The stand-in's s3rver holds the object a signed PUT gave it; the
// downloader fetches it with signed GET tokens as the manager makes them.
TEST_F(S3DownloaderTest, TheStandInStoreServesWhatTheTokenSignatureAllows) {
  // The store is reached at the fixed port 4568, which needs a network of the test's own.
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ObjectStore store(mWork + "/s3");
  ASSERT_TRUE(store.WaitUntilListening()) << store.Output();
  nsSecretBuffer secret;
  // 6 is the length of the text, as Assign takes a pointer and a count.
  secret.Assign("S3RVER", 6);
  ovS3RequestSigner signer(NS_LITERAL_CSTRING("S3RVER"), std::move(secret));
  const StoredObject object = MakeObject(70001, 16384, 101);
  // The content type is part of what is signed, so the upload sends the same one.
  const std::string put = ovtest::CurlWithToken("PUT", "127.0.0.1:4568", kBucketPath,
                                                SignedHeaders(signer, "PUT", "application/octet-stream", kBucketPath),
                                                "--data-binary @'" + object.mCipherPath + "'");
  // The output starts with the HTTP status, so its first three characters are enough.
  ASSERT_EQ(put.substr(0, 3), "200") << put;

  struct Case {
    const char* name;
    std::string path;
    // When true, the headers go through Forged, so the signature no longer fits.
    bool resign;
    nsresult result;
  };
  const Case cases[] = {
      {"signed", kBucketPath, false, NS_OK},
      {"signature changed", kBucketPath, true, OV_ERROR_HTTP_STATUS(403)},
      {"no such object", "/ovelandi/fedcba9876543210fedcba9876543210fedcba98", false, OV_ERROR_HTTP_STATUS(404)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIResource> file = MakeShared(object);
    nsCOMPtr<StateRecorder> states = new StateRecorder();
    nsRefPtr<ovS3Downloader> downloader = MakeDownloader(object, file, states);
    nsCOMPtr<ovIExternalSource> source;
    downloader->GetSource(getter_AddRefs(source));
    nsCOMPtr<ovS3Token> token = new ovS3Token(NS_LITERAL_CSTRING("127.0.0.1:4568"), nsCString(c.path.c_str()), source);
    // Signed for the case's own path. The missing object therefore has a fitting signature and
    // ends in 404 rather than 403.
    const Headers good = SignedHeaders(signer, "GET", "", c.path);
    // The conditional yields a temporary list, which the range-for keeps alive for the whole loop.
    for (const auto& [name, value] : c.resign ? Forged(good) : good)
      token->AddHeader(nsCString(name.c_str()), nsCString(value.c_str()));
    EXPECT_EQ(RunToEnd(downloader, token), c.result);
    EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_HOOKED), 0u);
    if (c.result == NS_OK) {
      EXPECT_TRUE(Pump([&] { return FinalContent(file) == object.mPlain; }));
    } else {
      // An error answer has a body too, and none of it may count as file data.
      EXPECT_EQ(BytesIn(file, ovIDataValidity::STATE_VALIDATED), 0u);
    }
  }
}

// A query can carry a key id and a signature, so the text meant for the log ends before the '?'. A
// bare '?' is dropped too, and an empty URL stays empty.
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
