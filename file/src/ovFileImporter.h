// The file importer (see ovIFileImporter.h): a folder import is the
// process of a runner made per ImportAsync, one folder entry per step; a
// single file is imported at once. Holds no lock: one import at a time per
// instance, and the runner never runs two steps at once.
//
// The walk skips what would hang or never end it: FIFOs, sockets and
// devices are not opened, and a folder already on the way down from the
// root (same device and inode, as a link back up makes it) is not entered.
// A list that already holds an item (a found, stored list on a re-import)
// is not given it again.
#ifndef OV_FILE_SRC_OVFILEIMPORTER_H_
#define OV_FILE_SRC_OVFILEIMPORTER_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsIMIMEService.h"
#include "nsISimpleEnumerator.h"
#include "ovIBackgroundProcess.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIFileImporter.h"

class ovIDatabaseDataSource;
class ovIResource;
class ovIResourceDescManager;
class ovIResourceFactory;

class ovFileImporter final : public ovIFileImporter, public ovIBackgroundProcess {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESSCONTROL
  OV_DECL_OVIFILEIMPORTER
  OV_DECL_OVIBACKGROUNDPROCESS

  ovFileImporter();
  // Takes the data source, description manager, factory and MIME service.
  nsresult Init();

  // The resource type of a MIME type ("Image", "Video", "Audio", "Text" or
  // "File"); always succeeds.
  static nsresult TypeForMIMEType(const nsACString& aMIMEType, nsACString& aType);

 private:
  ~ovFileImporter() override;

  struct Level {
    nsCOMPtr<ovIResource> mList;  // null for a lone file's holder
    nsCOMPtr<nsISimpleEnumerator> mEntries;  // null for the caller's list
    std::vector<nsCOMPtr<ovIResource>> mLists;
    std::vector<nsCOMPtr<ovIResource>> mFiles;
    // The folder's identity while it is being walked.
    bool mIsFolder = false;
    dev_t mDevice = 0;
    ino_t mInode = 0;
  };

  // aKnownFile: the walk has just seen a regular file there.
  nsresult CreateFileResource(nsIFile* aFile, ovIResource** aResult, bool aKnownFile = false);
  // Logs the failure and tells the user; success unless the telling fails.
  nsresult ReportNotCreated(const std::string& aPath, nsresult aResult);
  nsresult CreateListResource(nsIFile* aFolder, ovIResource** aResult);
  void AddToParent(ovIResource* aResource);
  // Adds what the level collected to its list, lists first.
  nsresult CompleteLevel(Level& aLevel);
  // AddItem unless the stored list holds the item already.
  nsresult AddItemOnce(ovIResource* aList, ovIResource* aItem);
  bool OnTheWalk(dev_t aDevice, ino_t aInode) const;

  nsCOMPtr<ovIFileImportTarget> mTarget;
  nsCOMPtr<ovIDatabaseDataSource> mDataSource;
  nsCOMPtr<ovIResourceDescManager> mDescManager;
  nsCOMPtr<ovIResourceFactory> mFactory;
  nsCOMPtr<nsIMIMEService> mMIMEService;
  PRInt64 mTotal = -1;
  nsCOMPtr<ovIBackgroundProcessRunner> mRunner;
  nsCOMPtr<ovIResource> mResult;
  nsCOMPtr<nsIFile> mPendingRoot;
  std::vector<Level> mLevels;
};

#endif  // OV_FILE_SRC_OVFILEIMPORTER_H_
