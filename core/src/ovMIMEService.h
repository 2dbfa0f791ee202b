// The MIME service: file-name extensions to MIME types from the table
// "mimetypes.txt" that ships in the extension's directory, read at
// "app-startup" (its category entry makes it a service then). Lookups
// before that answer NS_ERROR_NOT_INITIALIZED, unknown extensions
// NS_ERROR_NOT_AVAILABLE.
//
// A line of the table is "<extension>, <type>", split at its first ", ";
// lines without one, or with nothing after it, are skipped. Extensions are
// case-insensitive (ASCII) and may have several parts ("tar.gz"): a file is
// looked up by its longest extension that the table knows.
//
// GetPrimaryExtension(type, ignored) answers the first extension of the
// table, in its order, whose row gives the type (ASCII case-insensitive;
// a later row that gives that extension another type takes it away); an
// empty extension is none. Unknown types: NS_ERROR_NOT_AVAILABLE.
#ifndef OV_CORE_SRC_OVMIMESERVICE_H_
#define OV_CORE_SRC_OVMIMESERVICE_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsIGenericFactory.h"
#include "nsIMIMEService.h"
#include "nsIObserver.h"

class nsIInputStream;

#define OV_MIMESERVICE_CONTRACTID "@ovelandi/core/mime-service;1"
#define OV_MIMESERVICE_CID \
  { 0xb1ee00cf, 0x17c1, 0x4bc8, { 0x90, 0xcc, 0xb4, 0xc3, 0xe3, 0x88, 0xc9, 0x8b } }

#define OV_MIMETYPES_FILE "mimetypes.txt"

class ovMIMEService final : public nsIMIMEService, public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIMIMESERVICE
  NS_DECL_NSIOBSERVER

  ovMIMEService() = default;

  // Row hooks: the "app-startup" entry "ovMIMEService" with the value
  // "service,@ovelandi/core/mime-service;1". Registering also names the row's
  // class under the platform's contract "@mozilla.org/mime;1" (where the
  // file channel asks for content types) unless a host took it already.
  static nsresult RegisterSelf(nsIComponentManager* aCompMgr, nsIFile* aLocation, const char* aRegistryLocation,
                               const char* aComponentType, const nsModuleComponentInfo* aInfo);
  static nsresult UnregisterSelf(nsIComponentManager* aCompMgr, nsIFile* aLocation, const char* aRegistryLocation,
                                 const nsModuleComponentInfo* aInfo);

  // Reads "mimetypes.txt" of the extension's directory into the table.
  nsresult Load();
  // Reads table lines from aStream into the table; what was read before a
  // failure stays.
  nsresult ReadTable(nsIInputStream* aStream);

 private:
  ~ovMIMEService() = default;

  ovMutex mLock;  // a second "app-startup" may refill while others look up
  bool mBuilt OV_GUARDED_BY(mLock) = false;
  std::unordered_map<std::string, std::string> mTypes OV_GUARDED_BY(mLock);
  // Lower-case type to its extensions in table order (an extension may
  // have been given another type by a later row since).
  std::unordered_map<std::string, std::vector<std::string>> mExtensions OV_GUARDED_BY(mLock);
};

#endif  // OV_CORE_SRC_OVMIMESERVICE_H_
