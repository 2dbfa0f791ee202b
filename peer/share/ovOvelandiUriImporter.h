// The importer of product URIs, `@ovelandi/uri-importer;1?scheme=ovelandi`:
// the URI's text is the id of a resource already stored, which is taken as
// the import itself (re-sharing needs no file access). A list resource
// reports itself and then its direct items; any other resource only
// itself. Runs on its process runner's thread; the control operations go
// to the runner (NS_ERROR_INVALID_POINTER before Import).
#ifndef OV_PEER_SHARE_OVOVELANDIURIIMPORTER_H_
#define OV_PEER_SHARE_OVOVELANDIURIIMPORTER_H_

#include "nsCOMPtr.h"
#include "nsIURI.h"
#include "ovIBackgroundProcess.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIUriImporter.h"

class nsISimpleEnumerator;
class ovIDatabaseDataSource;
class ovIResource;

class ovOvelandiUriImporter final : public ovIUriImporter, public ovIBackgroundProcess {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESSCONTROL
  OV_DECL_OVIURIIMPORTER
  OV_DECL_OVIBACKGROUNDPROCESS

  ovOvelandiUriImporter();

 private:
  ~ovOvelandiUriImporter() override = default;

  PRInt32 mCount;
  nsCOMPtr<ovIBackgroundProcessRunner> mRunner;
  nsCOMPtr<nsIURI> mURI;
  nsCOMPtr<ovIDatabaseDataSource> mDataSource;
  nsCOMPtr<ovIResource> mRoot;
  nsCOMPtr<ovIResource> mResult;
  nsCOMPtr<nsISimpleEnumerator> mItems;
};

#endif  // OV_PEER_SHARE_OVOVELANDIURIIMPORTER_H_
