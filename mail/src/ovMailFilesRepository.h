// The mail files repository (see ovIMailFilesRepository.h): one file loader
// per Content-ID ever asked for, the observers of a load still under way
// gathered in the loader's context.
#ifndef OV_MAIL_SRC_OVMAILFILESREPOSITORY_H_
#define OV_MAIL_SRC_OVMAILFILESREPOSITORY_H_

#include <map>
#include <string>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIStreamLoaderObserver.h"
#include "ovIFileLoader.h"
#include "ovIMailFilesRepository.h"

class ovMailFilesRepository final : public ovIMailFilesRepository, public nsIStreamLoaderObserver {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMAILFILESREPOSITORY
  NS_DECL_NSISTREAMLOADEROBSERVER

  ovMailFilesRepository();

 private:
  ~ovMailFilesRepository();
  nsresult EnsureInitialized();
  nsresult PostCachedAnswer(ovIFileLoader* aLoader, ovIMailFileObserver* aObserver, const char* aContentID);

  bool mInitialized = false;
  std::map<std::string, nsCOMPtr<ovIFileLoader>> mLoadedFiles;
  std::map<std::string, std::string> mFilePathMap;
  nsCOMPtr<nsIEventQueue> mEventQueue;
};

#endif  // OV_MAIL_SRC_OVMAILFILESREPOSITORY_H_
