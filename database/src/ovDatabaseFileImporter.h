// The database file importer, `@ovelandi/database/file-importer;1`: the
// file importer (`@ovelandi/file/importer;1`) with a target that stores the
// whole import in the resource database in one transaction. One import per
// instance; the control operations and both imports go to the inner
// importer unchanged. The target is fixed: GetTarget and SetTarget answer
// NS_ERROR_NOT_IMPLEMENTED.
#ifndef OV_DATABASE_SRC_OVDATABASEFILEIMPORTER_H_
#define OV_DATABASE_SRC_OVDATABASEFILEIMPORTER_H_

#include "nsCOMPtr.h"
#include "ovIFileImporter.h"

class ovDatabaseFileImporter final : public ovIFileImporter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESSCONTROL
  OV_DECL_OVIFILEIMPORTER

  ovDatabaseFileImporter();
  // Run by the factory right after construction.
  nsresult Init();

 private:
  ~ovDatabaseFileImporter() override;

  nsCOMPtr<ovIFileImporter> mImporter;
};

#endif  // OV_DATABASE_SRC_OVDATABASEFILEIMPORTER_H_
