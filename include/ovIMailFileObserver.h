// Told when a file asked of the mail files repository
// (ovIMailFilesRepository.h) has arrived or failed. Called once per
// request, on the UI thread; the loader gives the file's URI and its bytes.
#ifndef OV_INCLUDE_OVIMAILFILEOBSERVER_H_
#define OV_INCLUDE_OVIMAILFILEOBSERVER_H_

#include "nsISupports.h"

class ovIFileLoader;

#define OV_IMAILFILEOBSERVER_IID \
  { 0x88892b26, 0x2284, 0x492f, { 0x80, 0x27, 0x66, 0xc3, 0x45, 0xe6, 0x84, 0xeb } }

class ovIMailFileObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMAILFILEOBSERVER_IID)

  NS_IMETHOD OnMailFileLoaded(nsresult aStatus, const char* aContentID, ovIFileLoader* aLoader) = 0;
};

#define OV_DECL_OVIMAILFILEOBSERVER \
  NS_IMETHOD OnMailFileLoaded(nsresult aStatus, const char* aContentID, ovIFileLoader* aLoader) override;

#endif  // OV_INCLUDE_OVIMAILFILEOBSERVER_H_
