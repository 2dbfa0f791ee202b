// The system's binary value, `@ovelandi/binary-storage;1`: an in-memory
// platform storage stream (segments of 2048 bytes, at most 65536 bytes
// unless re-initialised with other sizes) with a text label that travels
// with it. The storage-stream operations go to the inner stream; without
// one (it could not be made) they answer NS_ERROR_NULL_POINTER. A write
// beyond the maximum is refused as the platform storage stream refuses it.
#ifndef OV_INCLUDE_OVIBINARYSTORAGE_H_
#define OV_INCLUDE_OVIBINARYSTORAGE_H_

#include "nsIStorageStream.h"
#include "nsString.h"

#define OV_BINARYSTORAGE_CONTRACTID "@ovelandi/binary-storage;1"

// The sizes a new binary storage starts with.
#define OV_BINARY_STORAGE_SEGMENT_SIZE 2048u
#define OV_BINARY_STORAGE_MAX_SIZE 65536u

#define OV_IBINARYSTORAGE_IID \
  { 0x2cd9a8ee, 0x5ffb, 0x40b7, { 0xa7, 0xdb, 0x90, 0xc8, 0x02, 0xde, 0x0b, 0x83 } }

class ovIBinaryStorage : public nsIStorageStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBINARYSTORAGE_IID)

  NS_IMETHOD GetLabel(nsACString& aLabel) = 0;
  NS_IMETHOD SetLabel(const nsACString& aLabel) = 0;
};

#define OV_DECL_OVIBINARYSTORAGE                        \
  NS_IMETHOD GetLabel(nsACString& aLabel) override;     \
  NS_IMETHOD SetLabel(const nsACString& aLabel) override;

#endif  // OV_INCLUDE_OVIBINARYSTORAGE_H_
