// The file importer, `@ovelandi/file/importer;1`: turns local files and
// folders into File, media and FileList resources. A folder import runs in
// steps on a process runner (the control operations are the runner's,
// forwarded); a single file is imported synchronously on the caller's
// thread. It stores nothing itself: an optional import target finds the
// resources already known for a path, receives every resource and is told
// when the import ends.
//
// Threads: one import at a time per instance; the target is called on the
// thread the import runs on (the runner's for a folder, the caller's for a
// single file). Out objects carry a reference for the caller.
#ifndef OV_INCLUDE_OVIFILEIMPORTER_H_
#define OV_INCLUDE_OVIFILEIMPORTER_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovIBackgroundProcessControl.h"

class ovIResource;

#define OV_FILEIMPORTER_CONTRACTID "@ovelandi/file/importer;1"
#define OV_FILEIMPORTER_CID \
  { 0x51d6e874, 0xb206, 0x4538, { 0xb0, 0xbf, 0x05, 0x51, 0x78, 0xd6, 0x38, 0xbc } }

#define OV_IFILEIMPORTTARGET_IID \
  { 0x8a61dfcd, 0x8a26, 0x405d, { 0xa6, 0x46, 0xbc, 0x75, 0x90, 0x89, 0x91, 0x7e } }

// Where an import's resources go.
class ovIFileImportTarget : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILEIMPORTTARGET_IID)

  // The resource already known for the local path (UTF-8), or null with
  // success.
  NS_IMETHOD FindResource(const nsACString& aPath, ovIResource** aResult) = 0;
  // A resource the import made or found; the target keeps a reference.
  NS_IMETHOD AddResource(ovIResource* aResource) = 0;
  // The import is over with aCondition.
  NS_IMETHOD Finish(nsresult aCondition) = 0;
};

#define OV_DECL_OVIFILEIMPORTTARGET                                                  \
  NS_IMETHOD FindResource(const nsACString& aPath, ovIResource** aResult) override; \
  NS_IMETHOD AddResource(ovIResource* aResource) override;                          \
  NS_IMETHOD Finish(nsresult aCondition) override;

#define OV_IFILEIMPORTSTORE_IID \
  { 0x6fb0e980, 0xeb9c, 0x4e11, { 0x99, 0x58, 0x74, 0x74, 0x36, 0x10, 0xe5, 0x47 } }

// A target that stores the whole import in one transaction when it
// finishes (the database's). The importer hands it, beside the import's
// items, the records that the files' caches made while the files were
// created (their local information), so that they are written with the
// import's resources and not one transaction each; a failed or cancelled
// import then leaves none of them behind either. Called on the thread of
// the import, like the target.
class ovIFileImportStore : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILEIMPORTSTORE_IID)

  // A record stored with the import, not an item of it; the store keeps a
  // reference.
  NS_IMETHOD AddRecord(ovIResource* aRecord) = 0;
};

#define OV_DECL_OVIFILEIMPORTSTORE NS_IMETHOD AddRecord(ovIResource* aRecord) override;

#define OV_IFILEIMPORTER_IID \
  { 0x7c3a9f1c, 0xf9ea, 0x4b84, { 0xae, 0x6a, 0x8d, 0x24, 0x36, 0x7d, 0xc6, 0xeb } }

class ovIFileImporter : public ovIBackgroundProcessControl {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILEIMPORTER_IID)

  // The target or null; always succeeds.
  NS_IMETHOD GetTarget(ovIFileImportTarget** aResult) = 0;
  // Replaces the target (null allowed).
  NS_IMETHOD SetTarget(ovIFileImportTarget* aTarget) = 0;
  // Prepares the import of the folder at aPath (UTF-8); aParentList (an
  // ovIResourceList, may be null) receives the folder's list at the end.
  // The caller adds progress sinks and calls Start. A path that is no
  // folder is NS_ERROR_FILE_NOT_DIRECTORY.
  NS_IMETHOD ImportAsync(const nsACString& aPath, nsISupports* aParentList) = 0;
  // Imports one file at once; *aResult is its resource, or null when none
  // could be made.
  NS_IMETHOD Import(const nsACString& aPath, nsISupports* aParentList, nsISupports** aResult) = 0;
};

#define OV_DECL_OVIFILEIMPORTER                                                              \
  NS_IMETHOD GetTarget(ovIFileImportTarget** aResult) override;                              \
  NS_IMETHOD SetTarget(ovIFileImportTarget* aTarget) override;                               \
  NS_IMETHOD ImportAsync(const nsACString& aPath, nsISupports* aParentList) override;        \
  NS_IMETHOD Import(const nsACString& aPath, nsISupports* aParentList, nsISupports** aResult) override;

#endif  // OV_INCLUDE_OVIFILEIMPORTER_H_
