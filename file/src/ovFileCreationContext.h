// The creation context of a file resource (see ovIFileAdapter.h): type,
// local file and MIME type, fixed at construction.
#ifndef OV_FILE_SRC_OVFILECREATIONCONTEXT_H_
#define OV_FILE_SRC_OVFILECREATIONCONTEXT_H_

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsISchema.h"
#include "nsString.h"
#include "ovIFileAdapter.h"

class ovFileCreationContext final : public ovIFileCreationContext {
 public:
  NS_DECL_ISUPPORTS
  ovFileCreationContext(nsISchemaComplexType* aType, nsIFile* aFile, const nsACString& aMIMEType)
      : mType(aType), mFile(aFile), mMIMEType(aMIMEType) {}

  NS_IMETHOD GetDescription(nsISchemaComplexType** aResult) override;
  NS_IMETHOD GetFile(nsIFile** aResult) override;
  NS_IMETHOD GetMIMEType(nsACString& aResult) override;

 private:
  ~ovFileCreationContext() = default;
  const nsCOMPtr<nsISchemaComplexType> mType;
  const nsCOMPtr<nsIFile> mFile;
  const nsCString mMIMEType;
};

#endif  // OV_FILE_SRC_OVFILECREATIONCONTEXT_H_
