// Zip Writer (see ovIZipWriter.h, which also says what survives a
// failure): the archive, the new file its changes go to, its entries in
// central directory order, and the queue of additions and deletions.
#ifndef OV_CORE_SRC_OVZIPWRITER_H_
#define OV_CORE_SRC_OVZIPWRITER_H_

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsIOutputStream.h"
#include "nsIRequestObserver.h"
#include "ovIZipWriter.h"
#include "ovZipHeader.h"

class ovZipDataStream;

class ovZipWriter final : public ovIZipWriter, public nsIRequestObserver {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIZIPWRITER
  NS_DECL_NSIREQUESTOBSERVER

  ovZipWriter();

  // For the data stream.
  nsresult CheckEntryRoom(const ovZipHeader* aHeader, PRUint64 aDataBytes) const;
  nsresult EntryCompleted(ovZipHeader* aHeader);
  void EntryFailed();

 private:
  ~ovZipWriter();

  struct QueueItem {
    std::string mName;
    nsCOMPtr<nsIFile> mFile;  // null for a deletion
    PRInt32 mCompression;
  };

  nsresult ReadFile(nsIFile* aFile);
  // Closes the archive after a failure; with aKeepComplete the complete
  // entries are published as Close would, otherwise (or when that fails)
  // the new file goes and the archive stays as it was at Open.
  void Cleanup(bool aKeepComplete);
  void Forget();
  // The entries read at Open, copied into the new file before its first
  // change.
  nsresult EnsureCopied();
  // The finished new file replaces the archive, durably.
  nsresult Publish();
  nsresult WriteCentralDirectory();
  nsresult SeekArchive(PRInt64 aOffset);
  nsresult CheckRoom(PRUint64 aEntryBytes, size_t aNameLength) const;
  void AddEntry(ovZipHeader* aHeader);
  void RemoveEntry(size_t aIndex);
  // Where the entry's bytes end: the next local header or the directory.
  PRUint32 ExtentEnd(size_t aIndex) const;
  nsresult StartEntry(const std::string& aName, PRTime aModTime, PRInt32 aCompression, nsRefPtr<ovZipDataStream>& aStream);
  nsresult DeleteLast(size_t aIndex);
  nsresult MoveDown(size_t aIndex);
  void ShiftAfter(size_t aIndex);

  void ProcessItems();
  nsresult BeginAddition(const QueueItem& aItem, PRTime aModTime);
  nsresult BeginRemoval(size_t aIndex);
  void FinishQueue(nsresult aStatus);

  nsCOMPtr<nsIFile> mFile;
  std::string mPath;  // of mFile
  // The new file that receives every change, and mStream writes into.
  nsCOMPtr<nsIFile> mWorkFile;
  std::string mWorkPath;
  bool mCopied = false;  // the entries read at Open are in it
  nsCOMPtr<nsIOutputStream> mStream;
  PRUint32 mCentralOffset = 0;
  PRUint64 mCentralSize = 0;  // of the directory of mEntries
  bool mCentralDirty = false;
  bool mBusy = false;
  std::vector<nsRefPtr<ovZipHeader>> mEntries;
  std::unordered_map<std::string, size_t> mEntryIndex;
  std::deque<QueueItem> mQueue;
  std::string mComment;
  nsCOMPtr<nsIRequestObserver> mObserver;
  nsCOMPtr<nsISupports> mObserverContext;
  nsCOMPtr<nsIOutputStream> mEntryCopyStream;
  nsRefPtr<ovZipDataStream> mEntryDataStream;  // behind mEntryCopyStream
};

#endif  // OV_CORE_SRC_OVZIPWRITER_H_
