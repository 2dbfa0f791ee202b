/*
 * Loads a .torrent file once, checks it and serves its fields. Init reads the stream into memory,
 * has the bencoder parse it, locates the raw bytes of the info value, checks that dictionary and
 * hashes those same bytes. It works on local objects and stores them only when everything has
 * succeeded, so a refused file leaves the object unloaded. The getters go through EnsureParsed,
 * which runs Parse on first use to fill the plain fields. Init must therefore have succeeded
 * before a getter can answer.
 */
#include "bittorrent/src/ovTorrentFile.h"

#include <cstring>
#include <new>
#include <string>

#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTMetainfoCheck.h"
#include "core/src/ovBencodeValue.h"
#include "core/src/ovStreamUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIBencodedList.h"
#include "ovIHashUtil.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

// Where the first "info" value of the top-level dictionary lies in the
// file's bytes. Only a locator: the bencoder parses the same bytes and
// refuses any that are malformed, so this reads just enough to step over
// values, bounded by the length and by the bencoder's nesting limit.
class InfoLocator {
 public:
  InfoLocator(const char* aData, size_t aLength) : mData(aData), mLength(aLength) {}

  // Walks the top-level key and value pairs and stops at the first key that is exactly "info". The
  // range handed back runs from the value's opening 'd' to its closing 'e', both included. An info
  // value of another type ends the search with false, even if a later key repeats the name.
  bool Find(size_t* aStart, size_t* aLength) {
    if (mLength < 2 || mData[0] != 'd') return false;
    size_t p = 1;
    while (p < mLength && mData[p] != 'e') {
      size_t keyStart = 0, keyLength = 0;
      if (!SkipString(p, &keyStart, &keyLength)) return false;
      size_t valueStart = p;
      // The top-level dictionary is nesting level 1, so its values start at level 2.
      if (!SkipValue(p, 2)) return false;
      if (keyLength == 4 && memcmp(mData + keyStart, "info", 4) == 0) {
        if (mData[valueStart] != 'd') return false;
        *aStart = valueStart;
        *aLength = p - valueStart;
        return true;
      }
    }
    return false;
  }

 private:
  // Reads a "<digits>:<bytes>" string at p. On success p stands just behind it and the range
  // covers the bytes without their prefix: for "4:info" at 1, the start is 3, the length 4 and p
  // becomes 7.
  bool SkipString(size_t& p, size_t* aStart, size_t* aLength) {
    size_t length = 0;
    size_t digits = 0;
    while (p < mLength && mData[p] >= '0' && mData[p] <= '9') {
      // Bounds the number before it is built up further; a prefix of eleven digits is refused even
      // when they are leading zeros.
      if (++digits > 10) return false;
      length = length * 10 + size_t(mData[p] - '0');
      ++p;
    }
    if (digits == 0 || p >= mLength || mData[p] != ':') return false;
    ++p;
    // Compared with what is left instead of adding length to p, as that sum could wrap for a huge
    // length.
    if (length > mLength - p) return false;
    *aStart = p;
    *aLength = length;
    p += length;
    return true;
  }

  // Moves p behind one value of whatever type. Lists and dictionaries recurse with aDepth one
  // higher, so the depth check is what bounds the stack used by deeply nested input. After a false
  // return p may stand anywhere inside the value.
  bool SkipValue(size_t& p, PRUint32 aDepth) {
    if (p >= mLength) return false;
    char c = mData[p];
    if (c == 'i') {
      // The digits are not looked at; an integer simply ends at its first 'e'.
      const void* end = memchr(mData + p, 'e', mLength - p);
      if (!end) return false;
      p = size_t(static_cast<const char*>(end) - mData) + 1;
      return true;
    }
    if (c == 'l' || c == 'd') {
      if (aDepth > OV_BENCODE_MAX_DEPTH) return false;
      ++p;
      while (p < mLength && mData[p] != 'e') {
        size_t start = 0, length = 0;
        // In a dictionary a key string comes before each value; in a list the values follow one
        // another directly.
        if (c == 'd' && !SkipString(p, &start, &length)) return false;
        if (!SkipValue(p, aDepth + 1)) return false;
      }
      if (p >= mLength) return false;
      ++p;
      return true;
    }
    size_t start = 0, length = 0;
    return SkipString(p, &start, &length);
  }

