#include "mail/src/ovShareMailSender.h"

#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovIMailClientService.h"
#include "ovIShareMailComposer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mail"

NS_IMPL_ISUPPORTS(ovShareMailSender, ovIShareMailSender, ovIBackgroundProcessControl, ovIBackgroundProcess,
                  ovIBackgroundProcessProgressSink, ovIAsyncCallListener)

NS_IMETHODIMP ovShareMailSender::SendShareMail(nsISimpleEnumerator* aItems, ovIResource* aMessage,
                                               nsISimpleEnumerator* aRecipients) {
  NS_ENSURE_TRUE_LOGGED(!mRunner, "!(mRunner)", NS_ERROR_ALREADY_INITIALIZED);
  nsresult rv;
  nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = runner->SetProcess(this, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  mResources = aItems;
  mMessage = aMessage;
  mRecipients = aRecipients;
  mStep = 0;
  mRunner = runner;
  return NS_OK;
}

// --- the runner's controls, forwarded ---

OV_IMPL_OVIBACKGROUNDPROCESSCONTROL_FORWARD(ovShareMailSender, mRunner, NS_ERROR_NULL_POINTER)

// --- the process ---

NS_IMETHODIMP ovShareMailSender::GetProgress(PRInt64* aTotal) {
  NS_ENSURE_ARG_POINTER(aTotal);
  *aTotal = kProgressTotal;
  return NS_OK;
}

NS_IMETHODIMP ovShareMailSender::ProcessInit() { return NS_OK; }

NS_IMETHODIMP ovShareMailSender::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_ARG_POINTER(aContinue);
  *aContinue = mStep != 3;
  return NS_OK;
}

nsresult ovShareMailSender::Compose() {
  NS_ENSURE_TRUE_LOGGED(mMessage, "message", NS_ERROR_NULL_POINTER);
  nsCString body, subject;
  nsresult rv = mMessage->GetProperty(NS_LITERAL_CSTRING("Body"), body);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mMessage->GetProperty(NS_LITERAL_CSTRING("Subject"), subject);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIShareMailComposer> composer = do_CreateInstance(OV_SHAREMAILCOMPOSER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(composer, "composer", NS_ERROR_OUT_OF_MEMORY);
  rv = composer->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBackgroundProcessControl> control = do_QueryInterface(composer, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = control->AddProgressSink(this);
  NS_ENSURE_SUCCESS(rv, rv);
  mComposer = control;
  return composer->Compose(mResources, subject, body);
}

nsresult ovShareMailSender::Relay() {
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMailClientService> client = do_GetService(OV_MAILCLIENTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return client->SendMail(mMail, mRecipients, this, queue);
}

NS_IMETHODIMP ovShareMailSender::ProcessLoop(nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  nsresult rv = NS_OK;
  if (mStep == 0) rv = Compose();
  else if (mStep == 1) rv = Relay();
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Step %u of the share mail failed with 0x%08x", mStep, unsigned(rv));
    return rv;
  }
  ++mStep;
  if (mStep == 3) return NS_OK;
  NS_ENSURE_TRUE(mRunner, NS_ERROR_NOT_INITIALIZED);
  rv = mRunner->NotifyProgress(nullptr, -1);
  NS_ENSURE_SUCCESS(rv, rv);
  return mRunner->Pause();
}

NS_IMETHODIMP ovShareMailSender::ProcessFinish(nsresult aCondition, nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  mRunner = nullptr;
  End(aCondition);
  return NS_OK;
}

void ovShareMailSender::End(nsresult aStatus) {
  nsCOMPtr<ovIBackgroundProcessRunner> runner = mRunner.forget();
  if (runner) runner->Cancel(aStatus);
  nsCOMPtr<ovIBackgroundProcessControl> composer = mComposer.forget();
  if (composer) composer->RemoveProgressSink(this);
  mStep = 3;
}

// --- the composer's sink ---

NS_IMETHODIMP ovShareMailSender::OnBegin(nsISupports*, PRInt64) { return NS_OK; }

NS_IMETHODIMP ovShareMailSender::OnProgress(nsISupports*, nsISupports*, PRInt64, PRInt64) {
  NS_ENSURE_TRUE(mRunner, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = mRunner->NotifyProgress(nullptr, -1);
  if (NS_FAILED(rv)) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Passing on progress failed with 0x%08x", unsigned(rv));
  return rv;
}

NS_IMETHODIMP ovShareMailSender::OnFinish(nsISupports*, nsISupports* aItem, nsresult aCondition) {
  if (NS_FAILED(aCondition)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Composing of mail failed with 0x%08x", unsigned(aCondition));
    End(aCondition);
    return NS_OK;
  }
  nsresult rv;
  nsCOMPtr<ovIMailMessage> mail = do_QueryInterface(aItem, &rv);
  if (NS_FAILED(rv) || !mail) {
    End(NS_FAILED(rv) ? rv : NS_ERROR_NULL_POINTER);
    return NS_FAILED(rv) ? rv : NS_ERROR_NULL_POINTER;
  }
  mMail = mail;
  NS_ENSURE_TRUE(mRunner, NS_ERROR_NOT_INITIALIZED);
  return mRunner->Resume();
}

// --- the relay's completion ---

NS_IMETHODIMP ovShareMailSender::OnCallComplete(nsISupports*, nsISupports*, const nsACString& aCall,
                                                nsresult aStatus) {
  if (!aCall.EqualsLiteral(OV_MAIL_CLIENT_CALL)) return NS_OK;
  if (NS_FAILED(aStatus)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Sending of mail failed with 0x%08x", unsigned(aStatus));
    End(aStatus);
    return NS_OK;
  }
  if (!mRunner) return NS_OK;
  nsresult rv = mRunner->Resume();
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Resuming the share mail failed with 0x%08x", unsigned(rv));
    End(rv);
  }
  return NS_OK;
}
