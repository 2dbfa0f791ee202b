// The files a share mail is made of (its page template and pictures), by
// the Content-ID they have in the mail, `@ovelandi/mail/files-repository;1`
// (a service). Each file is read once, asynchronously, and kept for the
// life of the service; a failed file keeps failing.
//
// UI thread only: LoadFile is called there and every observer is called
// there, never inside LoadFile. Success of LoadFile only means the request
// is under way; a Content-ID the repository does not know fails at once
// with 0x80040111 (NS_ERROR_NOT_AVAILABLE; callers of this interface have
// always seen that number). The repository holds the observer until it has
// been called.
#ifndef OV_INCLUDE_OVIMAILFILESREPOSITORY_H_
#define OV_INCLUDE_OVIMAILFILESREPOSITORY_H_

#include "nsISupports.h"
#include "ovIMailFileObserver.h"

#define OV_MAILFILESREPOSITORY_CONTRACTID "@ovelandi/mail/files-repository;1"

#define OV_IMAILFILESREPOSITORY_IID \
  { 0xb38769b4, 0x386b, 0x4e60, { 0x8a, 0xaa, 0x0f, 0x82, 0x04, 0xbf, 0x02, 0xaf } }

class ovIMailFilesRepository : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMAILFILESREPOSITORY_IID)

  NS_IMETHOD LoadFile(const char* aContentID, ovIMailFileObserver* aCallback) = 0;
};

#define OV_DECL_OVIMAILFILESREPOSITORY \
  NS_IMETHOD LoadFile(const char* aContentID, ovIMailFileObserver* aCallback) override;

#endif  // OV_INCLUDE_OVIMAILFILESREPOSITORY_H_
