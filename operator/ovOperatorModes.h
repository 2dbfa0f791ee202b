// What the running stand-in is switched to, shared by its handlers and set
// through the control socket (ovOperatorControl): per request kind
// ("resolver.S", "resolver.Q", "hubinfo.Q", "hubinfo.N", "hubinfo.R",
// "features.dis") whether it is answered as usual, refused
// (NS_ERROR_NOT_AVAILABLE in the answer's result) or met with silence
// (no answer, the connection kept), and the status page's maintenance
// (X-Recheck seconds, 0: none) and reconnect dispersion (-1: none). Any
// thread; one lock guards it all.
#ifndef OV_OPERATOR_OVOPERATORMODES_H_
#define OV_OPERATOR_OVOPERATORMODES_H_

#include <map>
#include <string>

#include "core/src/ovLocks.h"
#include "nscore.h"

class ovOperatorModes {
 public:
  enum Mode { kNormal, kRefuse, kSilent };

  Mode ModeOf(const std::string& aKind);
  // False for a kind no handler has.
  bool SetMode(const std::string& aKind, Mode aMode);
  static bool KnownKind(const std::string& aKind);

  PRInt32 Maintenance();
  void SetMaintenance(PRInt32 aRecheckSeconds);
  PRInt32 ReconnectDispersion();
  void SetReconnectDispersion(PRInt32 aSeconds);

 private:
  ovMutex mLock;
  std::map<std::string, Mode> mModes OV_GUARDED_BY(mLock);
  PRInt32 mMaintenance OV_GUARDED_BY(mLock) = 0;
  PRInt32 mDispersion OV_GUARDED_BY(mLock) = -1;
};

#endif  // OV_OPERATOR_OVOPERATORMODES_H_
