// Finds the external sources of a file (see ovIExternalSource.h): the
// ExternalSource children of its metadata, each wrapped in an
// ovExternalSource, in the order the store lists them. Keeps no state;
// any thread (the download plugin and the S3 manager client call it).
#ifndef OV_EXTERNALSTORAGE_SRC_OVEXTERNALSOURCESMANAGER_H_
#define OV_EXTERNALSTORAGE_SRC_OVEXTERNALSOURCESMANAGER_H_

#include "nsString.h"
#include "ovIExternalSource.h"

class ovExternalSourcesManager final : public ovIExternalSourcesManager {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD EnumerateSources(ovIResource* aFile, nsISimpleEnumerator** aResult) override;
  NS_IMETHOD FindSources(const nsACString& aType, ovIResource* aFile, nsISimpleEnumerator** aResult) override;

  ovExternalSourcesManager() = default;

 private:
  ~ovExternalSourcesManager() = default;
};

#endif  // OV_EXTERNALSTORAGE_SRC_OVEXTERNALSOURCESMANAGER_H_
