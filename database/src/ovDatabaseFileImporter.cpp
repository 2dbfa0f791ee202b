/*
 * Wraps a generic file importer and gives it a database-backed target in Init, which has to run
 * before either import call can get through.
 */
#include "database/src/ovDatabaseFileImporter.h"

#include <new>

#include "database/src/ovDatabaseFileImportTarget.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"

#define OV_LOG_MODULE "database"
#include "ovLog.h"

NS_IMPL_ISUPPORTS(ovDatabaseFileImporter, ovIFileImporter, ovIBackgroundProcessControl)

ovDatabaseFileImporter::ovDatabaseFileImporter() = default;
ovDatabaseFileImporter::~ovDatabaseFileImporter() = default;

nsresult ovDatabaseFileImporter::Init() {
  nsresult rv = NS_OK;
  mImporter = do_CreateInstance(OV_FILEIMPORTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The nothrow form yields null when memory runs out, which the next check turns into an error
  // code. The smart pointer frees the target on an early return.
  nsCOMPtr<ovDatabaseFileImportTarget> target = new (std::nothrow) ovDatabaseFileImportTarget();
  NS_ENSURE_TRUE_LOGGED(target, "target", NS_ERROR_OUT_OF_MEMORY);
  // Initialised before the hand-over, so the inner importer never receives a target whose Init
  // failed.
  rv = target->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mImporter->SetTarget(target);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

OV_IMPL_OVIBACKGROUNDPROCESSCONTROL_FORWARD(ovDatabaseFileImporter, mImporter, NS_ERROR_NULL_POINTER)

NS_IMETHODIMP ovDatabaseFileImporter::GetTarget(ovIFileImportTarget** aResult) {
  // Cleared even though the call fails, so a caller ignoring the result finds null; a null aResult
  // is tolerated.
  if (aResult) *aResult = nullptr;
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovDatabaseFileImporter::SetTarget(ovIFileImportTarget*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovDatabaseFileImporter::ImportAsync(const nsACString& aPath, nsISupports* aParentList) {
  // Null until Init has created the inner importer.
  if (!mImporter) return NS_ERROR_NULL_POINTER;
  return mImporter->ImportAsync(aPath, aParentList);
}

NS_IMETHODIMP ovDatabaseFileImporter::Import(const nsACString& aPath, nsISupports* aParentList,
                                             nsISupports** aResult) {
  // This early return leaves aResult untouched.
  if (!mImporter) return NS_ERROR_NULL_POINTER;
  return mImporter->Import(aPath, aParentList, aResult);
}
