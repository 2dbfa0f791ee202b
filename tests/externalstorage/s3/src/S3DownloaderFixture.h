// The S3 downloader's test fixture: stored objects made with openssl, a
// shared File of their data with its piece table, downloaders bound to it,
// a scripted manager client, the python3 object store (OV_S3_OBJECT_SERVER)
// and the map's view of the outcome; on the
// download fixture (real caches, maps and store in a temporary profile).
#ifndef OV_TESTS_EXTERNALSTORAGE_S3_SRC_S3DOWNLOADERFIXTURE_H_
#define OV_TESTS_EXTERNALSTORAGE_S3_SRC_S3DOWNLOADERFIXTURE_H_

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
#include "ovIHashUtil.h"
#include "nsILocalFile.h"
#include "nsIStringInputStream.h"
#include "nsMemory.h"
#include "ovExternalStorageErrors.h"
#include "ovIDataValidity.h"
#include "ovIResourceDesc.h"
#include "ovNetworkErrors.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovSecurityConstructors.h"
#include "tests/support/PythonServer.h"

namespace s3test {

namespace fs = std::filesystem;
using cachetest::HexOf;

// Path part of the tokens TokenFor makes; tests compare it with the GET line the server saw.
inline constexpr char kBucketPath[] = "/ovelandi/0123456789abcdef0123456789abcdef01234567";

// A 32-byte key becomes 43 characters and one '=', 44 in all; a 16-byte IV becomes 22 and two, 24
// in all.
inline std::string Base64(const std::string& aBytes) {
  std::string text;
  ovBase64Utils::EncodeTo(reinterpret_cast<const PRUint8*>(aBytes.data()), aBytes.size(), false, text);
  // Keys travel padded.
  while (text.size() % 4) text += '=';
  return text;
}

// Returns the raw digest, not hex. It needs the hash component that SetUpTestSuite registers.
inline std::string Sha1(const std::string& aBytes) {
  nsCOMPtr<ovIHashUtil> hasher = do_CreateInstance(OV_HASHUTIL_CONTRACTID);
  PRUint32 length = 0;
  hasher->Init(OV_HASH_SHA1, &length);
  hasher->Update(reinterpret_cast<const PRUint8*>(aBytes.data()), PRUint32(aBytes.size()));
  // Init reported the digest length, 20 for SHA-1, and the buffer must have that size before
  // Finish writes into it.
  std::string digest(length, '\0');
  hasher->Finish(reinterpret_cast<PRUint8*>(digest.data()));
  return digest;
}

// A file's bytes, its pieces' hashes and its cipher text as the uploader
// stores it: openssl's AES-256-CBC without padding over the file padded
// with random filler to whole blocks.
struct StoredObject {
  std::string mPlain;
  // Longer than mPlain by the filler: 200003 plain bytes give 200016 cipher bytes.
  std::string mCipher;
  // Raw 20-byte digests in piece order with no separators, so piece n starts at byte 20 * n.
  std::string mHashes;
  PRUint64 mPieceSize = 0;
  // Raw bytes, 32 and 16 of them. They go out as hex to openssl and as Base64 to TestSource.
  std::string mKey, mIV;
  // The file that ObjectServer is given to serve.
  std::string mCipherPath;
};

// The python3 object store; killed by its pid when the case ends.
class ObjectServer : public ovtest::PythonServer {
 public:
  // aMode selects how the server answers, such as "ok" or "redirect".
  ObjectServer(const std::string& aObject, const std::string& aMode)
      : PythonServer(OV_S3_OBJECT_SERVER, {aObject, aMode}) {}
};

// Every state change, in order.
class StateRecorder final : public ovIDataTransferProtocolObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStateChange(ovIDataTransferProtocol*, nsISupports*, nsresult aState, nsresult aStatus) override {
    std::lock_guard<std::mutex> lock(mLock);
    // State and status are added under one lock, so equal indexes in the two lists belong to the
    // same change.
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
    // NS_OK also means that nothing was recorded, so on its own it does not prove that a download
    // ended well.
    return mStatuses.empty() ? NS_OK : mStatuses.back();
  }

