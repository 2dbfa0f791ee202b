// The S3 downloader's handling of an object store's answer, as any store
// (or anyone between) may send it, over a channel double and a data cache
// of a temporary file. The input's first bytes choose the HTTP status,
// whether and what "Content-Length" announces, the file's length, its
// piece size, whether its piece hashes are those of the body's own plain
// text, and the status the channel ends with; the rest is the body, each
// chunk led by its length byte.
//
// Whatever arrives: the manager hears of the end once, no claim outlives
// it, a success has every byte present and the whole cipher length
// received, and every byte marked present is the plain byte of the body.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "NetworkPlatform.h"
#include "RefusingResource.h"
#include "S3DownloadDoubles.h"
#include "externalstorage/s3/src/ovS3Downloader.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIFactory.h"
#include "nsIFileOutputStream.h"
#include "nsILocalFile.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovExternalStorageErrors.h"
#include "ovIDataValidity.h"
#include "ovIFileCache.h"
#include "ovIHashUtil.h"
#include "ovISymetricDecryptionStream.h"
#include "nss.h"

namespace {

// Both sides of the check use this one pair: Key() for the expected plain text and source->Make
// for the downloader. If they differed, correct downloads would fail the comparison.
const char kKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const char kIV[] = "AAECAwQFBgcICQoLDA0ODw==";

class Item final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetId(nsACString& aId) override {
    aId.AssignLiteral("fuzzed-file");
    return NS_OK;
  }

 private:
  ~Item() = default;
};
NS_IMPL_ISUPPORTS(Item, ovIResource)

// A data cache over a temporary file and a real validity map.
class Cache final : public ovIFileCache {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILECACHE
  Cache(ovIDataValidity* aMap, const std::string& aPath) : mMap(aMap), mPath(aPath) {}

