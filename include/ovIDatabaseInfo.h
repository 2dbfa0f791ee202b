// The reflected schema of the resource database: one table information
// object per table, by lower-cased name. Tables added while a transaction
// is open stay pending until it commits (dropped on rollback), so a failed
// schema step leaves no table the file does not hold. Any thread; the
// tables are under the object's own lock (the table information objects
// themselves are changed only on the database thread).
#ifndef OV_INCLUDE_OVIDATABASEINFO_H_
#define OV_INCLUDE_OVIDATABASEINFO_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIDatabaseService;
class ovIDatabaseTableInfo;

#define OV_IDATABASEINFO_IID \
  { 0x858553c3, 0x9346, 0x4f5e, { 0x8a, 0xe9, 0x33, 0x08, 0xf1, 0x07, 0x22, 0xe3 } }

class ovIDatabaseInfo : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATABASEINFO_IID)

  NS_IMETHOD Reserved() = 0;  // NS_ERROR_NOT_IMPLEMENTED
  // With aReflect the columns and indexes are read through the service's
  // GetTableInfo (on the calling thread, which must own the connection).
  NS_IMETHOD AddTable(ovIDatabaseService* aService, const nsACString& aName, PRBool aReflect) = 0;
  // NS_ERROR_NOT_AVAILABLE when absent.
  NS_IMETHOD GetTable(const nsACString& aName, ovIDatabaseTableInfo** aResult) = 0;
  NS_IMETHOD BeginTransaction() = 0;
  NS_IMETHOD RollbackTransaction() = 0;
  NS_IMETHOD CommitTransaction() = 0;
};

#endif  // OV_INCLUDE_OVIDATABASEINFO_H_
