// One SendMail of the mail relay's client (see ovIMailClientService.h):
// the Email packet, then the Targets with at most three unacknowledged,
// then one completion.
//
// mLock guards the state; it is never held while the channel or the
// callback is called. The channel reports on its own thread, one packet at
// a time.
#ifndef OV_MAIL_SRC_OVMAILCLIENTPROTOCOL_H_
#define OV_MAIL_SRC_OVMAILCLIENTPROTOCOL_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"
#include "nsString.h"
#include "ovIAsyncCallListener.h"
#include "ovIMailMessage.h"
#include "ovIPacketChannelService.h"
#include "ovIPacketSender.h"

class ovIXmlDocument;

class ovMailClientProtocol final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETSTATUSLISTENER

  ovMailClientProtocol() = default;

  // Opens a channel to aIdentity in aNamespace; aCallback gets the completion.
  nsresult Init(const nsACString& aIdentity, const nsACString& aNamespace, ovIAsyncCallListener* aCallback);
  // The same on a channel opened already (tests).
  nsresult InitWithChannel(ovIPacketOutputChannel* aChannel, const nsACString& aNamespace,
                           ovIAsyncCallListener* aCallback);
  nsresult SendMail(ovIMailMessage* aMail, nsISimpleEnumerator* aTargets);

  // Fills aElement from aPart: its headers, its contents, its subparts.
  static nsresult FillElement(ovIXmlDocument* aElement, ovIMailPart* aPart, const nsACString& aNamespace);

 private:
  ~ovMailClientProtocol() = default;

  nsresult SendTarget(nsISupports* aTarget);
  void Finish(nsresult aStatus);

  ovMutex mLock;
  nsCOMPtr<ovIPacketOutputChannel> mChannel OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIAsyncCallListener> mCallback OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISimpleEnumerator> mTargets OV_GUARDED_BY(mLock);
  nsCString mNamespace OV_GUARDED_BY(mLock);
  PRUint32 mOutstanding OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_MAIL_SRC_OVMAILCLIENTPROTOCOL_H_
