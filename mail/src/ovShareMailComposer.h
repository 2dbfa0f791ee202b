// The share-mail composer (see ovIShareMailComposer.h): a process of its own
// runner whose steps write the page's entities into an in-memory pipe, ask
// the mail files repository for the pictures and the template, wait once
// for them, then parse the page and serialise it into the HTML part.
// Main thread only: the runner's steps and the repository's answers all run
// there, so it keeps no lock.
#ifndef OV_MAIL_SRC_OVSHAREMAILCOMPOSER_H_
#define OV_MAIL_SRC_OVSHAREMAILCOMPOSER_H_

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIDOMDocument.h"
#include "nsIMIMEService.h"
#include "nsIStorageStream.h"
#include "nsIStringBundle.h"
#include "nsIURI.h"
#include "ovIBackgroundProcess.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIBase64Utils.h"
#include "ovIMailFilesRepository.h"
#include "ovIMailMessage.h"
#include "ovIResource.h"
#include "ovIResourceDescManager.h"
#include "ovIShareMailComposer.h"
#include "ovIUTF8Utils.h"

class ovShareMailComposer final : public ovIShareMailComposer,
                                  public ovIBackgroundProcess,
                                  public ovIBackgroundProcessControl,
                                  public ovIMailFileObserver {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISHAREMAILCOMPOSER
  OV_DECL_OVIBACKGROUNDPROCESS
  OV_DECL_OVIBACKGROUNDPROCESSCONTROL
  OV_DECL_OVIMAILFILEOBSERVER

  ovShareMailComposer() = default;

  static constexpr PRUint32 kMaxShares = 5;
  static constexpr PRInt64 kProgressTotal = 9;

  enum State : PRUint32 {
    eCreated = 0,
    eInitialized = 1,
    eCreatingWrapper = 2,
    eWritingCommon = 3,
    eWritingThumbnails = 4,
    eLoadingPictures = 5,
    eWritingEpilog = 6,
    eWaitingForFiles = 7,
    eParsing = 8,
    eSerializing = 9,
    eFinished = 10,
  };

 private:
  ~ovShareMailComposer() = default;

  nsresult CreateWrapper();
  nsresult WriteCommonEntities();
  nsresult WriteThumbnailEntities();
  nsresult LoadPictures();
  nsresult WriteEpilog();
  nsresult WaitForFiles();
  nsresult ParseMail();
  nsresult SerializeMail();

  nsresult WritePlace(ovIResource* aShare, PRUint32 aPlace);
  nsresult WriteFile(ovIResource* aShare, PRUint32 aPlace);
  nsresult WriteFolder(ovIResource* aShare, PRUint32 aPlace);
  nsresult WriteLink(ovIResource* aShare, PRUint32 aPlace);
  nsresult WriteDummy(PRUint32 aPlace);

  // Writes the text into the pipe; the count written, 0 on any failure.
  PRUint32 Print(const std::string& aText);
  // Print that fails with NS_ERROR_FAILURE when nothing was written.
  nsresult PrintOrFail(const std::string& aText);
  nsresult RequestFile(const std::string& aContentID);
  nsresult Attach(const nsACString& aType, const nsACString& aContentID, const nsACString& aFileName,
                  const nsACString& aSourceName, nsIStorageStream* aContents);
  nsresult FileArrived(nsresult aStatus, const char* aContentID, ovIFileLoader* aLoader);
  std::string HtmlText(const nsACString& aText, PRUint32 aLimit);
  void End(nsresult aStatus);

  PRUint32 mProgressState = eCreated;
  nsCOMPtr<ovIBackgroundProcessRunner> mRunner;
  nsCOMPtr<ovIMailMessage> mMail;
  nsCOMPtr<ovIMailPart> mRelatedPart;
  nsCOMPtr<ovIMailPart> mHTMLPart;
  nsCOMPtr<nsIDOMDocument> mMailDocument;
  nsCOMPtr<nsIURI> mTemplateURI;
  nsCOMPtr<nsIAsyncOutputStream> mHTMLOutputStream;
  nsCOMPtr<nsIAsyncInputStream> mHTMLInputStream;
  std::vector<nsCOMPtr<ovIResource>> mShares;
  nsCString mEscapedMessage;
  nsCString mMessage;
  nsCString mInviterName;
  nsCString mSubject;

  nsCOMPtr<ovIResourceDescManager> mDescManager;
  nsCOMPtr<nsIStringBundle> mBundle;
  nsCOMPtr<ovIMailFilesRepository> mRepository;
  nsCOMPtr<nsIMIMEService> mMIMEService;
  nsCOMPtr<ovIBase64Utils> mBase64;
  nsCOMPtr<ovIUTF8Utils> mUTF8;

  std::vector<std::string> mAddedCIDs;
  PRUint16 mFilesLeft = 0;
  bool mWaiting = false;
};

#endif  // OV_MAIL_SRC_OVSHAREMAILCOMPOSER_H_
