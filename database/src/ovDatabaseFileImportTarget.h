// The import target of the database file importer: it finds what the
// database already knows of a path (a folder by its FileList's stored
// source directory, a file by the content hash the local data cache
// recorded for its path), collects every resource of the import and, at
// the end, stores the whole batch in one transaction.
//
// Runs on the thread of the import (one import per target); Finish waits
// while the database thread stores the batch. Members of the batch that
// the file already holds are not written again, so importing a folder a
// second time adds no rows for what was found. Records the importer hands
// over (the files' local information) go into the same transaction.
#ifndef OV_DATABASE_SRC_OVDATABASEFILEIMPORTTARGET_H_
#define OV_DATABASE_SRC_OVDATABASEFILEIMPORTTARGET_H_

#include <memory>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIFileImporter.h"

class ovIDatabaseDataSource;
class ovILocalDataCacheManager;
class ovIResourceDescManager;
class ovIResource;
class ovSqlGenerator;

class ovDatabaseFileImportTarget final : public ovIFileImportTarget, public ovIFileImportStore {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILEIMPORTTARGET
  OV_DECL_OVIFILEIMPORTSTORE

  ovDatabaseFileImportTarget();
  nsresult Init();

 private:
  ~ovDatabaseFileImportTarget() override;
  nsresult StoreBatch();

  nsCOMPtr<ovIDatabaseDataSource> mDataSource;
  // Asked for every entry of the walk; taken at the first.
  nsCOMPtr<ovIResourceDescManager> mDescManager;
  nsCOMPtr<ovILocalDataCacheManager> mCacheManager;
  std::unique_ptr<ovSqlGenerator> mSqlGenerator;
  // In the order received, records among the items.
  std::vector<nsCOMPtr<ovIResource>> mBatch;
};

#endif  // OV_DATABASE_SRC_OVDATABASEFILEIMPORTTARGET_H_
