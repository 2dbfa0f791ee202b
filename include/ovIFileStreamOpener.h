// Opens the streams of one file (or of several files seen as one, the
// multiplexed opener) for whoever shares it (the stream synchronizers, the
// file cache), and hands out the lock that guards that file.
// GetLockWrapper yields, with a reference, the wrapper whose lock every
// sharer of the file takes (NS_ERROR_NOT_AVAILABLE without one).
// SetLockWrapper stores the owner's wrapper and the lock it holds (its
// GetLock failure is returned); null clears both. The opener keeps a
// reference to the wrapper; the lock stays the owner's. Each Open* yields
// a fresh stream at the start of the file (NS_ERROR_NOT_AVAILABLE when no
// file is set): input read-only; output write-only, created if missing
// (with its parent directory), never truncated. Opening takes no lock of
// the owner's: callers may hold the file's lock around every open. Any
// thread may call.
#ifndef OV_INCLUDE_OVIFILESTREAMOPENER_H_
#define OV_INCLUDE_OVIFILESTREAMOPENER_H_

#include "nsISupports.h"

#define OV_FILESTREAMOPENER_CONTRACTID "@ovelandi/file/stream-opener;1"
#define OV_MUXSTREAMOPENER_CONTRACTID "@ovelandi/file/mux-stream-opener;1"

class nsIInputStream;
class nsIOutputStream;
class ovIAutoLockWrapper;

#define OV_IFILESTREAMOPENER_IID \
  { 0xe7f05fdc, 0xe864, 0x4526, { 0x83, 0xf9, 0x5c, 0xe3, 0x75, 0x6d, 0xa0, 0x64 } }

class ovIFileStreamOpener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILESTREAMOPENER_IID)

  NS_IMETHOD GetLockWrapper(ovIAutoLockWrapper** aWrapper) = 0;
  NS_IMETHOD SetLockWrapper(ovIAutoLockWrapper* aWrapper) = 0;
  NS_IMETHOD OpenInputStream(nsIInputStream** aStream) = 0;
  NS_IMETHOD OpenOutputStream(nsIOutputStream** aStream) = 0;
};

#define OV_DECL_OVIFILESTREAMOPENER                                   \
  NS_IMETHOD GetLockWrapper(ovIAutoLockWrapper** aWrapper) override; \
  NS_IMETHOD SetLockWrapper(ovIAutoLockWrapper* aWrapper) override;  \
  NS_IMETHOD OpenInputStream(nsIInputStream** aStream) override;     \
  NS_IMETHOD OpenOutputStream(nsIOutputStream** aStream) override;

#endif  // OV_INCLUDE_OVIFILESTREAMOPENER_H_
