// Binding Requests of one discovery with their retransmission schedule,
// matched to responses by transaction identifier. Lives on the discovery
// thread (created on the starting thread before the discovery thread runs).
#ifndef OV_STUN_DISCOVERY_OVSTUNTRANSACTIONMGR_H_
#define OV_STUN_DISCOVERY_OVSTUNTRANSACTIONMGR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIRandomGenerator.h"
#include "stun/protocol/ovStunMsg.h"

struct ovStunClientTransaction {
  enum State { eNew = 0, ePending = 1, eAnswered = 2, eDead = 3, eDisposed = 4 };

  uint32_t mServer = 0;
  int32_t mTest = 0;
  bool mToAlternate = false;
  uint32_t mSendCount = 0;
  uint32_t mLastSend = 0;
  std::vector<uint8_t> mRequest;
  ovStunMsg mResponse;
  uint8_t mTid[16] = {};
  State mState = eNew;

  bool IsPending() const { return mState == ePending; }
};

class ovStunTransactionMgr {
 public:
  // Retransmission gaps after send 1 to 6; a 7th send dies 1600 ms later.
  static constexpr uint32_t kRetryGaps[6] = {100, 300, 700, 1500, 3100, 4700};
  static constexpr uint32_t kSends = 7;
  static constexpr uint32_t kLastWait = 1600;

  // Gets the secured random generator.
  nsresult Init();
  // A Binding Request with a fresh identifier and one CHANGE-REQUEST of
  // aChangeRequest, encoded at once (plain RFC 3489 types when aPlain).
  nsresult Create(uint32_t aServer, int32_t aTest, uint32_t aChangeRequest, bool aToAlternate, bool aPlain,
                  ovStunClientTransaction** aResult);
  ovStunClientTransaction* FindPending(const uint8_t aTid[16]);
  // One tick of the clock at aNow: due retransmissions go through aSend;
  // transactions whose last send went unanswered long enough become dead
  // and are handed to aDead.
  void Tick(uint32_t aNow, const std::function<bool(ovStunClientTransaction*)>& aSend,
            const std::function<void(ovStunClientTransaction*)>& aDead);
  // Every transaction that is pending, for the end of the run.
  std::vector<ovStunClientTransaction*> Pending();
  // Deletes the disposed ones.
  void Sweep();

 private:
  nsCOMPtr<ovIRandomGenerator> mRandom;
  std::vector<std::unique_ptr<ovStunClientTransaction>> mTransactions;
};

#endif  // OV_STUN_DISCOVERY_OVSTUNTRANSACTIONMGR_H_
