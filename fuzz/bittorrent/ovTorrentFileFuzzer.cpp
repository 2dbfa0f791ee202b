// .torrent files from anywhere: Init never reads past the bytes, and a
// file it takes meets every limit the engine relies on: at least one
// file, a total above 0 that the files' lengths sum to, names that are
// safe path components, 20 bytes of hash per piece, a 20-byte info hash.
// Every getter and the file walk run on whatever loaded.
#include <cstring>
#include <string>

#include "bittorrent/src/ovBTMetainfoCheck.h"
#include "bittorrent/src/ovTorrentFile.h"
#include "fuzz/bittorrent/BTFuzzSupport.h"
#include "nsIStringInputStream.h"
#include "ovIBTBinaryData.h"

using btfuzz::Check;

namespace {

class Walker final : public ovITorrentFileCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnFile(PRUint32 aIndex, PRUint32 aCount, PRInt64 aOffset, PRInt64 aLength, const nsACString& aDirectory,
                    const nsACString& aFileName) override {
    // Files must come in index order and without gaps. Lengths 5, 0 and 7 need offsets 0, 5 and 5
    // and leave mOffset at 12; an empty file is allowed.
    Check(aIndex == mFiles && aIndex < aCount && aOffset == mOffset && aLength >= 0);
    Check(NS_SUCCEEDED(ovBTMetainfoCheck::CheckComponent(aFileName)));
    // Every directory component is safe too.
    std::string directory(aDirectory.BeginReading(), aDirectory.Length());
    size_t start = 0;
    // An empty directory skips the loop; otherwise only the break ends it. "a/b" yields "a" and
    // "b", while a doubled or trailing slash yields an empty part, which has to pass
    // CheckComponent as well.
    while (!directory.empty()) {
      size_t slash = directory.find('/', start);
      std::string part = directory.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      Check(NS_SUCCEEDED(ovBTMetainfoCheck::CheckComponent(nsCString(part.data(), PRUint32(part.size())))));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    ++mFiles;
    mOffset += aLength;
    return NS_OK;
  }
  PRUint32 mFiles = 0;
  PRInt64 mOffset = 0;

 private:
  ~Walker() = default;
};
NS_IMPL_ISUPPORTS(Walker, ovITorrentFileCallback)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  btfuzz::StartPlatform();
  // The cap of 1 MiB also keeps the size within PRInt32 for the stream below.
  if (aSize > (1u << 20)) return 0;
  nsCOMPtr<nsIInputStream> stream;
  if (NS_FAILED(NS_NewByteInputStream(getter_AddRefs(stream), reinterpret_cast<const char*>(aData), PRInt32(aSize),
                                      NS_ASSIGNMENT_COPY)))
    return 0;
  nsRefPtr<ovTorrentFile> torrent = new ovTorrentFile();
  if (NS_FAILED(torrent->Init(stream))) {
    nsCString name;
    // After a failed Init the object must still answer a getter, and with an error.
    Check(NS_FAILED(torrent->GetName(name)));
    return 0;
  }
  nsRefPtr<Walker> walker = new Walker();
  Check(NS_SUCCEEDED(torrent->EnumerateFiles(walker)));
  Check(walker->mFiles > 0 && walker->mOffset > 0);
  // A walk without a callback must succeed too.
  Check(NS_SUCCEEDED(torrent->EnumerateFiles(nullptr)));

  nsCString text;
  // This result decides whether the values read below are compared at all. The other getters run
  // either way with their results ignored, hence the zeroed locals.
  nsresult parsed = torrent->GetName(text);
  torrent->GetTrackerURL(text);
  PRInt64 total = 0;
  PRUint32 files = 0, pieceLength = 0;
  PRBool ovelandi = PR_FALSE;
  torrent->GetTotalSize(&total);
  torrent->GetTotalFiles(&files);
  torrent->GetPieceLength(&pieceLength);
  torrent->GetOvelandiTracker(&ovelandi);
  nsCOMPtr<ovIBTBinaryData> hash, pieces, piece;
  torrent->GetInfoHash(getter_AddRefs(hash));
  torrent->GetPieces(getter_AddRefs(pieces));
  torrent->GetPieceHash(0, getter_AddRefs(piece));
  // The largest index only exercises the range check; the exact boundary is tested further down.
  torrent->GetPieceHash(0xFFFFFFFFu, getter_AddRefs(piece));
  if (NS_SUCCEEDED(parsed)) {
    Check(total == walker->mOffset && files == walker->mFiles);
    Check(pieceLength >= 1 && PRInt64(pieceLength) <= ovBTMetainfoCheck::kMaxPieceLength);
    PRUint32 size = 0;
    Check(hash && NS_SUCCEEDED(hash->GetSize(&size)) && size == OV_BT_HASH_LEN);
    Check(pieces && NS_SUCCEEDED(pieces->GetSize(&size)));
    // Rounds up without a sum that could overflow: a total of 10 with pieces of 4 gives 2 + 1 = 3,
    // so 60 hash bytes. The check on pieceLength above must come first, as it rules out dividing
    // by zero.
    PRUint64 count = PRUint64(total) / pieceLength + (PRUint64(total) % pieceLength ? 1 : 0);
    Check(size == count * OV_BT_HASH_LEN);
    nsCOMPtr<ovIBTBinaryData> last;
    // The total equals the walker's, which is above 0, so count is at least 1 and count - 1 cannot
    // wrap. With 3 pieces, index 2 must answer and index 3 must not.
    Check(NS_SUCCEEDED(torrent->GetPieceHash(PRUint32(count - 1), getter_AddRefs(last))));
    Check(torrent->GetPieceHash(PRUint32(count), getter_AddRefs(last)) == NS_ERROR_NOT_AVAILABLE);
  }
  return 0;
}
