// A tee on an input stream, `@ovelandi/core/input-stream-hook;1`: Read
// reads the base stream into the caller's buffer and writes the same bytes
// to every hooked output stream, in the order they were added (each at
// most once). A hooked stream that fails or takes nothing is logged and
// skipped; its failure never reaches the reader. ReadSegments, Available,
// Close and IsNonBlocking go straight to the base stream (without one:
// NS_ERROR_NULL_POINTER; Read: NS_ERROR_NOT_INITIALIZED). One thread.
#ifndef OV_INCLUDE_OVIINPUTSTREAMHOOK_H_
#define OV_INCLUDE_OVIINPUTSTREAMHOOK_H_

#include "nsIInputStream.h"

class nsIOutputStream;

#define OV_INPUTSTREAMHOOK_CONTRACTID "@ovelandi/core/input-stream-hook;1"
#define OV_INPUTSTREAMHOOK_CID \
  { 0x6b2a8f7c, 0x078b, 0x46c1, { 0xa6, 0x51, 0xc7, 0xf6, 0xa7, 0xc2, 0x9b, 0xe2 } }

#define OV_IINPUTSTREAMHOOK_IID \
  { 0xb767dfa1, 0x6ce3, 0x409d, { 0xa2, 0xcc, 0xaf, 0xc3, 0x09, 0x66, 0xf1, 0x89 } }

class ovIInputStreamHook : public nsIInputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IINPUTSTREAMHOOK_IID)

  // Null clears it.
  NS_IMETHOD SetBaseStream(nsIInputStream* aStream) = 0;
  NS_IMETHOD AddHookedStream(nsIOutputStream* aStream) = 0;
  NS_IMETHOD RemoveHookedStream(nsIOutputStream* aStream) = 0;
};

#define OV_DECL_OVIINPUTSTREAMHOOK                                 \
  NS_IMETHOD SetBaseStream(nsIInputStream* aStream) override;     \
  NS_IMETHOD AddHookedStream(nsIOutputStream* aStream) override;  \
  NS_IMETHOD RemoveHookedStream(nsIOutputStream* aStream) override;

#endif  // OV_INCLUDE_OVIINPUTSTREAMHOOK_H_
