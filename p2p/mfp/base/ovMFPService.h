// The MFP service (see ovIMFPService.h): the process's engine instance on a
// UDP port searched from the configuration's Port down to LowestPort, its
// crypto callback and polling loop, and the user's two preferences
// ("ovelandi.enable_mfp", "ovelandi.mfp_approach", observed).
//
// Init, Start, Shutdown, Bind, Unbind: the main thread (Shutdown also on
// the polling thread when the loop ends by itself). Getters: any thread.
// mLock guards the state, the preference values and the approach; it is
// never held across a call into the engine, the loop or the callback.
// Shutdown destroys the instance, so the service can be started again.
#ifndef OV_P2P_MFP_BASE_OVMFPSERVICE_H_
#define OV_P2P_MFP_BASE_OVMFPSERVICE_H_

#include <cstdint>
#include <shared_mutex>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "ovIMFPConfig.h"
#include "ovIMFPCryptoCallback.h"
#include "ovIMFPPollingLoop.h"
#include "ovIMFPService.h"

class nsIPrefBranch;

#define OV_MFP_PREF_ENABLE "ovelandi.enable_mfp"
#define OV_MFP_PREF_APPROACH "ovelandi.mfp_approach"

// One engine call of a wrapper on an instance a service made: while it
// lives the service's Shutdown waits before destroying the instance, and
// Live is false once that instance was destroyed (also when another one
// took its address since). Any thread.
class ovMFPInstanceUse {
 public:
  ovMFPInstanceUse(MFP_instance_h aInstance, uint64_t aGeneration);
  bool Live() const { return mLive; }
  // What a wrapper keeps of its instance: 0 when it is not alive.
  static uint64_t GenerationOf(MFP_instance_h aInstance);

 private:
  std::shared_lock<std::shared_mutex> mHold;
  bool mLive = false;
};

class ovMFPService final : public ovIMFPService, public nsIObserver, public ovIMFPPollingLoopListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMFPSERVICE
  NS_DECL_NSIOBSERVER
  OV_DECL_OVIMFPPOLLINGLOOPLISTENER

  enum State { eCreated = 0, eDestroying = 1, eInitialized = 2, eDestroyed = 3, eRunning = 4, eUnbound = 5 };
  // The enable preference: said enabled, said disabled, not set.
  enum EnablePref { ePrefEnabled = 0, ePrefDisabled = 1, ePrefUnset = 2 };

  ovMFPService() = default;
  State GetState();

 private:
  ~ovMFPService();
  void ReadPreferences(nsIPrefBranch* aBranch);
  nsresult CreateInstance(ovINetworkContext* aNetworkContext);
  void CopyOptions();

  ovMutex mLock;
  State mState OV_GUARDED_BY(mLock) = eCreated;
  EnablePref mEnablePref OV_GUARDED_BY(mLock) = ePrefUnset;
  PRBool mEnabledByDefault OV_GUARDED_BY(mLock) = PR_FALSE;
  PRUint16 mConnApproach OV_GUARDED_BY(mLock) = 4;
  MFP_instance_h mMFPi OV_GUARDED_BY(mLock) = nullptr;
  nsCOMPtr<ovIMFPConfig> mConfig OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIMFPPollingLoop> mLoop OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIMFPCryptoCallback> mCrypto OV_GUARDED_BY(mLock);
};

#endif  // OV_P2P_MFP_BASE_OVMFPSERVICE_H_
