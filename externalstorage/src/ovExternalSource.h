// One external source (see ovIExternalSource.h): the storage type, the
// object id, the key and IV the object is encrypted with, and the
// ExternalSource resource that keeps them under the File's metadata. The
// resource also records the File "Hash" the source was made for
// (property "Hash"), so that a changed file is not handed the object and
// key of its old content. Any thread: one lock guards the members; the
// key object is handed out, not copied.
#ifndef OV_EXTERNALSTORAGE_SRC_OVEXTERNALSOURCE_H_
#define OV_EXTERNALSTORAGE_SRC_OVEXTERNALSOURCE_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIExternalSource.h"
#include "ovIResource.h"
#include "ovISymetricKey.h"

#define OV_EXTERNALSOURCE_TYPE "ExternalSource"
// The File "Hash" a source was made for, on its resource.
#define OV_EXTERNALSOURCE_FILE_HASH "Hash"

class ovExternalSource final : public ovIExternalSource {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD InitFromResource(ovIResource* aResource) override;
  NS_IMETHOD Init(ovIResource* aFile, const nsACString& aType, const nsACString& aUri, ovISymetricKey* aKey) override;
  NS_IMETHOD GetType(nsACString& aType) override;
  NS_IMETHOD GetUri(nsACString& aUri) override;
  NS_IMETHOD GetSymKey(ovISymetricKey** aKey) override;
  NS_IMETHOD GetResource(ovIResource** aResource) override;
  NS_IMETHOD SetResource(ovIResource* aResource) override;

  ovExternalSource() = default;

 private:
  ~ovExternalSource() = default;

  ovMutex mLock;
  nsCString mType OV_GUARDED_BY(mLock);
  nsCString mUri OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISymetricKey> mKey OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIResource> mResource OV_GUARDED_BY(mLock);
};

#endif  // OV_EXTERNALSTORAGE_SRC_OVEXTERNALSOURCE_H_
