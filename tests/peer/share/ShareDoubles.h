// Stand-ins for the network side of a share: the online service (a state
// the test sets), the resource share service whose units end with the
// result the test gives each recipient's common name, the data appender,
// and the share-mail sender recording its recipients. Each runs on a real
// process runner, so the share job hears them as it hears the real ones.
#ifndef OV_TESTS_PEER_SHARE_SHAREDOUBLES_H_
#define OV_TESTS_PEER_SHARE_SHAREDOUBLES_H_

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIBackgroundProcess.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIOnlineService.h"
#include "ovIProtocolDataAppender.h"
#include "ovIResource.h"
#include "ovIResourceShareService.h"
#include "ovIShareMailSender.h"

namespace sharetest {

class OnlineDouble final : public ovIOnlineService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIONLINESERVICE
  std::atomic<PRUint32> mState{ovIOnlineService::STATE_BOUND};

 private:
  ~OnlineDouble() = default;
};

class ShareServiceDouble final : public ovIResourceShareService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  OV_DECL_OVIRESOURCESHARESERVICE

  void SetResult(const std::string& aCommonName, nsresult aResult);
  std::vector<std::string> Shared();
  int MostRunning() const { return mMostRunning.load(); }
  void Reset();

  void UnitEnded();

 private:
  ~ShareServiceDouble() = default;
  std::mutex mMutex;
  std::map<std::string, nsresult> mResults;
  std::vector<std::string> mShared;
  std::atomic<int> mRunning{0};
  std::atomic<int> mMostRunning{0};
};

class MailSenderDouble final : public ovIShareMailSender, public ovIBackgroundProcess {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESSCONTROL
  OV_DECL_OVISHAREMAILSENDER
  OV_DECL_OVIBACKGROUNDPROCESS

  std::vector<std::string> Recipients();
  int Mails() { return mMails.load(); }
  // What the next mails end with.
  std::atomic<nsresult> mResult{NS_OK};
  void Reset();

 private:
  ~MailSenderDouble() = default;
  std::mutex mMutex;
  std::vector<std::string> mRecipients;
  std::atomic<int> mMails{0};
  nsCOMPtr<ovIBackgroundProcessRunner> mRunner;
};

class HasherDouble final : public ovIProtocolDataAppender, public ovIBackgroundProcess {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESSCONTROL
  OV_DECL_OVIPROTOCOLDATAAPPENDER
  OV_DECL_OVIBACKGROUNDPROCESS

  int Runs() { return mRuns.load(); }
  // Names of the resources of the last run, in order.
  std::vector<std::string> Hashed();

 private:
  ~HasherDouble() = default;
  std::mutex mMutex;
  std::vector<std::string> mHashed;
  std::atomic<int> mRuns{0};
  nsCOMPtr<nsISimpleEnumerator> mResources;
  nsCOMPtr<ovIBackgroundProcessRunner> mRunner;
};

// Registers the four doubles once per process and hands them out.
struct Doubles {
  static void Install();
  static OnlineDouble* Online();
  static ShareServiceDouble* Shares();
  static MailSenderDouble* Mail();
  static HasherDouble* Hasher();
};

}  // namespace sharetest

#endif  // OV_TESTS_PEER_SHARE_SHAREDOUBLES_H_
