// Writes and edits ZIP archives, `@mozilla.org/zipwriter;1`, one
// instance per archive. Open(file, ioFlags) takes the NSPR open flags
// (read-only is refused); an existing archive is read unless ioFlags has
// truncate or write-only. Entries are added stored (compression 0 or less)
// or deflated (1 to 9), deleted by moving the data behind them, and the
// central directory is written at Close only when something changed.
// Names are UTF-8 paths with "/" (flag bit 11 set); times are platform
// times (microseconds), written as local DOS times (1980-01-01 at the
// earliest).
//
// Limits of the format are refused, never wrapped: more than 65535 entries
// or an archive past 4 GiB - 1 is NS_ERROR_FILE_TOO_BIG, a name or comment
// over 65535 bytes NS_ERROR_INVALID_ARG; arguments are checked before any
// byte is written. An archive whose central directory lies outside it,
// whose entries overlap it or each other, or that names an entry twice, is
// NS_ERROR_FILE_CORRUPTED.
//
// What survives a failure: the archive file itself is only read. Every
// change goes to a new file beside it ("<archive>.tmp-" and a unique
// suffix, made by Open, so the folder must be writable), which Close syncs
// and renames over the archive (keeping its mode), and then syncs
// the folder: a process killed before that rename leaves the archive as it
// was at Open, one killed after it leaves the whole edit. A failure while
// an entry is added (its data cannot be read, compressed or written, a
// limit is reached) loses only that entry: the writer publishes the
// complete entries as Close would, unless that fails too, and closes the
// archive (open it again to go on). A failure of a deletion (which may
// stop halfway) or of Close publishes nothing: the archive stays as it was
// at Open and the writer closes it. A killed process may leave its new
// file behind.
//
// While an entry stream is open or a queued step runs (GetBusy), changing
// calls answer NS_ERROR_IN_PROGRESS; queueing is allowed. RunQueue works
// through the queue on the calling thread's event loop and reports only to
// its observer (OnStartRequest, then OnStopRequest with the result); items
// not reached stay queued. One thread, the one whose event loop runs the
// queue. The writer closes the archive when released (unless busy).
#ifndef OV_INCLUDE_OVIZIPWRITER_H_
#define OV_INCLUDE_OVIZIPWRITER_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prtime.h>

#include "nsISupports.h"
#include "nsString.h"

class nsIFile;
class nsIOutputStream;
class nsIRequestObserver;
class nsIZipEntry;

#define OV_ZIPWRITER_CONTRACTID "@mozilla.org/zipwriter;1"
#define OV_ZIPWRITER_CID \
  { 0x430d416c, 0xa722, 0x4ad1, { 0xbe, 0x98, 0xd9, 0xa4, 0x45, 0xf8, 0x5e, 0x3f } }

#define OV_IZIPWRITER_IID \
  { 0x6d4ef074, 0x206c, 0x4649, { 0x98, 0x84, 0x57, 0xbc, 0x35, 0x58, 0x64, 0xd6 } }

class ovIZipWriter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IZIPWRITER_IID)

  NS_IMETHOD GetComment(nsACString& aComment) = 0;
  NS_IMETHOD SetComment(const nsACString& aComment) = 0;
  NS_IMETHOD GetBusy(PRBool* aBusy) = 0;
  NS_IMETHOD Open(nsIFile* aFile, PRInt32 aIoFlags) = 0;
  NS_IMETHOD FindEntry(const nsACString& aName, nsIZipEntry** aEntry) = 0;
  NS_IMETHOD ContainsEntry(const nsACString& aName, PRBool* aResult) = 0;
  NS_IMETHOD AddDirectoryEntry(const nsACString& aName, PRTime aModTime, nsIZipEntry** aEntry) = 0;
  NS_IMETHOD OpenEntryStream(const nsACString& aName, PRTime aModTime, PRInt32 aCompression,
                             nsIOutputStream** aStream) = 0;
  NS_IMETHOD AddFileEntry(const nsACString& aName, nsIFile* aFile, PRInt32 aCompression, nsIZipEntry** aEntry) = 0;
  NS_IMETHOD DeleteEntry(const nsACString& aName) = 0;
  NS_IMETHOD QueueFileEntry(const nsACString& aName, nsIFile* aFile, PRInt32 aCompression) = 0;
  NS_IMETHOD QueueEntryDeletion(const nsACString& aName) = 0;
  NS_IMETHOD RunQueue(nsIRequestObserver* aObserver, nsISupports* aContext) = 0;
  NS_IMETHOD Close() = 0;
};

#define OV_DECL_OVIZIPWRITER                                                                                \
  NS_IMETHOD GetComment(nsACString& aComment) override;                                                     \
  NS_IMETHOD SetComment(const nsACString& aComment) override;                                               \
  NS_IMETHOD GetBusy(PRBool* aBusy) override;                                                               \
  NS_IMETHOD Open(nsIFile* aFile, PRInt32 aIoFlags) override;                                               \
  NS_IMETHOD FindEntry(const nsACString& aName, nsIZipEntry** aEntry) override;                             \
  NS_IMETHOD ContainsEntry(const nsACString& aName, PRBool* aResult) override;                              \
  NS_IMETHOD AddDirectoryEntry(const nsACString& aName, PRTime aModTime, nsIZipEntry** aEntry) override;    \
  NS_IMETHOD OpenEntryStream(const nsACString& aName, PRTime aModTime, PRInt32 aCompression,                \
                             nsIOutputStream** aStream) override;                                           \
  NS_IMETHOD AddFileEntry(const nsACString& aName, nsIFile* aFile, PRInt32 aCompression, nsIZipEntry** aEntry) \
      override;                                                                                             \
  NS_IMETHOD DeleteEntry(const nsACString& aName) override;                                                 \
  NS_IMETHOD QueueFileEntry(const nsACString& aName, nsIFile* aFile, PRInt32 aCompression) override;        \
  NS_IMETHOD QueueEntryDeletion(const nsACString& aName) override;                                          \
  NS_IMETHOD RunQueue(nsIRequestObserver* aObserver, nsISupports* aContext) override;                       \
  NS_IMETHOD Close() override;

#endif  // OV_INCLUDE_OVIZIPWRITER_H_
