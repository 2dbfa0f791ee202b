// Opens the streams of one file for whoever shares it (the stream
// synchronizers), and hands out the lock that guards that file.
// GetLockWrapper yields, with a reference, the wrapper whose lock every
// sharer of the file takes (NS_ERROR_NOT_AVAILABLE without one). Each
// Open* yields a fresh stream at the start of the file (NS_ERROR_NOT_AVAILABLE
// when no file is set): input read-only; output write-only, created if
// missing (with its parent directory), never truncated. Callers hold the
// file's lock around every open; the opener itself may be called from any
// thread.
#ifndef OV_INCLUDE_OVIFILESTREAMOPENER_H_
#define OV_INCLUDE_OVIFILESTREAMOPENER_H_

#include "nsISupports.h"

class nsIInputStream;
class nsIOutputStream;
class ovIAutoLockWrapper;

#define OV_IFILESTREAMOPENER_IID \
  { 0x766b6a50, 0xce37, 0x470d, { 0xb4, 0xe1, 0x19, 0xcc, 0xc4, 0x26, 0xea, 0xd4 } }

class ovIFileStreamOpener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILESTREAMOPENER_IID)

  NS_IMETHOD GetLockWrapper(ovIAutoLockWrapper** aWrapper) = 0;
  NS_IMETHOD OpenInputStream(nsIInputStream** aStream) = 0;
  NS_IMETHOD OpenOutputStream(nsIOutputStream** aStream) = 0;
};

#define OV_DECL_OVIFILESTREAMOPENER                                   \
  NS_IMETHOD GetLockWrapper(ovIAutoLockWrapper** aWrapper) override; \
  NS_IMETHOD OpenInputStream(nsIInputStream** aStream) override;     \
  NS_IMETHOD OpenOutputStream(nsIOutputStream** aStream) override;

#endif  // OV_INCLUDE_OVIFILESTREAMOPENER_H_
