/*
 * Edits a ZIP archive in a working file that Close renames over the original. Open loads the
 * central directory into mEntries, with mEntryIndex mapping names to positions; mCentralOffset
 * marks the end of the entries, where the next one or the directory goes. The first change copies
 * the old entries over. Additions run through an ovZipDataStream, deletions move later entries
 * down, and the queue does both asynchronously, with OnStopRequest resuming ProcessItems. mBusy
 * bars other changes while an entry or a move is in progress.
 */
#include "ovZipWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "nsIBufferedOutputStream.h"
#include "nsIFileInputStream.h"
#include "nsIFileOutputStream.h"
#include "nsIInputStreamPump.h"
#include "nsISeekableStream.h"
#include "nsISimpleStreamListener.h"
#include "nsAtomicFile.h"
#include "nsILocalFile.h"
#include "ovZipDataStream.h"

#define OV_LOG_MODULE "zipwriter"

namespace {

constexpr PRUint32 kArchiveBufferSize = 2048;
constexpr PRUint32 kCopyBufferSize = 4096;
// The plain ZIP records set these limits: 32-bit sizes and offsets, a 16-bit entry count and
// 16-bit lengths for names and comments.
constexpr PRUint64 kMaxArchiveSize = 0xFFFFFFFFu;
constexpr size_t kMaxEntries = 0xFFFF;
constexpr size_t kMaxFieldLength = 0xFFFF;
// The end record with the largest comment it can carry.
constexpr PRUint32 kMaxTail = ovZipHeader::kEndFixedSize + 0xFFFF;

nsresult Seek(nsISupports* aStream, PRInt64 aOffset) {
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(aStream);
  if (!seekable) return NS_ERROR_FAILURE;
  return seekable->Seek(nsISeekableStream::NS_SEEK_SET, aOffset);
}

nsresult ErrnoResult(int aErrno) {
  switch (aErrno) {
    case ENOENT:
      return NS_ERROR_FILE_NOT_FOUND;
    case ENOSPC:
      return NS_ERROR_FILE_NO_DEVICE_SPACE;
    case EACCES:
    case EPERM:
    case EROFS:
      return NS_ERROR_FILE_ACCESS_DENIED;
    default:
      return NS_ERROR_FAILURE;
  }
}

// Writes at an explicit position, so the descriptor's own offset plays no part. Short writes
// continue with the rest and interrupted ones are repeated.
bool WriteAll(int aFd, const char* aData, size_t aLength, off_t aAt) {
  while (aLength > 0) {
    ssize_t n = pwrite(aFd, aData, aLength, aAt);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    aData += n;
    aLength -= size_t(n);
    aAt += n;
  }
  return true;
}

// Copies the first aLength bytes of aFrom to aTo, leaving the holes of a
// sparse file holes.
nsresult CopyPrefix(const std::string& aFrom, const std::string& aTo, PRUint64 aLength) {
  int in = open(aFrom.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ErrnoResult(errno);
  // Opened without O_CREAT or O_TRUNC: the working file already exists, and mStream has it open as
  // well.
  int out = open(aTo.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) {
    // Saved first because close may change errno.
    int err = errno;
    close(in);
    return ErrnoResult(err);
  }
  nsresult rv = NS_OK;
  char buf[kCopyBufferSize * 16];
  off_t at = 0;
  const off_t end = off_t(aLength);
  while (NS_SUCCEEDED(rv) && at < end) {
    // Each round finds the next run of data and copies just that. In a 10 MiB prefix with data in
    // its first 4 KiB, one run is copied, the next search finds nothing before the end, and
    // ftruncate gives the file its full length.
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) data = at;                // no hole support: copy it all
    if (data >= end) break;
    off_t hole = lseek(in, data, SEEK_HOLE);
    // Without hole support the rest of the prefix counts as a single run; a run reaching past the
    // prefix is cut at its end.
    if (hole < 0 || hole > end) hole = end;
    for (at = data; at < hole;) {
      ssize_t n = pread(in, buf, size_t(std::min<off_t>(hole - at, off_t(sizeof buf))), at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The archive is shorter than its directory says.
        rv = n < 0 ? ErrnoResult(errno) : NS_ERROR_FILE_CORRUPTED;
        break;
      }
      if (!WriteAll(out, buf, size_t(n), at)) {
        rv = ErrnoResult(errno);
        break;
      }
      at += n;
    }
  }
  // Skipped holes were never written, so the length has to be set explicitly when the prefix ends
  // in one.
  if (NS_SUCCEEDED(rv) && ftruncate(out, end) != 0) rv = ErrnoResult(errno);
  close(in);
  // Some write errors show up only at close, so its result counts too.
  if (close(out) != 0 && NS_SUCCEEDED(rv)) rv = ErrnoResult(errno);
  return rv;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovZipWriter, ovIZipWriter, nsIRequestObserver)

ovZipWriter::ovZipWriter() { mEntryIndex.reserve(16); }

ovZipWriter::~ovZipWriter() {
  // A writer released while open and idle is closed normally, so its changes are still published.
  if (mStream && !mBusy) Close();
  // Gone while an entry was being written: the archive stays as it was.
  if (mStream) Cleanup(false);
}

NS_IMETHODIMP ovZipWriter::GetComment(nsACString& aComment) {
  NS_ENSURE_TRUE(mStream, NS_ERROR_NOT_INITIALIZED);
  aComment.Assign(mComment.data(), PRUint32(mComment.size()));
  return NS_OK;
}

NS_IMETHODIMP ovZipWriter::SetComment(const nsACString& aComment) {
  NS_ENSURE_TRUE(mStream, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aComment.Length() <= kMaxFieldLength, NS_ERROR_INVALID_ARG);
  // The sum is the size the finished archive would have: entries, directory, the 22-byte end
  // record and the new comment.
  NS_ENSURE_TRUE(mCentralOffset + mCentralSize + ovZipHeader::kEndFixedSize + aComment.Length() <= kMaxArchiveSize,
                 NS_ERROR_FILE_TOO_BIG);
  mComment.assign(aComment.BeginReading(), aComment.Length());
  // A new comment alone is reason enough to write the directory and end record again.
  mCentralDirty = true;
  return NS_OK;
}

NS_IMETHODIMP ovZipWriter::GetBusy(PRBool* aBusy) {
  NS_ENSURE_ARG_POINTER(aBusy);
  *aBusy = mBusy;
  return NS_OK;
}

NS_IMETHODIMP ovZipWriter::Open(nsIFile* aFile, PRInt32 aIoFlags) {
  NS_ENSURE_TRUE(!mStream, NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE(aFile, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(!(aIoFlags & PR_RDONLY), NS_ERROR_FAILURE);
  PRBool exists = PR_FALSE;
  nsresult rv = aFile->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  mEntries.clear();
  mEntryIndex.clear();
  mCentralSize = 0;
  // An existing archive is read only when neither PR_TRUNCATE nor PR_WRONLY is given; with either
  // of them the writer starts from an empty archive.
  if (exists && !(aIoFlags & (PR_TRUNCATE | PR_WRONLY))) {
    rv = ReadFile(aFile);
    if (NS_FAILED(rv)) return rv;
    mCentralDirty = false;
  } else if (!exists && !(aIoFlags & PR_CREATE_FILE)) {
    return NS_ERROR_FILE_NOT_FOUND;
  } else {
    mCentralOffset = 0;
    // Dirty from the start, so closing without adding anything still writes an archive: a lone end
    // record.
    mCentralDirty = true;
    mComment.clear();
  }
  mBusy = false;
  // Every change goes to a new file beside the archive, which Close renames
  // over it; the archive itself is only read.
  nsCString path;
  rv = aFile->GetNativePath(path);
  std::string archive(path.get(), path.Length());
  // A link keeps pointing at the archive: the new file replaces its target.
  if (exists) {
    char* real = realpath(archive.c_str(), nullptr);
    if (real) archive = real;
    free(real);
  }
  struct stat info {};
  int mode = exists && stat(archive.c_str(), &info) == 0 ? int(info.st_mode & 07777) : 0664;
  std::string work;
  int fd = -1;
  // The working file is in the archive's directory, so the final rename stays within one file
  // system.
  if (NS_SUCCEEDED(rv)) rv = NS_CreateTempFileBeside(archive, mode, work, fd);
  if (NS_SUCCEEDED(rv)) {
    // The archive's own mode, not narrowed by the umask.
    if (exists) fchmod(fd, mode_t(mode));
    // The descriptor served to create the file and set its mode; the output stream opens the path
    // on its own.
    close(fd);
  }
  nsCOMPtr<nsILocalFile> workFile;
  nsCOMPtr<nsIOutputStream> fileStream;
  if (NS_SUCCEEDED(rv)) rv = NS_NewNativeLocalFile(nsCString(work.c_str()), PR_TRUE, getter_AddRefs(workFile));
  if (NS_SUCCEEDED(rv))
    rv = NS_NewLocalFileOutputStream(getter_AddRefs(fileStream), workFile, PR_WRONLY, -1, 0);
  if (NS_SUCCEEDED(rv)) rv = NS_NewBufferedOutputStream(getter_AddRefs(mStream), fileStream, kArchiveBufferSize);
  // Undoes a half-finished Open: without mStream the writer counts as closed and Open can be
  // called again.
  if (NS_FAILED(rv)) {
    if (fileStream) fileStream->Close();
    if (!work.empty()) unlink(work.c_str());
    mStream = nullptr;
    mEntries.clear();
    mEntryIndex.clear();
    return rv;
  }
  mFile = aFile;
  mPath = archive;
  mWorkFile = workFile;
  mWorkPath = work;
  // A new archive has nothing to carry over.
  mCopied = mCentralOffset == 0;
  // Places the stream where the first new entry will go, although the working file is still empty;
  // EnsureCopied later fills in the bytes before that point.
  if (mCentralOffset != 0) {
    rv = SeekArchive(mCentralOffset);
    if (NS_FAILED(rv)) {
      Cleanup(false);
      return rv;
    }
  }
  return NS_OK;
}

// Finds the end record, then reads the directory it points to and rejects inconsistent archives.
// Entries are collected while checking, so a failure has to clear them again; mCentralOffset and
// mComment are set once all checks have passed.
nsresult ovZipWriter::ReadFile(nsIFile* aFile) {
  PRInt64 size = 0;
  nsresult rv = aFile->GetFileSize(&size);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> input;
  rv = NS_NewLocalFileInputStream(getter_AddRefs(input), aFile);
  NS_ENSURE_SUCCESS(rv, rv);
  auto fail = [&](nsresult aRv) {
    input->Close();
    mEntries.clear();
    mEntryIndex.clear();
    mCentralSize = 0;
    return aRv;
  };
  // The end record lies behind a comment of at most 65535 bytes.
  PRUint32 tailLength = PRUint32(std::min<PRInt64>(size, kMaxTail));
  if (tailLength < ovZipHeader::kEndFixedSize) return fail(NS_ERROR_FILE_CORRUPTED);
  std::string tail(tailLength, '\0');
  rv = Seek(input, size - tailLength);
  if (NS_SUCCEEDED(rv)) rv = OV_ZipReadExact(input, tail.data(), tailLength);
  if (NS_FAILED(rv)) return fail(rv);
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  // Searches backwards from the last place where a whole end record fits, so the match nearest the
  // end wins. A 127-byte file with a 5-byte comment starts at 105 and finds the record at 100.
  PRInt64 pos = PRInt64(tailLength) - ovZipHeader::kEndFixedSize;
  while (pos >= 0 && OV_ZipGet32(t + pos) != ovZipHeader::kEndSignature) --pos;
  if (pos < 0) return fail(NS_ERROR_FILE_CORRUPTED);
  PRInt64 endOffset = size - tailLength + pos;
  // Within the end record, the total entry count is at offset 10, the directory's offset at 16 and
  // the comment length at 20.
  PRUint16 count = OV_ZipGet16(t + pos + 10);
  PRUint32 centralOffset = OV_ZipGet32(t + pos + 16);
  PRUint16 commentLength = OV_ZipGet16(t + pos + 20);
  if (pos + ovZipHeader::kEndFixedSize + commentLength > tailLength) return fail(NS_ERROR_FILE_CORRUPTED);
  // The central directory must lie between the entries and the end record.
  if (PRInt64(centralOffset) > endOffset) return fail(NS_ERROR_FILE_CORRUPTED);
  rv = Seek(input, centralOffset);
  if (NS_FAILED(rv)) return fail(rv);
  PRUint64 at = centralOffset;
  std::vector<PRUint32> offsets;
  offsets.reserve(count);
  for (PRUint32 k = 0; k < count; ++k) {
    nsRefPtr<ovZipHeader> header = new (std::nothrow) ovZipHeader();
    if (!header) return fail(NS_ERROR_OUT_OF_MEMORY);
    rv = header->ReadCentral(input);
    // OV_ZipReadExact reports a premature end as NS_ERROR_FAILURE, which at this point means a
    // truncated directory.
    if (NS_FAILED(rv)) return fail(rv == NS_ERROR_FAILURE ? NS_ERROR_FILE_CORRUPTED : rv);
    at += header->CentralSize();
    // A record may not run into the end record, and an entry has to start before the directory;
    // ExtentEnd and the deletions rely on the latter.
    if (PRInt64(at) > endOffset || header->mOffset >= centralOffset) return fail(NS_ERROR_FILE_CORRUPTED);
    // A name listed twice: a deletion would take one copy and leave the
    // other.
    if (mEntryIndex.count(header->mName)) return fail(NS_ERROR_FILE_CORRUPTED);
    offsets.push_back(header->mOffset);
    AddEntry(header);
  }
  // Entries that share a start overlap: nothing could be deleted safely.
  std::sort(offsets.begin(), offsets.end());
  if (std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end()) return fail(NS_ERROR_FILE_CORRUPTED);
  mCentralOffset = centralOffset;
  mComment.assign(tail, size_t(pos) + ovZipHeader::kEndFixedSize, commentLength);
  return input->Close();
}

nsresult ovZipWriter::SeekArchive(PRInt64 aOffset) { return Seek(mStream, aOffset); }

// Together with RemoveEntry this keeps three things in step: the list, each name's position in it,
// and mCentralSize as the sum of the directory records.
void ovZipWriter::AddEntry(ovZipHeader* aHeader) {
  mEntryIndex[aHeader->mName] = mEntries.size();
  mEntries.push_back(aHeader);
  mCentralSize += aHeader->CentralSize();
}

// Entries behind the removed one move up a place, so their index values are rewritten: taking 1
// out of four entries turns 2 and 3 into 1 and 2. The size and name are used before the entry
// leaves the list.
void ovZipWriter::RemoveEntry(size_t aIndex) {
  mCentralSize -= mEntries[aIndex]->CentralSize();
  mEntryIndex.erase(mEntries[aIndex]->mName);
  mEntries.erase(mEntries.begin() + PRInt64(aIndex));
  for (size_t k = aIndex; k < mEntries.size(); ++k) mEntryIndex[mEntries[k]->mName] = k;
  mCentralDirty = true;
}

// An entry's extent runs from its local header to the next entry's start, or to mCentralOffset for
// the last. Measuring this way covers whatever an existing archive keeps between them, such as a
// local extra field that the directory does not describe. With starts 0, 100 and 250 and
// mCentralOffset 400, the extents end at 100, 250 and 400.
PRUint32 ovZipWriter::ExtentEnd(size_t aIndex) const {
  // Entries need not stand in offset order: the next start above this one.
  PRUint32 start = mEntries[aIndex]->mOffset;
  PRUint32 end = mCentralOffset;
  for (const nsRefPtr<ovZipHeader>& e : mEntries)
    if (e->mOffset > start && e->mOffset < end) end = e->mOffset;
  return end;
}

// Adjusts the bookkeeping for a closed gap. Deleting the entry at 100 from starts 0, 100 and 250
// with mCentralOffset 400 gives a shift of 150: 250 becomes 100 and 400 becomes 250. The shift is
// computed before any offset changes, since ExtentEnd depends on them.
void ovZipWriter::ShiftAfter(size_t aIndex) {
  PRUint32 start = mEntries[aIndex]->mOffset;
  PRUint32 shift = ExtentEnd(aIndex) - start;
  mCentralOffset -= shift;
  for (nsRefPtr<ovZipHeader>& e : mEntries)
    if (e->mOffset > start) e->mOffset -= shift;
  RemoveEntry(aIndex);
}

// Checks that one more entry still leaves an archive that fits. aEntryBytes covers the local
// header and data; the new directory record, the existing directory, the end record and the
// comment are added here. In an empty archive "a.txt" with 10 stored bytes needs 45 + 51 + 22 =
// 118 bytes.
nsresult ovZipWriter::CheckRoom(PRUint64 aEntryBytes, size_t aNameLength) const {
  NS_ENSURE_TRUE(mEntries.size() < kMaxEntries, NS_ERROR_FILE_TOO_BIG);
  PRUint64 total = PRUint64(mCentralOffset) + aEntryBytes + mCentralSize + ovZipHeader::kCentralFixedSize +
                   aNameLength + ovZipHeader::kEndFixedSize + mComment.size();
  NS_ENSURE_TRUE(total <= kMaxArchiveSize, NS_ERROR_FILE_TOO_BIG);
  return NS_OK;
}

// For the entry being written, which is not yet in mEntries and so not yet part of mCentralSize.
// aDataBytes is the compressed total including the block about to be written.
nsresult ovZipWriter::CheckEntryRoom(const ovZipHeader* aHeader, PRUint64 aDataBytes) const {
  return CheckRoom(aHeader->LocalSize() + aDataBytes, aHeader->mName.size());
}

// Ends the session after a failure. With aKeepComplete and something changed, the directory is
// written at mCentralOffset, over the remains of an unfinished entry, and the result is published;
// otherwise the working file is deleted. Errors in here are not returned: callers report the
// failure that brought them here.
void ovZipWriter::Cleanup(bool aKeepComplete) {
  if (mStream) {
    // The abort code merely skips the writing steps and leads to the unlink below.
    nsresult rv = aKeepComplete && mCentralDirty ? NS_OK : NS_ERROR_ABORT;
    if (NS_SUCCEEDED(rv)) rv = EnsureCopied();
    if (NS_SUCCEEDED(rv)) rv = SeekArchive(mCentralOffset);
    if (NS_SUCCEEDED(rv)) rv = WriteCentralDirectory();
    nsresult closed = mStream->Close();
    mStream = nullptr;
    if (NS_SUCCEEDED(rv)) rv = closed;
    if (NS_SUCCEEDED(rv)) rv = Publish();
    if (NS_FAILED(rv)) unlink(mWorkPath.c_str());
  }
  Forget();
}

void ovZipWriter::Forget() {
  mEntries.clear();
  mEntryIndex.clear();
  mCentralSize = 0;
  mFile = nullptr;
  mWorkFile = nullptr;
  mPath.clear();
  mWorkPath.clear();
}

// Copying waits until the first change, so opening and closing an archive unchanged copies
// nothing. It has to run before mCentralOffset moves, since that is the length of the prefix taken
// from the old archive.
nsresult ovZipWriter::EnsureCopied() {
  if (mCopied) return NS_OK;
  // Nothing is written through mStream before this, which stands at
  // mCentralOffset of the still empty new file.
  nsresult rv = CopyPrefix(mPath, mWorkPath, mCentralOffset);
  NS_ENSURE_SUCCESS(rv, rv);
  mCopied = true;
  return NS_OK;
}

nsresult ovZipWriter::Publish() {
  // The new archive is on the disk before it takes the old one's name, and
  // the name is on the disk before Close reports success.
  nsresult rv = NS_SyncFile(mWorkPath);
  NS_ENSURE_SUCCESS(rv, rv);
  // The rename replaces the archive in one step: whoever opens the path gets either the old file
  // or the complete new one.
  if (rename(mWorkPath.c_str(), mPath.c_str()) != 0) return ErrnoResult(errno);
  return NS_SyncParentDirectory(mPath);
}

// Called by the data stream when it drops its entry. It closes the whole writer, so later changes
// return NS_ERROR_NOT_INITIALIZED until Open is called again.
void ovZipWriter::EntryFailed() { Cleanup(true); }

// Expects mStream to stand at mCentralOffset, which is also the directory offset recorded in the
// end record.
nsresult ovZipWriter::WriteCentralDirectory() {
  std::string buf;
  PRUint32 size = 0;
  for (const nsRefPtr<ovZipHeader>& e : mEntries) {
    size += e->CentralSize();
    e->AppendCentral(buf);
    // A large directory goes out in pieces of about 64 KiB instead of being built whole in memory.
    if (buf.size() >= 65536) {
      nsresult rv = OV_ZipWriteExact(mStream, buf.data(), PRUint32(buf.size()));
      NS_ENSURE_SUCCESS(rv, rv);
      buf.clear();
    }
  }
  OV_ZipPut32(buf, ovZipHeader::kEndSignature);
  OV_ZipPut16(buf, 0);
  OV_ZipPut16(buf, 0);
  // The count appears twice, for this disk and for the whole archive; they agree because the
  // archive has a single disk, number 0.
  OV_ZipPut16(buf, PRUint16(mEntries.size()));
  OV_ZipPut16(buf, PRUint16(mEntries.size()));
  OV_ZipPut32(buf, size);
  OV_ZipPut32(buf, mCentralOffset);
  OV_ZipPut16(buf, PRUint16(mComment.size()));
  buf += mComment;
  nsresult rv = OV_ZipWriteExact(mStream, buf.data(), PRUint32(buf.size()));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(mStream);
  NS_ENSURE_TRUE(seekable, NS_ERROR_FAILURE);
  // After a deletion or a dropped entry the file can be longer than what was just written; old
  // bytes behind the end record would remain without this.
  return seekable->SetEOF();
}

NS_IMETHODIMP ovZipWriter::FindEntry(const nsACString& aName, nsIZipEntry** aEntry) {
  NS_ENSURE_ARG_POINTER(aEntry);
  *aEntry = nullptr;
  auto it = mEntryIndex.find(std::string(aName.BeginReading(), aName.Length()));
  // An unknown name is not an error: the result is NS_OK with a null entry.
  if (it != mEntryIndex.end()) NS_ADDREF(*aEntry = mEntries[it->second]);
  return NS_OK;
}

NS_IMETHODIMP ovZipWriter::ContainsEntry(const nsACString& aName, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mEntryIndex.count(std::string(aName.BeginReading(), aName.Length())) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovZipWriter::AddDirectoryEntry(const nsACString& aName, PRTime aModTime, nsIZipEntry** aEntry) {
  NS_ENSURE_TRUE(aEntry, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(mStream, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(!mBusy, NS_ERROR_IN_PROGRESS);
  std::string name(aName.BeginReading(), aName.Length());
  // The trailing slash is what marks a directory in a ZIP archive: "docs" is stored and looked up
  // as "docs/".
  if (name.empty() || name.back() != '/') name += '/';
  NS_ENSURE_TRUE(name.size() <= kMaxFieldLength, NS_ERROR_INVALID_ARG);
  if (mEntryIndex.count(name)) return NS_ERROR_FILE_ALREADY_EXISTS;
  nsresult rv = CheckRoom(ovZipHeader::kLocalFixedSize + name.size(), name.size());
  if (NS_FAILED(rv)) return rv;
  nsRefPtr<ovZipHeader> header = new (std::nothrow) ovZipHeader();
  NS_ENSURE_TRUE(header, NS_ERROR_OUT_OF_MEMORY);
  header->Init(name, aModTime, 0x10, mCentralOffset);
  // If copying the old entries fails there is nothing complete to keep, hence Cleanup(false); a
  // failed header write below still leaves the earlier entries intact, hence Cleanup(true).
  rv = EnsureCopied();
  if (NS_FAILED(rv)) {
    Cleanup(false);
    return rv;
  }
  std::string local;
  header->AppendLocal(local);
  // A directory has no data, so this header, with zero sizes and CRC, is final and is not
  // rewritten later. The offset advances and the entry is listed only after the write succeeded.
  rv = OV_ZipWriteExact(mStream, local.data(), PRUint32(local.size()));
  if (NS_FAILED(rv)) {
    Cleanup(true);
    return rv;
  }
  mCentralDirty = true;
  mCentralOffset += header->LocalSize();
  AddEntry(header);
  NS_ADDREF(*aEntry = header);
  return NS_OK;
}

// Common start of file additions: checks the request, writes a provisional local header and hands
// back the stream for the data. From success until EntryCompleted the writer is busy.
nsresult ovZipWriter::StartEntry(const std::string& aName, PRTime aModTime, PRInt32 aCompression,
                                 nsRefPtr<ovZipDataStream>& aStream) {
  NS_ENSURE_TRUE(mStream, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(!mBusy, NS_ERROR_IN_PROGRESS);
  if (mEntryIndex.count(aName)) return NS_ERROR_FILE_ALREADY_EXISTS;
  // Everything is checked before the first byte is written.
  NS_ENSURE_TRUE(aName.size() <= kMaxFieldLength, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aCompression <= 9, NS_ERROR_INVALID_ARG);
  nsresult rv = CheckRoom(ovZipHeader::kLocalFixedSize + aName.size(), aName.size());
  if (NS_FAILED(rv)) return rv;
  nsRefPtr<ovZipHeader> header = new (std::nothrow) ovZipHeader();
  nsRefPtr<ovZipDataStream> stream = new (std::nothrow) ovZipDataStream();
  NS_ENSURE_TRUE(header && stream, NS_ERROR_OUT_OF_MEMORY);
  rv = EnsureCopied();
  if (NS_FAILED(rv)) {
    Cleanup(false);
    return rv;
  }
  header->Init(aName, aModTime, 0, mCentralOffset);
  // Sets the method and initial CRC in the header, so it comes before the header is turned into
  // bytes.
  rv = stream->Init(this, mStream, header, aCompression);
  NS_ENSURE_SUCCESS(rv, rv);
  mBusy = true;
  std::string local;
  header->AppendLocal(local);
  rv = OV_ZipWriteExact(mStream, local.data(), PRUint32(local.size()));
  if (NS_FAILED(rv)) {
    // Abort leads through EntryFailed to Cleanup, which closes the writer but keeps the entries
    // completed earlier.
    stream->Abort();
    return rv;
  }
  aStream = stream;
  return NS_OK;
}

NS_IMETHODIMP ovZipWriter::OpenEntryStream(const nsACString& aName, PRTime aModTime, PRInt32 aCompression,
                                           nsIOutputStream** aStream) {
  NS_ENSURE_TRUE(aStream, NS_ERROR_NULL_POINTER);
  nsRefPtr<ovZipDataStream> stream;
  nsresult rv = StartEntry(std::string(aName.BeginReading(), aName.Length()), aModTime, aCompression, stream);
  if (NS_FAILED(rv)) return rv;
  NS_ADDREF(*aStream = stream);
  return NS_OK;
}

// Called from the data stream's Close, when CRC and sizes are final. It goes back to the entry's
// start, overwrites the provisional header with one of equal length, and returns to the end for
// the next entry.
nsresult ovZipWriter::EntryCompleted(ovZipHeader* aHeader) {
  nsresult rv = mStream->Flush();
  // The flush puts the buffered entry data into the file before the stream moves back.
  if (NS_SUCCEEDED(rv)) rv = SeekArchive(aHeader->mOffset);
  if (NS_SUCCEEDED(rv)) {
    std::string local;
    aHeader->AppendLocal(local);
    rv = OV_ZipWriteExact(mStream, local.data(), PRUint32(local.size()));
  }
  if (NS_FAILED(rv)) {
    Cleanup(true);
    return rv;
  }
  mCentralDirty = true;
  // Advanced only once the header is right, so a failure above loses this entry while one below
  // keeps it. "a.txt" with 10 stored bytes at offset 0 moves mCentralOffset to 35 + 10 = 45.
  mCentralOffset += aHeader->LocalSize() + aHeader->mCompressedSize;
  AddEntry(aHeader);
  rv = mStream->Flush();
  if (NS_SUCCEEDED(rv)) rv = SeekArchive(mCentralOffset);
  if (NS_FAILED(rv)) {
    Cleanup(true);
    return rv;
  }
  mBusy = false;
  return NS_OK;
}

NS_IMETHODIMP ovZipWriter::AddFileEntry(const nsACString& aName, nsIFile* aFile, PRInt32 aCompression,
                                        nsIZipEntry** aEntry) {
  NS_ENSURE_TRUE(aEntry && aFile, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(mStream, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(!mBusy, NS_ERROR_IN_PROGRESS);
  std::string name(aName.BeginReading(), aName.Length());
  if (mEntryIndex.count(name)) return NS_ERROR_FILE_ALREADY_EXISTS;
  PRBool exists = PR_FALSE;
  nsresult rv = aFile->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) return NS_ERROR_FILE_NOT_FOUND;
  PRInt64 modified = 0;
  rv = aFile->GetLastModifiedTime(&modified);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool directory = PR_FALSE;
  rv = aFile->IsDirectory(&directory);
  NS_ENSURE_SUCCESS(rv, rv);
  // File times are in milliseconds and PRTime in microseconds, hence the factor 1000.
  if (directory) return AddDirectoryEntry(aName, modified * 1000, aEntry);
  PRInt64 size = 0;
  rv = aFile->GetFileSize(&size);
  NS_ENSURE_SUCCESS(rv, rv);
  // The most the entry can take, so that a file that cannot fit is refused
  // before anything is written.
  PRUint64 bound = aCompression > 0 ? compressBound(uLong(std::min<PRInt64>(size, kMaxArchiveSize))) : PRUint64(size);
  NS_ENSURE_TRUE(PRUint64(size) <= kMaxArchiveSize, NS_ERROR_FILE_TOO_BIG);
  NS_ENSURE_TRUE(name.size() <= kMaxFieldLength, NS_ERROR_INVALID_ARG);
  // This estimate precedes any change; the data stream checks again while writing, because the
  // file may have grown since its size was taken.
  rv = CheckRoom(ovZipHeader::kLocalFixedSize + name.size() + bound, name.size());
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIInputStream> input;
  rv = NS_NewLocalFileInputStream(getter_AddRefs(input), aFile);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovZipDataStream> stream;
  rv = StartEntry(name, modified * 1000, aCompression, stream);
  if (NS_FAILED(rv)) {
    input->Close();
    return rv;
  }
  char buf[kCopyBufferSize];
  for (;;) {
    PRUint32 read = 0;
    rv = input->Read(buf, sizeof buf, &read);
    if (NS_SUCCEEDED(rv) && read == 0) break;
    if (NS_SUCCEEDED(rv)) rv = OV_ZipWriteExact(stream, buf, read);
    if (NS_FAILED(rv)) {
      input->Close();
      // After a failed read this is what drops the entry; after a failed write the data stream has
      // usually done so itself, and Abort finds it closed.
      stream->Abort();
      return rv;
    }
  }
  input->Close();
  rv = stream->Close();
  if (NS_FAILED(rv)) return rv;
  // Closing the stream has listed the entry through EntryCompleted, so it can now be looked up.
  return FindEntry(aName, aEntry);
}

// For the entry whose extent reaches mCentralOffset: nothing has to move. Its bytes stay in the
// working file until the next entry or the directory overwrites them and SetEOF cuts the rest.
nsresult ovZipWriter::DeleteLast(size_t aIndex) {
  mCentralOffset = mEntries[aIndex]->mOffset;
  nsresult rv = SeekArchive(mCentralOffset);
  if (NS_FAILED(rv)) {
    Cleanup(false);
    return rv;
  }
  RemoveEntry(aIndex);
  return NS_OK;
}

// Closes the gap by copying everything behind the entry down to its start, reading through a
// second handle on the working file. With the entry at 100, the next at 250 and mCentralOffset
// 400, bytes 250 to 399 go to 100 to 249. Writing stays behind reading, so no unread byte is
// overwritten, and mStream ends at 250, the new mCentralOffset.
nsresult ovZipWriter::MoveDown(size_t aIndex) {
  PRUint32 to = mEntries[aIndex]->mOffset;
  PRUint32 from = ExtentEnd(aIndex);
  nsresult rv = SeekArchive(to);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> input;
  rv = NS_NewLocalFileInputStream(getter_AddRefs(input), mWorkFile);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Seek(input, from);
  if (NS_FAILED(rv)) {
    input->Close();
    return rv;
  }
  char buf[kCopyBufferSize];
  for (PRUint32 left = mCentralOffset - from; left > 0;) {
    PRUint32 read = 0;
    rv = input->Read(buf, std::min<PRUint32>(left, sizeof buf), &read);
    // A file shorter than its directory says ends the move.
    if (NS_SUCCEEDED(rv) && read == 0) rv = NS_ERROR_FILE_CORRUPTED;
    if (NS_SUCCEEDED(rv)) rv = OV_ZipWriteExact(mStream, buf, read);
    if (NS_FAILED(rv)) {
      input->Close();
      Cleanup(false);
      return rv;
    }
    left -= read;
  }
  input->Close();
  // Offsets change after the whole move, because the loop bounds were taken from the old ones.
  ShiftAfter(aIndex);
  return NS_OK;
}

NS_IMETHODIMP ovZipWriter::DeleteEntry(const nsACString& aName) {
  NS_ENSURE_TRUE(mStream, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(!mBusy, NS_ERROR_IN_PROGRESS);
  auto it = mEntryIndex.find(std::string(aName.BeginReading(), aName.Length()));
  if (it == mEntryIndex.end()) return NS_ERROR_FILE_NOT_FOUND;
  size_t index = it->second;
  // The entries must be in the working file before any can be moved, and the flush makes buffered
  // bytes visible to the second handle that MoveDown opens.
  nsresult rv = EnsureCopied();
  if (NS_SUCCEEDED(rv)) rv = mStream->Flush();
  if (NS_SUCCEEDED(rv)) rv = ExtentEnd(index) == mCentralOffset ? DeleteLast(index) : MoveDown(index);
  // A deletion that failed, perhaps halfway, leaves the archive as it was.
  if (NS_FAILED(rv)) Cleanup(false);
  return rv;
}

NS_IMETHODIMP ovZipWriter::Close() {
  NS_ENSURE_TRUE(mStream, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(!mBusy, NS_ERROR_IN_PROGRESS);
  // Items still queued are discarded; closing does not run them.
  mQueue.clear();
  nsresult rv = NS_OK;
  if (mCentralDirty) {
    // Needed even if no entry was touched: a new comment also yields a complete new file, which
    // must contain the old entries.
    rv = EnsureCopied();
    if (NS_SUCCEEDED(rv)) rv = SeekArchive(mCentralOffset);
    if (NS_SUCCEEDED(rv)) rv = WriteCentralDirectory();
    if (NS_FAILED(rv)) {
      Cleanup(false);
      return rv;
    }
  }
  // Closing first brings the last buffered bytes into the file, which Publish then syncs and
  // renames.
  rv = mStream->Close();
  mStream = nullptr;
  if (NS_SUCCEEDED(rv) && mCentralDirty) rv = Publish();
  // Unchanged, or not published: the archive stays as it was.
  if (NS_FAILED(rv) || !mCentralDirty) unlink(mWorkPath.c_str());
  Forget();
  return rv;
}

// The queue.

NS_IMETHODIMP ovZipWriter::QueueFileEntry(const nsACString& aName, nsIFile* aFile, PRInt32 aCompression) {
  NS_ENSURE_TRUE(aFile, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(mStream, NS_ERROR_NOT_INITIALIZED);
  try {
    // Only recorded here: a missing file, a duplicate name or a bad compression level comes to
    // light when the queue runs.
    mQueue.push_back({std::string(aName.BeginReading(), aName.Length()), aFile, aCompression});
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP ovZipWriter::QueueEntryDeletion(const nsACString& aName) {
  NS_ENSURE_TRUE(mStream, NS_ERROR_NOT_INITIALIZED);
  try {
    // The null file is what tells ProcessItems that this item is a deletion.
    mQueue.push_back({std::string(aName.BeginReading(), aName.Length()), nullptr, 0});
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// NS_OK means the run was started; its outcome goes to the observer's OnStopRequest. That call can
// come before this method returns, for instance with an empty queue or when the first item fails
// at once.
NS_IMETHODIMP ovZipWriter::RunQueue(nsIRequestObserver* aObserver, nsISupports* aContext) {
  NS_ENSURE_TRUE(mStream, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(!mBusy, NS_ERROR_IN_PROGRESS);
  mObserver = aObserver;
  mObserverContext = aContext;
  if (mObserver) mObserver->OnStartRequest(nullptr, mObserverContext);
  ProcessItems();
  return NS_OK;
}

// Works off the queue until an item needs asynchronous copying. Directories and deletions at the
// end of the entries finish at once and the loop goes on; for the others it returns, and
// OnStopRequest calls it again when the copy is done.
void ovZipWriter::ProcessItems() {
  while (true) {
    if (mQueue.empty()) return FinishQueue(NS_OK);
    // The writer may have been closed since the items were queued, for example by a failed entry.
    if (!mStream) return FinishQueue(NS_ERROR_NOT_INITIALIZED);
    QueueItem item = mQueue.front();
    mQueue.pop_front();
    if (item.mFile) {
      PRBool exists = PR_FALSE;
      // A failing item ends the run; those behind it stay in mQueue.
      if (NS_FAILED(item.mFile->Exists(&exists)) || !exists) return FinishQueue(NS_ERROR_FILE_NOT_FOUND);
      PRInt64 modified = 0;
      nsresult rv = item.mFile->GetLastModifiedTime(&modified);
      if (NS_FAILED(rv)) return FinishQueue(rv);
      PRBool directory = PR_FALSE;
      rv = item.mFile->IsDirectory(&directory);
      if (NS_FAILED(rv)) return FinishQueue(rv);
      if (directory) {
        nsCOMPtr<nsIZipEntry> entry;
        rv = AddDirectoryEntry(nsCString(item.mName), modified * 1000, getter_AddRefs(entry));
        if (NS_FAILED(rv)) return FinishQueue(rv);
        continue;
      }
      rv = BeginAddition(item, modified * 1000);
      if (NS_FAILED(rv)) return FinishQueue(rv);
      return;
    }
    auto it = mEntryIndex.find(item.mName);
    if (it == mEntryIndex.end()) return FinishQueue(NS_ERROR_FILE_NOT_FOUND);
    size_t index = it->second;
    // Decided before DeleteLast changes the offsets, and used again below to choose between
    // continuing and waiting.
    bool last = ExtentEnd(index) == mCentralOffset;
    nsresult rv = EnsureCopied();
    if (NS_SUCCEEDED(rv)) rv = mStream->Flush();
    if (NS_SUCCEEDED(rv)) rv = last ? DeleteLast(index) : BeginRemoval(index);
    if (NS_FAILED(rv)) {
      Cleanup(false);
      return FinishQueue(rv);
    }
    if (last) continue;
    return;
  }
}

// Sets up the chain from pump through listener, mEntryCopyStream and data stream to the archive,
// with this object as the listener's observer. The pump is created before StartEntry, so a failure
// up to that point has written nothing to the archive.
nsresult ovZipWriter::BeginAddition(const QueueItem& aItem, PRTime aModTime) {
  nsCOMPtr<nsIInputStream> input;
  nsresult rv = NS_NewLocalFileInputStream(getter_AddRefs(input), aItem.mFile);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStreamPump> pump;
  rv = NS_NewInputStreamPump(getter_AddRefs(pump), input, -1, -1, 0, 0, PR_TRUE);
  if (NS_FAILED(rv)) {
    input->Close();
    return rv;
  }
  nsRefPtr<ovZipDataStream> stream;
  rv = StartEntry(aItem.mName, aModTime, aItem.mCompression, stream);
  if (NS_FAILED(rv)) {
    input->Close();
    return rv;
  }
  nsCOMPtr<nsIStreamListener> listener;
  rv = NS_NewBufferedOutputStream(getter_AddRefs(mEntryCopyStream), stream, kArchiveBufferSize);
  if (NS_SUCCEEDED(rv)) rv = NS_NewSimpleStreamListener(getter_AddRefs(listener), mEntryCopyStream, this);
  if (NS_SUCCEEDED(rv)) rv = pump->AsyncRead(listener, nullptr);
  if (NS_FAILED(rv)) {
    input->Close();
    mEntryCopyStream = nullptr;
    stream->Abort();
    return rv;
  }
  // Kept so that OnStopRequest can tell an addition from a removal and can abort the entry if the
  // copy fails.
  mEntryDataStream = stream;
  return NS_OK;
}

// The asynchronous counterpart of MoveDown: the pump reads from the next entry's start up to
// mCentralOffset, and the listener writes straight into mStream, placed at the removed entry's
// start.
nsresult ovZipWriter::BeginRemoval(size_t aIndex) {
  PRUint32 to = mEntries[aIndex]->mOffset;
  PRUint32 from = ExtentEnd(aIndex);
  nsCOMPtr<nsIInputStream> input;
  nsresult rv = NS_NewLocalFileInputStream(getter_AddRefs(input), mWorkFile);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStreamPump> pump;
  nsCOMPtr<nsIStreamListener> listener;
  rv = NS_NewInputStreamPump(getter_AddRefs(pump), input, from, mCentralOffset - from, 0, 0, PR_TRUE);
  if (NS_SUCCEEDED(rv)) rv = NS_NewSimpleStreamListener(getter_AddRefs(listener), mStream, this);
  if (NS_SUCCEEDED(rv)) rv = SeekArchive(to);
  if (NS_FAILED(rv)) {
    input->Close();
    return rv;
  }
  // Done before the bytes have moved, which works because the pump already has its range. If the
  // move fails later, the working file and these offsets are thrown away together.
  ShiftAfter(aIndex);
  // Blocks other changes while the listener is writing through mStream; OnStopRequest clears it.
  mBusy = true;
  rv = pump->AsyncRead(listener, nullptr);
  if (NS_FAILED(rv)) {
    mBusy = false;
    input->Close();
    Cleanup(false);
    return rv;
  }
  return NS_OK;
}

void ovZipWriter::FinishQueue(nsresult aStatus) {
  // The members are emptied before the observer is called, so it can start another run from its
  // OnStopRequest.
  nsCOMPtr<nsIRequestObserver> observer = mObserver.forget();
  nsCOMPtr<nsISupports> context = mObserverContext.forget();
  if (mEntryCopyStream) {
    mEntryCopyStream->Close();
    mEntryCopyStream = nullptr;
  }
  mEntryDataStream = nullptr;
  if (observer) observer->OnStopRequest(nullptr, context, aStatus);
}

NS_IMETHODIMP ovZipWriter::OnStartRequest(nsIRequest*, nsISupports*) { return NS_OK; }

// Reached when the pump of one queued item has finished. It completes the addition or removal and
// goes on with the queue; a failure ends the run and reaches the observer through FinishQueue,
// while this method itself returns NS_OK.
NS_IMETHODIMP ovZipWriter::OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatus) {
  if (NS_FAILED(aStatus)) {
    // A failed copy loses only the entry it was adding; a failed move has
    // left the archive unusable.
    if (mEntryDataStream) {
      mEntryCopyStream = nullptr;
      mEntryDataStream->Abort();
      mEntryDataStream = nullptr;
    } else {
      Cleanup(false);
    }
    FinishQueue(aStatus);
    return NS_OK;
  }
  if (mEntryCopyStream) {
    nsCOMPtr<nsIOutputStream> copy = mEntryCopyStream.forget();
    mEntryDataStream = nullptr;
    // Closing the buffer pushes its last bytes into the data stream and closes that too, which
    // completes the entry and clears mBusy through EntryCompleted.
    nsresult rv = copy->Close();
    if (NS_FAILED(rv)) {
      FinishQueue(rv);
      return NS_OK;
    }
  } else {
    // After a removal, the moved bytes are flushed and the stream is set to the shortened end,
    // ready for the next item.
    nsresult rv = mStream ? mStream->Flush() : NS_ERROR_NOT_INITIALIZED;
    if (NS_SUCCEEDED(rv)) rv = SeekArchive(mCentralOffset);
    if (NS_FAILED(rv)) {
      Cleanup(false);
      FinishQueue(rv);
      return NS_OK;
    }
    mBusy = false;
  }
  ProcessItems();
  return NS_OK;
}