 private:
  ~StateRecorder() = default;
  std::mutex mLock;
  std::vector<nsresult> mStates;
  std::vector<nsresult> mStatuses;
};

// Ties the doubles to a real downloader: MakeObject makes the data, MakeShared the file that
// expects it, MakeDownloader binds the two, and RunToEnd or Feed moves the bytes. BytesIn and
// ExpectValidatedBytesAreTheFiles then check what the validity map and the disk say.
class S3DownloaderTest : public downloadtest::DownloadTest {
 protected:
  static void SetUpTestSuite() {
    DownloadTest::SetUpTestSuite();
    // Adds the component rows this suite needs beyond the base suite's: storage, symmetric key,
    // decryption stream and hash.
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
    // A fatal assertion in the base SetUp returns only from that function, so this one must check
    // before it builds on a half-made profile.
    if (HasFatalFailure()) return;
    mManager = new ScriptedManager();
    // Puts the double under the manager's contract, where a lookup of that service finds it. The
    // cast picks one of ScriptedManager's two interface bases.
    ASSERT_EQ(restest::RegisterDouble(OV_S3MANAGERCLIENTSERVICE_CONTRACTID,
                                      static_cast<ovIS3ManagerClientService*>(mManager.get())),
              NS_OK);
    mWork = mProfilePath + "/objects";
    fs::create_directories(mWork);
  }

  void TearDown() override {
    // Drops the fixture's reference before the base class takes its environment down.
    mManager = nullptr;
    DownloadTest::TearDown();
  }

