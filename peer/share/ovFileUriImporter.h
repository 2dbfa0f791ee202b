// The importer of file: URLs, `@ovelandi/uri-importer;1?scheme=file`: a
// local folder goes through the database file importer, whose
// notifications are passed on with this importer as their source; a local
// file is imported at the first step of a process runner of its own, so
// both report the same way (begin with the count, one progress per
// resource, the root at the end). The sink array is not locked: it is
// filled before Start and emptied by its user on the import's thread.
#ifndef OV_PEER_SHARE_OVFILEURIIMPORTER_H_
#define OV_PEER_SHARE_OVFILEURIIMPORTER_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsIURI.h"
#include "nsString.h"
#include "ovIBackgroundProcess.h"
#include "ovIBackgroundProcessProgressSink.h"
#include "ovIFileImporter.h"
#include "ovIUriImporter.h"

class ovIResource;

class ovFileUriImporter final : public ovIUriImporter,
                                public ovIBackgroundProcessProgressSink,
                                public ovIBackgroundProcess {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESSCONTROL
  OV_DECL_OVIURIIMPORTER
  OV_DECL_OVIBACKGROUNDPROCESSPROGRESSSINK
  OV_DECL_OVIBACKGROUNDPROCESS

  ovFileUriImporter() = default;

 private:
  ~ovFileUriImporter() override = default;

  // The database file importer (a folder) or the single file's runner.
  nsCOMPtr<ovIBackgroundProcessControl> mImporter;
  std::vector<nsCOMPtr<ovIBackgroundProcessProgressSink>> mSinks;
  nsCOMPtr<nsIURI> mURI;
  // A single file: its path, the file importer and the resource made.
  nsCString mFilePath;
  nsCOMPtr<ovIFileImporter> mFileImporter;
  nsCOMPtr<ovIResource> mFileResource;
  bool mFileReported = false;
  bool mSingleFile = false;
};

#endif  // OV_PEER_SHARE_OVFILEURIIMPORTER_H_
