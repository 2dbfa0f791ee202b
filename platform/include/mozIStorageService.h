// The storage service, "@mozilla.org/storage/service;1": opens SQLite
// database files. Any thread may call it.
//
// OpenDatabase(file, out connection) opens the file for reading and
// writing, creating it when missing (with SQLite's default mode: a caller
// that needs another mode creates the file first; SQLite's journals take
// the mode of the database file). The connection is in SQLite's serialized
// mode. NS_ERROR_NULL_POINTER without a file; a file that is no database
// answers NS_ERROR_FILE_CORRUPTED; other failures follow the storage
// result table in mozStorageErrors.h.
#ifndef OV_PLATFORM_MOZISTORAGESERVICE_H_
#define OV_PLATFORM_MOZISTORAGESERVICE_H_

#include "nsISupports.h"

class nsIFile;
class mozIStorageConnection;

#define MOZ_ISTORAGESERVICE_IID \
  { 0xb3a355df, 0x20b5, 0x4d87, { 0xb1, 0x35, 0xd6, 0xdb, 0xed, 0x67, 0x08, 0xb1 } }

#define MOZ_STORAGE_SERVICE_CONTRACTID "@mozilla.org/storage/service;1"
#define MOZ_STORAGE_SERVICE_CID \
  { 0xbea2f773, 0x19ed, 0x4800, { 0x85, 0x38, 0xf5, 0x08, 0x68, 0x18, 0x3e, 0x84 } }

class mozIStorageService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(MOZ_ISTORAGESERVICE_IID)

  NS_IMETHOD OpenDatabase(nsIFile* aDatabaseFile, mozIStorageConnection** aResult) = 0;
};

#define NS_DECL_MOZISTORAGESERVICE \
  NS_IMETHOD OpenDatabase(nsIFile* aDatabaseFile, mozIStorageConnection** aResult) override;

#endif  // OV_PLATFORM_MOZISTORAGESERVICE_H_