 private:
  ~Cache() = default;
  // Shared with the fuzz target, which reads the downloader's claims and validated ranges straight
  // from this object after the run.
  nsCOMPtr<ovIDataValidity> mMap;
  std::string mPath;
};
NS_IMPL_ISUPPORTS(Cache, ovIFileCache)
NS_IMETHODIMP Cache::GetIsTemporary(PRBool* aResult) {
  *aResult = PR_FALSE;
  return NS_OK;
}
// Methods answering NS_ERROR_NOT_IMPLEMENTED make a caller see a failure, while Terminate,
// PlanFlush and SetTermination report success and do nothing.
NS_IMETHODIMP Cache::AttachResource(ovIResource*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Cache::Terminate() { return NS_OK; }
NS_IMETHODIMP Cache::OpenInputStream(PRUint64, nsIInputStream**) { return NS_ERROR_NOT_IMPLEMENTED; }
// CopyTo adds a reference for the caller, who gets the live map and not a snapshot.
// SetValidityMapFile hands out the same one.
NS_IMETHODIMP Cache::GetValidity(ovIDataValidity** aResult) { return mMap.CopyTo(aResult); }
NS_IMETHODIMP Cache::Validate(PRUint32, PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Cache::GetFile(nsILocalFile**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Cache::AddObserver(ovIFileCacheObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Cache::RemoveObserver(ovIFileCacheObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Cache::OpenOutputStream(PRUint64 aOffset, nsIOutputStream** aResult) {
  // Only a stream from the start of the file is offered; any other offset is refused before the
  // file is touched.
  if (aOffset != 0) return NS_ERROR_NOT_IMPLEMENTED;
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = NS_NewNativeLocalFile(nsCString(mPath.c_str()), PR_TRUE, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  return NS_NewLocalFileOutputStream(aResult, file);
}
NS_IMETHODIMP Cache::SetValidityMapFile(ovIDataValidity** aResult) { return mMap.CopyTo(aResult); }
NS_IMETHODIMP Cache::Update(nsIFile*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Cache::Invalidate(PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Cache::PlanFlush() { return NS_OK; }
NS_IMETHODIMP Cache::IsTerminated(PRBool* aResult) {
  *aResult = PR_FALSE;
  return NS_OK;
}
NS_IMETHODIMP Cache::SetTermination(PRBool) { return NS_OK; }

nsCOMPtr<ovISymetricKey> Key() {
  nsCOMPtr<ovISymetricKey> key = do_CreateInstance(OV_SYMETRICKEY_CONTRACTID);
  // The constants are fixed, so a failure here means a broken setup and not a bad input.
  if (!key || NS_FAILED(key->Import(nsCString(kKey), nsCString(kIV)))) __builtin_trap();
  return key;
}

// The plain text a body decrypts to, cut to aLength (shorter when the body
// is).
std::string Decrypt(const std::string& aBody, PRUint64 aLength) {
  nsCOMPtr<nsIStorageStream> storage;
  if (NS_FAILED(NS_NewStorageStream(4096, PRUint32(-1), getter_AddRefs(storage)))) __builtin_trap();
  nsCOMPtr<nsIOutputStream> sink;
  storage->GetOutputStream(0, getter_AddRefs(sink));
  nsCOMPtr<ovISymetricDecryptionStream> decryptor = do_CreateInstance(OV_SYMETRICDECRYPTIONSTREAM_CONTRACTID);
  if (!decryptor || NS_FAILED(decryptor->Init(sink, Key(), PRInt64(aLength)))) __builtin_trap();
  PRUint32 took = 0;
  // The result is ignored because a fuzzed body may have any length, even one that is no whole
  // number of cipher blocks. Whatever reached the storage stream counts as the plain text.
  decryptor->Write(aBody.data(), PRUint32(aBody.size()), &took);
  decryptor->Close();
  PRUint32 length = 0;
  // Asked only after Close, so that anything the decryptor writes while closing is counted too.
  storage->GetLength(&length);
  std::string plain(length, '\0');
  nsCOMPtr<nsIInputStream> in;
  storage->NewInputStream(0, getter_AddRefs(in));
  PRUint32 read = 0;
  if (length) in->Read(plain.data(), length, &read);
  return plain;
}

std::string Sha1(const std::string& aBytes) {
  nsCOMPtr<ovIHashUtil> hasher = do_CreateInstance(OV_HASHUTIL_CONTRACTID);
  PRUint32 length = 0;
  // Init reports the digest size, which sizes the buffer Finish writes into. For SHA-1 that is 20
  // bytes, the same width as the filler used in the piece table.
  hasher->Init(OV_HASH_SHA1, &length);
  hasher->Update(reinterpret_cast<const PRUint8*>(aBytes.data()), PRUint32(aBytes.size()));
  std::string digest(length, '\0');
  hasher->Finish(reinterpret_cast<PRUint8*>(digest.data()));
  return digest;
}

std::string ReadFile(const std::string& aPath) {
  std::string bytes;
  FILE* f = fopen(aPath.c_str(), "rb");
  // A run that wrote nothing may leave no file. It reads as empty, and any non-empty range marked
  // present then fails the bounds check.
  if (!f) return bytes;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  fclose(f);
  return bytes;
}

// Hands out the one scripted manager client under its contract ID.
class ManagerFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit ManagerFactory(nsISupports* aObject) : mObject(aObject) {}
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override {
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    // Every creation yields the same object with a new reference, so the downloader talks to the
    // manager that the harness inspects.
    return mObject->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~ManagerFactory() = default;
  nsCOMPtr<nsISupports> mObject;
};
NS_IMPL_ISUPPORTS(ManagerFactory, nsIFactory)

s3test::ScriptedManager* Manager() {
  // Lives for the whole process, since the factory is registered just once. Its list of finished
  // downloads therefore grows from input to input.
  static nsRefPtr<s3test::ScriptedManager> sManager;
  if (!sManager) {
    sManager = new s3test::ScriptedManager();
    nsCOMPtr<nsIComponentRegistrar> registrar;
    if (NS_FAILED(NS_GetComponentRegistrar(getter_AddRefs(registrar)))) __builtin_trap();
    static const nsCID kCID = {0x3f1c5d20, 0x6a0e, 0x4d8b, {0x9e, 0x41, 0x27, 0x5c, 0x88, 0x0a, 0x61, 0x3d}};
    nsCOMPtr<nsIFactory> factory =
        new ManagerFactory(static_cast<ovIS3ManagerClientService*>(sManager.get()));
    if (NS_FAILED(registrar->RegisterFactory(kCID, "fuzzed manager", OV_S3MANAGERCLIENTSERVICE_CONTRACTID, factory)))
      __builtin_trap();
  }
  return sManager;
}

PRUint64 InState(ovIDataValidity* aMap, PRUint32 aState) {
  PRUint64 length = 0;
  aMap->GetStateLength(aState, &length);
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  // Bytes 0 to 5 are the settings. An input of exactly six bytes is valid and means an empty body
  // without chunks.
  if (aSize < 6) return 0;
  static bool sStarted = false;
  if (!sStarted) {
    ovtest::StartNetworkPlatform();
    // NSS must be open before the first key is made, which happens in Decrypt below.
    if (NSS_NoDB_Init(nullptr) != SECSuccess) __builtin_trap();
    sStarted = true;
  }
  // Repeated entries weight the draw: remainders 0, 1 and 2 all give 200, so more inputs get as
  // far as a body. A first byte of 13 gives 13 % 10 = 3, hence 206.
  static const PRUint32 kStatuses[] = {200, 200, 200, 206, 0, 307, 403, 404, 500, 204};
  static const nsresult kEnds[] = {NS_OK, NS_OK, NS_OK, NS_BINDING_ABORTED, NS_ERROR_NET_INTERRUPT};
  const PRUint32 httpStatus = kStatuses[aData[0] % 10];
  const int announce = aData[1] % 3;  // none, the body's length, a fuzzed one
  // Ranges from 1 to 6000 and is never zero. Bytes 0x17 0x70 make 6000, whose remainder is 0, so
  // the length is 1.
  const PRUint64 length = 1 + ((PRUint64(aData[2]) << 8 | aData[3]) % 6000);
  // Ranges from 1 to 9436. The added 1 keeps the piece loop advancing when the byte is 0; a size
  // above the length gives a single piece.
  const PRUint64 pieceSize = 1 + PRUint64(aData[4]) * 37;
  const bool trueHashes = aData[5] & 1;
  // Bit 0 is taken by trueHashes, so the status comes from the bits above it. A byte of 7 means
  // true hashes and 7 >> 1 = 3, NS_BINDING_ABORTED.
  const nsresult endStatus = kEnds[(aData[5] >> 1) % 5];
  std::string body;
  std::vector<std::string> chunks;
  for (size_t at = 6; at < aSize;) {
    // The length byte is clamped to what is left: 200 with five bytes after it takes five. As the
    // last byte of the input it gives an empty chunk. The subtraction cannot wrap because at <
    // aSize.
    const size_t n = std::min<size_t>(aData[at], aSize - at - 1);
    chunks.emplace_back(reinterpret_cast<const char*>(aData + at + 1), n);
    body += chunks.back();
    at += 1 + n;
  }

  const std::string plain = Decrypt(body, length);
  ovS3PieceTable pieces;
  pieces.mPieceSize = pieceSize;
  for (PRUint64 at = 0; at < length; at += pieceSize) {
    // The guard matters because substr throws when the start lies past the end, as it does for a
    // short body.
    const std::string piece = at < plain.size() ? plain.substr(size_t(at), size_t(pieceSize)) : std::string();
    // A piece gets its real hash only if the body covers it whole. With length 100 and piece size
    // 38 the pieces are 38, 38 and 24 bytes; a body giving 80 plain bytes leaves 4 of the last 24,
    // so that piece gets the filler.
    pieces.mHashes += trueHashes && piece.size() == std::min(pieceSize, length - at) ? Sha1(piece)
                                                                                   : std::string(20, '\x7e');
  }

  nsCOMPtr<ovIDataValidity> map = do_CreateInstance(OV_DATAVALIDITY_CONTRACTID);
  if (!map || NS_FAILED(map->Init(length, ovIDataValidity::STATE_FREE))) __builtin_trap();
  // The process id keeps fuzzers running side by side off each other's file.
  const std::string path = "/tmp/ov-fuzz-s3-download-" + std::to_string(getpid());
  // Bytes left by an earlier run must not pass for bytes written by this one.
  remove(path.c_str());
  nsCOMPtr<ovIFileCache> cache = new Cache(map, path);
  s3test::ScriptedManager* manager = Manager();
  // The manager outlives the input, so only the growth from this count belongs to this download.
  const size_t heard = manager->Finished().size();
  nsRefPtr<ovS3Downloader> downloader = new ovS3Downloader();
  nsCOMPtr<s3test::TestSource> source = new s3test::TestSource();
  if (NS_FAILED(source->Make(kKey, kIV))) __builtin_trap();
  if (NS_FAILED(downloader->Init(static_cast<ovIExternalSource*>(source.get())))) __builtin_trap();
  nsCOMPtr<ovIResource> item = new Item();
  if (NS_FAILED(downloader->Bind(item, cache, pieces))) __builtin_trap();
  nsCOMPtr<s3test::FakeHttpChannel> channel = new s3test::FakeHttpChannel();
  channel->mHttpStatus = httpStatus;
  if (announce == 1) channel->mHeaders["Content-Length"] = std::to_string(body.size());
  // Here aData[1] % 3 is 2, so the announced value is a multiple of 16 between 32 and 4064, and
  // may or may not match the body.
  if (announce == 2) channel->mHeaders["Content-Length"] = std::to_string(PRUint64(aData[1]) * 16);
  if (NS_FAILED(downloader->AdoptChannel(channel))) __builtin_trap();

  nsresult rv = downloader->OnStartRequest(channel, nullptr);
  PRUint64 offset = 0;
  for (const std::string& chunk : chunks) {
    // A failure alone does not end the feed; the downloader must also have cancelled the channel.
    // Without a cancel the next chunk is still delivered.
    if (NS_FAILED(rv) && channel->mCancels > 0) break;  // a cancelled pump stops
    if (chunk.empty()) continue;
    nsCOMPtr<nsIInputStream> stream;
    NS_NewByteInputStream(getter_AddRefs(stream), chunk.data(), PRInt32(chunk.size()));
    rv = downloader->OnDataAvailable(channel, nullptr, stream, PRUint32(offset), PRUint32(chunk.size()));
    offset += chunk.size();
  }
  // A cancel decides the final status over the one the input chose. OnStopRequest is called once
  // on either path.
  const nsresult stop = channel->mCancels > 0 ? channel->mCancelStatus : endStatus;
  downloader->OnStopRequest(channel, nullptr, stop);

  nsresult state = 0;
  downloader->GetStatus(&state);
  if (state != OV_DOWNLOAD_IDLE) __builtin_trap();
  if (InState(map, ovIDataValidity::STATE_HOOKED) != 0) __builtin_trap();
  const PRUint64 present = InState(map, ovIDataValidity::STATE_VALIDATED);
  const auto finished = manager->Finished();
  if (finished.size() != heard + 1) __builtin_trap();
  // This holds in one direction only: a complete map with a failed end is accepted, as the channel
  // may still end badly after the last byte.
  if (NS_SUCCEEDED(finished.back()) &&
      (present != length || body.size() != ovS3Downloader::CipherLength(length)))
    __builtin_trap();
  // With filler for every piece nothing can verify, barring a piece whose SHA-1 happens to equal
  // the filler.
  if (!trueHashes && present != 0) __builtin_trap();
  // What is marked present is the body's plain text.
  const std::string written = ReadFile(path);
  PRUint64* offsets = nullptr;
  PRUint64* lengths = nullptr;
  PRUint32 count = 0;
  // The callee allocates both arrays and the harness owns them, hence the nsMemory::Free calls
  // after the loop.
  map->GetRanges(0, length, ovIDataValidity::STATE_VALIDATED, &offsets, &lengths, &count);
  for (PRUint32 i = 0; i < count; ++i) {
    // Checked first so that memcmp stays inside both strings. A range of 38 bytes from 0 needs at
    // least 38 bytes in the file and in the plain text.
    if (offsets[i] + lengths[i] > written.size() || offsets[i] + lengths[i] > plain.size()) __builtin_trap();
    if (memcmp(written.data() + offsets[i], plain.data() + offsets[i], size_t(lengths[i])) != 0) __builtin_trap();
  }
  if (offsets) nsMemory::Free(offsets);
  if (lengths) nsMemory::Free(lengths);
  remove(path.c_str());
  return 0;
}
