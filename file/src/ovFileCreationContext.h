// The creation context of a file resource (see ovIFileAdapter.h): type,
// local file and MIME type, fixed at construction. An importer whose target
// stores the whole import in one transaction makes it collecting: the file
// cache made while the resource is created then leaves its new local
// information to the context instead of storing it on its own, and the
// importer hands it to the target. Used by one thread at a time.
#ifndef OV_FILE_SRC_OVFILECREATIONCONTEXT_H_
#define OV_FILE_SRC_OVFILECREATIONCONTEXT_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsISchema.h"
#include "nsString.h"
#include "ovIFileAdapter.h"
#include "ovIResource.h"

#define OV_ILOCALINFOCOLLECTOR_IID \
  { 0x32914010, 0x7e6c, 0x4149, { 0x97, 0x8f, 0xe9, 0x43, 0x85, 0x6f, 0x1b, 0x89 } }

// Where a file cache puts local information it made but did not store.
class ovILocalInfoCollector : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ILOCALINFOCOLLECTOR_IID)

  // Keeps aInfo for whoever stores it; NS_ERROR_NOT_AVAILABLE when this
  // context does not collect (the cache stores it itself).
  virtual nsresult KeepLocalInfo(ovIResource* aInfo) = 0;
};

class ovFileCreationContext final : public ovIFileCreationContext, public ovILocalInfoCollector {
 public:
  NS_DECL_ISUPPORTS
  ovFileCreationContext(nsISchemaComplexType* aType, nsIFile* aFile, const nsACString& aMIMEType,
                        bool aCollects = false)
      : mType(aType), mFile(aFile), mMIMEType(aMIMEType), mCollects(aCollects) {}

  NS_IMETHOD GetDescription(nsISchemaComplexType** aResult) override;
  NS_IMETHOD GetFile(nsIFile** aResult) override;
  NS_IMETHOD GetMIMEType(nsACString& aResult) override;

  nsresult KeepLocalInfo(ovIResource* aInfo) override;
  // What was kept, in order; the context forgets it.
  std::vector<nsCOMPtr<ovIResource>> TakeLocalInfo();

 private:
  ~ovFileCreationContext() = default;
  const nsCOMPtr<nsISchemaComplexType> mType;
  const nsCOMPtr<nsIFile> mFile;
  const nsCString mMIMEType;
  const bool mCollects;
  std::vector<nsCOMPtr<ovIResource>> mKept;
};

#endif  // OV_FILE_SRC_OVFILECREATIONCONTEXT_H_