  // Borrowed from the caller, whose buffer has to outlive the locator.
  const char* mData;
  size_t mLength;
};

// Hashes aLength bytes into aDigest, which must have room for 20 bytes. The narrowing to 32 bits
// holds because Init passes part of a file limited to kMaxFileBytes, 128 MiB.
nsresult Sha1(const char* aData, size_t aLength, PRUint8* aDigest) {
  nsresult rv;
  nsCOMPtr<ovIHashUtil> hash = do_CreateInstance(OV_HASHUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 hashLen = 0;
  rv = hash->Init(OV_HASH_SHA1, &hashLen);
  NS_ENSURE_SUCCESS(rv, rv);
  // Checked before Finish writes, since aDigest is an array of fixed size.
  NS_ENSURE_TRUE((hashLen == 20), OV_ERROR_BT_BAD_DATA);
  rv = hash->Update(reinterpret_cast<const PRUint8*>(aData), PRUint32(aLength));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hash->Finish(aDigest);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Asks for the stored type itself, so that Check does not depend on what GetInt64 makes of a
// string or a list. A missing key also gives false.
bool IsInteger(ovIBencodedDictionary* aDictionary, const char* aKey) {
  PRUint32 type = 0;
  return NS_SUCCEEDED(aDictionary->GetValueType(nsDependentCString(aKey), &type)) &&
         type == ovIBencodedDictionary::TYPE_INTEGER;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovTorrentFile, ovITorrentFile)

namespace {

// A dictionary component loaded from bytes that stay the caller's: the
// stream lends them to the parser, which copies only what it keeps.
nsresult LoadDictionary(const char* aData, size_t aLength, ovIBencodedDictionary** aResult) {
  nsresult rv;
  nsCOMPtr<ovIBencodedDictionaryMutable> loader = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> input;
  rv = NS_NewByteInputStream(getter_AddRefs(input), aData, PRInt32(aLength), NS_ASSIGNMENT_DEPEND);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = loader->Load(input);
  // Handed on unchanged, so that Init's caller can tell malformed bencoding from a well-formed
  // file that describes no valid torrent.
  if (NS_FAILED(rv)) return rv;
  return loader->QueryInterface(NS_GET_IID(ovIBencodedDictionary), reinterpret_cast<void**>(aResult));
}

}  // namespace

nsresult ovTorrentFile::Init(nsIInputStream* aTorrent) {
  NS_ENSURE_TRUE(aTorrent, NS_ERROR_INVALID_ARG);
  // A loaded object is not loaded again; after a failed Init mDictionary is still null and another
  // attempt is allowed.
  NS_ENSURE_TRUE(!mDictionary, OV_ERROR_BT_ALREADY_LOADED);
  mInfoHash = nullptr;
  std::string bytes;
  nsresult rv;
  // The growing string can throw, and the exception is turned into an error code here instead of
  // leaving through Init.
  try {
    rv = OV_ReadStreamToEnd(aTorrent, kMaxFileBytes, bytes);
  } catch (const std::bad_alloc&) {
    rv = NS_ERROR_OUT_OF_MEMORY;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionary> dictionary;
  rv = LoadDictionary(bytes.data(), bytes.size(), getter_AddRefs(dictionary));
  if (NS_FAILED(rv)) return rv;
  // The bencoder took the bytes as valid, so the info value's bytes can be
  // found in them; the parsed tree keeps none of them as they were.
  size_t infoStart = 0, infoLength = 0;
  NS_ENSURE_TRUE(InfoLocator(bytes.data(), bytes.size()).Find(&infoStart, &infoLength), OV_ERROR_BT_BAD_DATA);
  nsCOMPtr<ovIBencodedDictionary> info;
  // The info bytes are a complete dictionary of their own, so they load like a whole file. As the
  // outer parse has already accepted them, a failure here is reported as bad data.
  rv = LoadDictionary(bytes.data() + infoStart, infoLength, getter_AddRefs(info));
  NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
  std::vector<File> files;
  nsCOMPtr<ovIBTBinaryData> pieces;
  try {
    rv = Check(info, files, getter_AddRefs(pieces));
  } catch (const std::bad_alloc&) {
    rv = NS_ERROR_OUT_OF_MEMORY;
  }
  if (NS_FAILED(rv)) return rv;
  // The digest has to be taken now: bytes is gone when Init returns, and encoding the parsed
  // dictionary again could give other bytes and so another hash.
  rv = Sha1(bytes.data() + infoStart, infoLength, mDigest);
  NS_ENSURE_SUCCESS(rv, rv);
  // Nothing below can fail. mDictionary is also the mark that Init succeeded, which Parse and
  // EnumerateFiles test.
  mDictionary = dictionary;
  mInfo = info;
  mFiles.swap(files);
  mLoadedPieces = pieces;
  return NS_OK;
}

// Validates the info dictionary in the order the check object is fed: piece length, then each
// file's length, and last the size of the piece table through Finish. On failure aFiles may be
// partly filled, which is harmless because Init passes a local vector and drops it.
nsresult ovTorrentFile::Check(ovIBencodedDictionary* aInfo, std::vector<File>& aFiles, ovIBTBinaryData** aPieces) {
  NS_ENSURE_NO_OBJECT;
  ovIBencodedDictionary* info = aInfo;
  nsCString name;
  nsresult rv = info->GetString(NS_LITERAL_CSTRING("name"), name);
  NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
  // The name is the first component of every file's path.
  rv = ovBTMetainfoCheck::CheckComponent(name);
  NS_ENSURE_SUCCESS(rv, rv);
  ovBTMetainfoCheck check;
  PRInt64 pieceLength = 0;
  NS_ENSURE_TRUE(IsInteger(info, "piece length"), OV_ERROR_BT_BAD_DATA);
  rv = info->GetInt64(NS_LITERAL_CSTRING("piece length"), &pieceLength);
  NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
  rv = check.SetPieceLength(pieceLength);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIBencodedList> files;
  rv = info->GetList(NS_LITERAL_CSTRING("files"), getter_AddRefs(files));
  // Only an absent "files" list selects the single-file form, whose length stands directly in the
  // info dictionary. Another failure to read the list is bad data.
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    PRInt64 length = 0;
    NS_ENSURE_TRUE(IsInteger(info, "length"), OV_ERROR_BT_BAD_DATA);
    rv = info->GetInt64(NS_LITERAL_CSTRING("length"), &length);
    NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
    rv = check.AddFile(length);
    NS_ENSURE_SUCCESS(rv, rv);
    // A single file has no directory: the torrent's name is its file name.
    aFiles.push_back({length, EmptyCString(), name});
  } else {
    NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
    PRUint32 count = 0;
    rv = files->GetLength(&count);
    NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
    // The list is indexed with signed 32-bit numbers below, hence the upper limit. An empty list
    // is refused, so a loaded torrent has at least one file.
    NS_ENSURE_TRUE(count > 0 && count <= PRUint32(PR_INT32_MAX), OV_ERROR_BT_BAD_DATA);
    aFiles.reserve(count);
    for (PRUint32 i = 0; i < count; ++i) {
      nsCOMPtr<ovIBencodedDictionary> file;
      rv = files->GetDictionary(PRInt32(i), getter_AddRefs(file));
      NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
      PRInt64 length = 0;
      NS_ENSURE_TRUE(IsInteger(file, "length"), OV_ERROR_BT_BAD_DATA);
      rv = file->GetInt64(NS_LITERAL_CSTRING("length"), &length);
      NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
      rv = check.AddFile(length);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIBencodedList> path;
      rv = file->GetList(NS_LITERAL_CSTRING("path"), getter_AddRefs(path));
      NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
      PRUint32 components = 0;
      rv = path->GetLength(&components);
      NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
      NS_ENSURE_TRUE(components > 0 && components <= PRUint32(PR_INT32_MAX), OV_ERROR_BT_BAD_DATA);
      // The directory starts as the torrent's name and grows with the path. With the name "album"
      // and the path "cd1", "a.ogg", the entry ends up with the directory "album/cd1" and the name
      // "a.ogg". The reference stays valid because nothing is added to aFiles while the components
      // are read.
      File& entry = aFiles.emplace_back(File{length, name, EmptyCString()});
      for (PRUint32 c = 0; c < components; ++c) {
        PRUint32 type = 0;
        rv = path->GetValueType(PRInt32(c), &type);
        // The type is tested before the read so that a number or a list in the path is refused.
        NS_ENSURE_TRUE(NS_SUCCEEDED(rv) && type == ovIBencodedDictionary::TYPE_STRING, OV_ERROR_BT_BAD_DATA);
        nsCString component;
        rv = path->GetString(PRInt32(c), component);
        NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
        rv = ovBTMetainfoCheck::CheckComponent(component);
        NS_ENSURE_SUCCESS(rv, rv);
        // The last component names the file; those before it, below the
        // torrent's name, its directory.
        if (c + 1 < components) {
          entry.mDirectory.Append('/');
          entry.mDirectory.Append(component);
        } else {
          entry.mName = component;
        }
      }
    }
  }

  PRUint32 type = 0;
  rv = info->GetValueType(NS_LITERAL_CSTRING("pieces"), &type);
  NS_ENSURE_TRUE(NS_SUCCEEDED(rv) && type == ovIBencodedDictionary::TYPE_STRING, OV_ERROR_BT_BAD_DATA);
  nsCOMPtr<nsIStorageStream> storage;
  rv = info->GetBinary(NS_LITERAL_CSTRING("pieces"), getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, OV_ERROR_BT_BAD_DATA);
  PRUint32 piecesLength = 0;
  rv = storage->GetLength(&piecesLength);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = check.Finish(piecesLength);
  NS_ENSURE_SUCCESS(rv, rv);

  nsRefPtr<ovBTBinaryData> pieces = new (std::nothrow) ovBTBinaryData();
  NS_ENSURE_TRUE(pieces, NS_ERROR_OUT_OF_MEMORY);
  rv = pieces->InitWithStorageStream(storage);
  NS_ENSURE_SUCCESS(rv, rv);
  *aPieces = pieces.forget().take();
  return NS_OK;
}

// Copies the fields from the loaded dictionaries into members. mParsed is set last, so after a
// failure the next getter tries again.
nsresult ovTorrentFile::Parse() {
  NS_ENSURE_TRUE(mDictionary, NS_ERROR_NOT_INITIALIZED);
  // The tracker URL is first read here and not in Init, so a file can load and still have its
  // getters fail for want of it.
  nsresult rv = mDictionary->GetString(NS_LITERAL_CSTRING("announce"), mTrackerURL);
  NS_ENSURE_SUCCESS(rv, rv);
  mOvelandiTracker = false;
  PRInt64 scratch = 0;
  // Being readable as an integer is what counts; the value itself is not used.
  if (NS_SUCCEEDED(mDictionary->GetInt64(NS_LITERAL_CSTRING("ovelandi"), &scratch))) mOvelandiTracker = true;
  rv = mInfo->GetString(NS_LITERAL_CSTRING("name"), mName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mInfo->GetUint32(NS_LITERAL_CSTRING("piece length"), &mPieceLength);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mLoadedPieces, NS_ERROR_NOT_INITIALIZED);
  mPieces = mLoadedPieces;
  nsCOMPtr<ovIBTBinaryData> tmpInfoHash;
  rv = ovBTBinaryData::Create(mDigest, OV_BT_HASH_LEN, getter_AddRefs(tmpInfoHash));
  NS_ENSURE_SUCCESS(rv, rv);
  mInfoHash = tmpInfoHash;
  // A size of -1 or a count of 0 means that no walk has been completed yet. Without a callback the
  // walk only adds up the lengths.
  if (mTotalSize == -1 || mTotalFiles == 0) EnumerateFiles(nullptr);
  mParsed = true;
  return NS_OK;
}

nsresult ovTorrentFile::EnsureParsed() {
  if (mParsed) return NS_OK;
  return Parse();
}

// Hands out the files in list order with their offsets in the torrent's joined byte space: lengths
// of 100, 50 and 30 get offsets 0, 100 and 150, for a total of 180. A callback's failure stops the
// walk and is returned, and the totals are then left as they were. It needs Init but not Parse,
// which itself calls it.
NS_IMETHODIMP ovTorrentFile::EnumerateFiles(ovITorrentFileCallback* aCallback) {
  NS_ENSURE_TRUE(mDictionary, NS_ERROR_NOT_INITIALIZED);
  // Init checked the list: at least one file, every length and path valid.
  const PRUint32 count = PRUint32(mFiles.size());
  PRInt64 offset = 0;
  for (PRUint32 i = 0; i < count; ++i) {
    const File& file = mFiles[i];
    if (aCallback) {
      nsresult rv = aCallback->OnFile(i, count, offset, file.mLength, file.mDirectory, file.mName);
      if (NS_FAILED(rv)) return rv;
    }
    offset += file.mLength;
  }
  mTotalFiles = count;
  mTotalSize = offset;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentFile::GetName(nsACString& aName) {
  nsresult rv = EnsureParsed();
  NS_ENSURE_SUCCESS(rv, rv);
  aName = mName;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentFile::GetTrackerURL(nsACString& aTrackerURL) {
  nsresult rv = EnsureParsed();
  NS_ENSURE_SUCCESS(rv, rv);
  aTrackerURL = mTrackerURL;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentFile::GetTotalSize(PRInt64* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  nsresult rv = EnsureParsed();
  NS_ENSURE_SUCCESS(rv, rv);
  *_retval = mTotalSize;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentFile::GetTotalFiles(PRUint32* aTotalFiles) {
  NS_ENSURE_TRUE(aTotalFiles, NS_ERROR_INVALID_ARG);
  nsresult rv = EnsureParsed();
  NS_ENSURE_SUCCESS(rv, rv);
  *aTotalFiles = mTotalFiles;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentFile::GetPieceLength(PRUint32* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  nsresult rv = EnsureParsed();
  NS_ENSURE_SUCCESS(rv, rv);
  *_retval = mPieceLength;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentFile::GetInfoHash(ovIBTBinaryData** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  nsresult rv = EnsureParsed();
  NS_ENSURE_SUCCESS(rv, rv);
  return mInfoHash.CopyTo(_retval);
}

NS_IMETHODIMP ovTorrentFile::GetPieces(ovIBTBinaryData** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  nsresult rv = EnsureParsed();
  NS_ENSURE_SUCCESS(rv, rv);
  return mPieces.CopyTo(_retval);
}

NS_IMETHODIMP ovTorrentFile::GetOvelandiTracker(PRBool* aOvelandiTracker) {
  NS_ENSURE_TRUE(aOvelandiTracker, NS_ERROR_INVALID_ARG);
  nsresult rv = EnsureParsed();
  NS_ENSURE_SUCCESS(rv, rv);
  *aOvelandiTracker = mOvelandiTracker;
  return NS_OK;
}

// Cuts one hash out of the joined piece table: index 3 is the 20 bytes from offset 60.
NS_IMETHODIMP ovTorrentFile::GetPieceHash(PRUint32 aIndex, ovIBTBinaryData** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIBTBinaryData> pieces;
  nsresult rv = GetPieces(getter_AddRefs(pieces));
  NS_ENSURE_SUCCESS(rv, rv);
  // In 64 bits: 20 × a large index must not wrap onto another piece.
  PRUint64 start = PRUint64(aIndex) * OV_BT_HASH_LEN;
  // Index 214748365 gives 4294967300, which cut to 32 bits would be 4, inside the first hash.
  if (start > PR_UINT32_MAX) return NS_ERROR_NOT_AVAILABLE;
  return pieces->GetSubData(PRUint32(start), OV_BT_HASH_LEN, _retval);
}
