// The "default" mechanism: tries the registered mechanisms in turn (or the
// peer's preferred one, or "direct" for a peer named by its address) and
// reports the first success or the last failure exactly once. Serves one
// Connect; its results arrive one at a time from the mechanisms it tried.
#ifndef OV_NETWORK_CONTEXT_SRC_OVDEFAULTCONNECTIONMECHANISM_H_
#define OV_NETWORK_CONTEXT_SRC_OVDEFAULTCONNECTIONMECHANISM_H_

#include <memory>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovINetworkContext.h"

class ovDefaultConnectionMechanism final : public ovIConnectionMechanism, public ovIConnectionMechanismListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISM
  OV_DECL_OVICONNECTIONMECHANISMLISTENER

  ovDefaultConnectionMechanism() = default;
  // Once; the object keeps the list (null: NS_ERROR_INVALID_POINTER).
  nsresult SetMechanismNames(std::unique_ptr<std::vector<std::string>> aNames);

 private:
  ~ovDefaultConnectionMechanism() = default;
  nsresult ChooseNext(nsCOMPtr<ovIConnectionMechanism>& aMechanism);
  // Connects the next mechanism that will take the request.
  nsresult ConnectNext();
  void Deliver(ovIConnectionMechanism* aMechanism, nsresult aStatus, ovISocketWrapper* aWrapper);

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<ovIConnectionMechanismListener> mListener;
  nsCOMPtr<nsISupports> mContext;
  nsCOMPtr<ovIHostInfoStructure> mThisHostSetup;
  nsCOMPtr<ovIHostInfoStructure> mPeerHostInfo;
  PRUint32 mFlags = 0;
  const char* mPreferred = nullptr;
  bool mUsePreferred = false;
  PRUint32 mIndex = 0;
  nsCString mName;
  std::unique_ptr<std::vector<std::string>> mDefaultMechanismNames;
};

#endif  // OV_NETWORK_CONTEXT_SRC_OVDEFAULTCONNECTIONMECHANISM_H_
