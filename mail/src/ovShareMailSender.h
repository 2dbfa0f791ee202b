// The share-mail sender (see ovIShareMailSender.h): a process of its own
// runner in three steps - compose (paused until the composer ends), relay
// (paused until the relay's completion), done. Main thread only: the
// runner, the composer and the relay's completion all run there, so it
// keeps no lock.
#ifndef OV_MAIL_SRC_OVSHAREMAILSENDER_H_
#define OV_MAIL_SRC_OVSHAREMAILSENDER_H_

#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"
#include "ovIAsyncCallListener.h"
#include "ovIBackgroundProcess.h"
#include "ovIBackgroundProcessProgressSink.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIMailMessage.h"
#include "ovIResource.h"
#include "ovIShareMailSender.h"

class ovShareMailSender final : public ovIShareMailSender,
                                public ovIBackgroundProcess,
                                public ovIBackgroundProcessProgressSink,
                                public ovIAsyncCallListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISHAREMAILSENDER
  OV_DECL_OVIBACKGROUNDPROCESSCONTROL
  OV_DECL_OVIBACKGROUNDPROCESS
  OV_DECL_OVIBACKGROUNDPROCESSPROGRESSSINK
  OV_DECL_OVIASYNCCALLLISTENER

  ovShareMailSender() = default;

  // The composer's 9 steps and the sender's own 2.
  static constexpr PRInt64 kProgressTotal = 11;

 private:
  ~ovShareMailSender() = default;

  nsresult Compose();
  nsresult Relay();
  void End(nsresult aStatus);

  nsCOMPtr<ovIBackgroundProcessRunner> mRunner;
  nsCOMPtr<nsISimpleEnumerator> mResources;
  nsCOMPtr<ovIResource> mMessage;
  nsCOMPtr<nsISimpleEnumerator> mRecipients;
  nsCOMPtr<ovIBackgroundProcessControl> mComposer;
  nsCOMPtr<ovIMailMessage> mMail;
  PRUint32 mStep = 3;
};

#endif  // OV_MAIL_SRC_OVSHAREMAILSENDER_H_
