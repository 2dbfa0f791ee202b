// A test module for a console host that stops a share at a chosen moment,
// so that the test can kill the host there:
// - "ovelandi.test.hold_after" (a multi-valued property's name): the first
//   time a value of that property is removed from a stored resource, the
//   line "held after removing VALUE" goes to standard output and the thread
//   that removed it waits for ever (the removal is stored by then);
// - the share-mail sender is a double (the contract ID is taken over):
//   each mail appends one line "mail RECIPIENT" per recipient (its
//   "Email") to the file "ovelandi.test.mail_log"; with
//   "ovelandi.test.mail_hold" "1" it then says "mail held" and never ends,
//   else it ends with success.
#define OV_LOG_MODULE "sharehold"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/static/ovObserveSubscriber.h"
#include "host/console/ovConsoleOutput.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIGenericFactory.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsISimpleEnumerator.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIBackgroundProcessProgressSink.h"
#include "ovIDatabaseDataSource.h"
#include "ovIResource.h"
#include "ovIShareMailSender.h"

namespace {

#define SHARE_HOLD_CID \
  { 0x6d2f9a41, 0x3b7e, 0x4c05, { 0x8e, 0x1a, 0x94, 0x27, 0xc3, 0x5b, 0xd0, 0x6f } }
#define SHARE_HOLD_CONTRACTID "@ovelandi/test/share-hold;1"
#define MAIL_SENDER_DOUBLE_CID \
  { 0x0a84c6e3, 0x51d9, 0x4f72, { 0xb3, 0x6c, 0x1e, 0x8f, 0x2d, 0x95, 0x47, 0xa0 } }

std::string Pref(const char* aName) {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  char* value = nullptr;
  if (!prefs || NS_FAILED(prefs->GetCharPref(aName, &value)) || !value) return std::string();
  std::string text = value;
  nsMemory::Free(value);
  return text;
}

// The calling thread never returns: the host is killed while it waits.
[[noreturn]] void WaitForEver() {
  static std::mutex lock;
  static std::condition_variable never;
  std::unique_lock<std::mutex> held(lock);
  for (;;) never.wait(held);
}

class RemovalHold final : public ovIDatabaseValueObserver {
 public:
  NS_DECL_ISUPPORTS
  explicit RemovalHold(const std::string& aProperty) : mProperty(aProperty) {}

  NS_IMETHOD OnValueAdded(ovIResource*, const nsACString&, const nsACString&) override { return NS_OK; }
  NS_IMETHOD OnValueRemoved(ovIResource*, const nsACString& aProperty, const nsACString& aValue) override {
    if (!nsCString(aProperty).Equals(mProperty.c_str())) return NS_OK;
    {
      std::lock_guard<std::mutex> lock(mLock);
      if (mHeld) return NS_OK;
      mHeld = true;
    }
    ovConsoleSay("held after removing " + std::string(nsCString(aValue).get()));
    WaitForEver();
  }

 private:
  ~RemovalHold() = default;
  const std::string mProperty;
  std::mutex mLock;
  bool mHeld = false;
};

NS_IMPL_ISUPPORTS(RemovalHold, ovIDatabaseValueObserver)

// Called on the thread the job starts it on (the main thread).
class MailSenderDouble final : public ovIShareMailSender {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESSCONTROL
  OV_DECL_OVISHAREMAILSENDER

 private:
  ~MailSenderDouble() = default;
  std::vector<nsCOMPtr<ovIBackgroundProcessProgressSink>> mSinks;
  std::vector<std::string> mRecipients;
};

NS_IMPL_ISUPPORTS(MailSenderDouble, ovIShareMailSender, ovIBackgroundProcessControl)

NS_IMETHODIMP MailSenderDouble::Cancel(nsresult) { return NS_OK; }
NS_IMETHODIMP MailSenderDouble::Pause() { return NS_OK; }
NS_IMETHODIMP MailSenderDouble::Resume() { return NS_OK; }

NS_IMETHODIMP MailSenderDouble::AddProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  NS_ENSURE_ARG_POINTER(aSink);
  mSinks.emplace_back(aSink);
  return NS_OK;
}

NS_IMETHODIMP MailSenderDouble::RemoveProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  for (auto it = mSinks.begin(); it != mSinks.end(); ++it)
    if (*it == aSink) {
      mSinks.erase(it);
      return NS_OK;
    }
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP MailSenderDouble::SendShareMail(nsISimpleEnumerator*, ovIResource*, nsISimpleEnumerator* aRecipients) {
  NS_ENSURE_ARG_POINTER(aRecipients);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(aRecipients->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    nsresult rv = aRecipients->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> peer = do_QueryInterface(next);
    nsCString email;
    if (peer) peer->GetProperty(nsCString("Email"), email);
    mRecipients.emplace_back(email.get());
  }
  return NS_OK;
}

NS_IMETHODIMP MailSenderDouble::Start(nsIEventQueue*) {
  {
    // Written and closed before the line: whoever reads the line finds them.
    std::ofstream log(Pref("ovelandi.test.mail_log"), std::ios::app);
    for (const std::string& recipient : mRecipients) log << "mail " << recipient << "\n";
  }
  std::vector<nsCOMPtr<ovIBackgroundProcessProgressSink>> sinks(mSinks);
  nsCOMPtr<nsISupports> self = static_cast<ovIShareMailSender*>(this);
  for (auto& sink : sinks) sink->OnBegin(self, PRInt64(mRecipients.size()));
  if (Pref("ovelandi.test.mail_hold") == "1") {
    ovConsoleSay("mail held");
    return NS_OK;  // never ends: the host is killed first
  }
  for (auto& sink : sinks) sink->OnFinish(self, nullptr, NS_OK);
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(MailSenderDouble)

class ShareHold final : public ovObserveSubscriber {
 public:
  ShareHold() { Subscribe("ovelandi-post-startup", this, &OnPostStartup); }

 private:
  ~ShareHold() = default;

  static nsresult OnPostStartup(void*, nsISupports*, const char*, const PRUnichar*) {
    const std::string property = Pref("ovelandi.test.hold_after");
    if (!property.empty()) {
      nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID);
      nsCOMPtr<ovIDatabaseValueObserver> hold = new (std::nothrow) RemovalHold(property);
      if (!source || !hold || NS_FAILED(source->AddValueObserver(hold))) ovConsoleSay("hold failed");
    }
    return NS_OK;
  }
};

NS_GENERIC_FACTORY_CONSTRUCTOR(ShareHold)

const nsModuleComponentInfo kComponents[] = {
    {"Share Hold", SHARE_HOLD_CID, SHARE_HOLD_CONTRACTID, ShareHoldConstructor, &ovObserveSubscriber::RegisterSelf,
     &ovObserveSubscriber::UnregisterSelf},
    // Registered after the Ovelandi module's: the contract ID is ours.
    {"Share Mail Sender Double", MAIL_SENDER_DOUBLE_CID, OV_SHAREMAILSENDER_CONTRACTID, MailSenderDoubleConstructor,
     nullptr, nullptr},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovShareHoldModule, kComponents)
