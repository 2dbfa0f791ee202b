// The system's binary value: an in-memory platform storage stream with a
// label. Thread rules are the storage stream's.
#ifndef OV_CORE_SRC_OVBINARYSTORAGE_H_
#define OV_CORE_SRC_OVBINARYSTORAGE_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIBinaryStorage.h"

class ovBinaryStorage final : public ovIBinaryStorage {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISTORAGESTREAM
  OV_DECL_OVIBINARYSTORAGE

  ovBinaryStorage();

 private:
  ~ovBinaryStorage() = default;

  nsCOMPtr<nsIStorageStream> mStorage;
  nsCString mLabel;
};

#endif  // OV_CORE_SRC_OVBINARYSTORAGE_H_
