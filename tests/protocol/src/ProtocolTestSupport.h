// Shared by the data-transfer tests: scripted plug-ins and protocol
// instances, a listener that records completions, and waiting for them.
#ifndef OV_TESTS_PROTOCOL_SRC_PROTOCOLTESTSUPPORT_H_
#define OV_TESTS_PROTOCOL_SRC_PROTOCOLTESTSUPPORT_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIOperationListener.h"
#include "ovIResource.h"

namespace prototest {

// A protocol instance that only remembers which plug-in made it.
class NamedInstance final : public ovIDataTransferProtocol {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST
  OV_DECL_OVIDATATRANSFERPROTOCOL
  explicit NamedInstance(std::string aName) : mName(std::move(aName)) {}
  const std::string mName;

 private:
  ~NamedInstance() = default;
};

// A plug-in answering as scripted. Its append records the call, whether it
// ran on "ovelandi.background", and completes with mAppendResult at once
// (mAppendCallResult, when a failure, is returned instead of completing).
class ScriptedPlugin final : public ovIDataProtocolPlugin {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDATAPROTOCOLPLUGIN
  explicit ScriptedPlugin(std::string aName) : mName(std::move(aName)) {}

  const std::string mName;
  PRInt32 mAvailability = OV_AVAILABILITY_NONE;
  nsresult mAvailabilityResult = NS_OK;
  PRBool mHasInfo = PR_FALSE;
  nsresult mHasInfoResult = NS_OK;
  nsresult mCreateResult = NS_OK;
  nsresult mRemoveResult = NS_OK;
  nsresult mAppendResult = NS_OK;
  nsresult mAppendCallResult = NS_OK;
  // How often the append reports its result (a faulty plug-in's 2).
  int mCompletions = 1;
  // Called in the append before it completes (say, to register a plug-in).
  std::function<void()> mDuringAppend;

  std::atomic<int> mAppends{0};
  std::atomic<int> mRemoves{0};
  std::atomic<bool> mAppendOnBackground{true};
  // What the append was handed.
  std::mutex mLock;
  std::vector<std::string> mOperations;

 private:
  ~ScriptedPlugin() = default;
};

// Records every completion.
class RecordingListener final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIOPERATIONLISTENER

  struct Call {
    nsCOMPtr<nsISupports> mSubject;
    nsCOMPtr<nsISupports> mData;
    std::string mOperation;
    nsresult mStatus;
  };
  std::vector<Call> Calls();
  size_t Count();

 private:
  ~RecordingListener() = default;
  std::mutex mLock;
  std::vector<Call> mCalls;
};

// The names of the NamedInstance objects the enumerator yields, in order.
std::vector<std::string> InstanceNames(nsISimpleEnumerator* aInstances);

}  // namespace prototest

#endif  // OV_TESTS_PROTOCOL_SRC_PROTOCOLTESTSUPPORT_H_