  // The same seed gives the same object, since bytes are drawn in a fixed order: plain text, key,
  // IV, filler. For 200003 bytes in pieces of 16384 there are 13 pieces, the last of 3395 bytes,
  // and so 260 bytes of hashes. aPieceSize must not be zero, or the hashing loop does not advance.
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
    // The filler brings the text to whole AES blocks, here 13 bytes for 200003. It is left out of
    // mPlain and of the hashes.
    const std::string padded = object.mPlain + bytes(size_t(ovS3Downloader::CipherLength(aSize) - aSize));
    // File names carry the seed, so within one test a second object of the same seed overwrites
    // the first one's files.
    const std::string plainPath = mWork + "/plain" + std::to_string(aSeed);
    object.mCipherPath = mWork + "/object" + std::to_string(aSeed);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(plainPath, std::ios::binary) << padded;
    // With -nopad openssl adds no padding block and accepts only whole blocks, which the filler
    // provides.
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
    // A new seed per call gives each file its own Hash, even when several files share one object.
    // The value is random, not the digest of the data.
    std::mt19937 random(1000 + sCount++);
    std::string hash(20, '\0');
    for (auto& c : hash) c = char(random() & 0xFF);
    nsCOMPtr<ovIResource> file = MakeResource(aType, "shared" + std::to_string(sCount));
    if (!file) return nullptr;
    EXPECT_EQ(file->SetProperty(NS_LITERAL_CSTRING("OriginalExtension"), NS_LITERAL_CSTRING("bin")), NS_OK);
    EXPECT_EQ(file->SetInt64Property(NS_LITERAL_CSTRING("Size"), PRInt64(aObject.mPlain.size())), NS_OK);
    EXPECT_EQ(file->SetProperty(NS_LITERAL_CSTRING("Hash"), nsCString(hash.data(), PRUint32(hash.size()))), NS_OK);
    // Without this child the file has no piece hashes, which the downloader refuses to bind.
    if (aWithPieces) {
      nsCOMPtr<ovIResource> info;
      EXPECT_EQ(file->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                  getter_AddRefs(info)),
                NS_OK);
      EXPECT_EQ(info->SetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), PRInt64(aObject.mPieceSize)), NS_OK);
      // Passed with its length because raw digests may contain zero bytes.
      EXPECT_EQ(info->SetProperty(NS_LITERAL_CSTRING("ChunkHashes"),
                                  nsCString(aObject.mHashes.data(), PRUint32(aObject.mHashes.size()))),
                NS_OK);
    }
    // Saved last, once the properties and the piece table are in place.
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
    // Init has an overload for the source and one for the file. The source must come first, or
    // binding the file fails with NS_ERROR_NOT_INITIALIZED.
    EXPECT_EQ(downloader->Init(static_cast<ovIExternalSource*>(source.get())), NS_OK);
    EXPECT_EQ(downloader->Init(aFile), NS_OK);
    return downloader;
  }

  nsCOMPtr<ovS3Token> TokenFor(int aPort, ovIExternalSource* aSource) {
    nsCOMPtr<ovS3Token> token =
        new ovS3Token(nsCString(("127.0.0.1:" + std::to_string(aPort)).c_str()), nsCString(kBucketPath), aSource);
    // Fixed header values, so that a test can look for the same text in what the server received.
    token->AddHeader(NS_LITERAL_CSTRING("x-amz-date"), NS_LITERAL_CSTRING("Tue, 29 Dec 2026 10:00:00 GMT"));
    token->AddHeader(NS_LITERAL_CSTRING("Authorization"), NS_LITERAL_CSTRING("AWS S3RVER:c2lnbmF0dXJl"));
    return token;
  }

  // Resumes, hands the token (or aStatus without one) and waits for the
  // manager to hear the end.
  nsresult RunToEnd(ovS3Downloader* aDownloader, nsISupports* aToken, nsresult aStatus = NS_OK) {
    // Counted before the start, so that an end reported by an earlier download on this manager is
    // not taken for this one.
    const size_t before = mManager->Finished().size();
    EXPECT_EQ(aDownloader->Resume(), NS_OK);
    // Works only because Resume has queued its token request by the time it returns.
    EXPECT_TRUE(mManager->Complete(aToken, aStatus));
    EXPECT_TRUE(Pump([&] { return mManager->Finished().size() > before; }));
    const auto finished = mManager->Finished();
    // When no new end arrived in time, an older result must not pass for this one.
    return finished.size() > before ? finished.back() : NS_ERROR_UNEXPECTED;
  }

  PRUint64 BytesIn(ovIResource* aFile, PRUint32 aState) {
    nsCOMPtr<ovIDataValidity> map;
    EXPECT_EQ(DataCacheOf(aFile)->SetValidityMapFile(getter_AddRefs(map)), NS_OK);
    PRUint64 length = 0;
    // A file without a map counts zero bytes in whatever state is asked for.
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
    // GetRanges allocates both arrays and the caller frees them with nsMemory.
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
      // Checked before the comparison, because substr throws when its start lies past the end of
      // the text.
      ASSERT_LE(offsets[i] + lengths[i], written.size());
      EXPECT_EQ(written.substr(size_t(offsets[i]), size_t(lengths[i])),
                aObject.mPlain.substr(size_t(offsets[i]), size_t(lengths[i])))
          << "validated range at " << offsets[i];
    }
    if (offsets) nsMemory::Free(offsets);
    if (lengths) nsMemory::Free(lengths);
  }

  // Reads what is on disk at this moment. Tests poll it after a success instead of comparing once,
  // and the "no file" text makes such a poll go on rather than fail.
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
    // aChunk must be above zero, or the loop does not advance. The last chunk is cut to what
    // remains before aTo.
    for (size_t at = aFrom; at < aTo; at += aChunk) {
      const size_t n = std::min(aChunk, aTo - at);
      nsCOMPtr<nsIInputStream> stream;
      NS_NewByteInputStream(getter_AddRefs(stream), aBytes.data() + at, PRInt32(n));
      // The offset is the position in the whole object, so a feed that starts at aFrom = 20000
      // continues an earlier one.
      nsresult rv = aDownloader->OnDataAvailable(aChannel, nullptr, stream, PRUint32(at), PRUint32(n));
      if (NS_FAILED(rv)) return rv;
    }
    return NS_OK;
  }

  // The same object that is registered as the service; a test that replaces it must register the
  // new one too.
  nsRefPtr<ScriptedManager> mManager;
  std::string mWork;
};

}  // namespace s3test

#endif  // OV_TESTS_EXTERNALSTORAGE_S3_SRC_S3DOWNLOADERFIXTURE_H_
