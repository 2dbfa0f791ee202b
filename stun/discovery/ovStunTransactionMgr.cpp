/*
 * Owns the binding transactions and decides when each is resent or given up. Create builds and
 * stores one, FindPending matches an answer to it, and Tick drives the retries through callbacks,
 * so the sending and the reactions stay with the caller. The raw pointers handed out stay valid as
 * the list grows and until Sweep erases the disposed entries.
 */
#include "stun/discovery/ovStunTransactionMgr.h"

#include <algorithm>
#include <cstring>

#include "nsServiceManagerUtils.h"
#include "ovLog.h"
#include "stun/protocol/ovStunOutBuffer.h"

#define OV_LOG_MODULE "stun"

// Has to succeed before Create, which refuses to work without the random generator.
nsresult ovStunTransactionMgr::Init() {
  nsresult rv;
  mRandom = do_GetService("@ovelandi/security/random;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return mRandom->Init();
}

nsresult ovStunTransactionMgr::Create(uint32_t aServer, int32_t aTest, uint32_t aChangeRequest, bool aToAlternate,
                                      bool aPlain, ovStunClientTransaction** aResult) {
  NS_ENSURE_TRUE(mRandom && aResult, NS_ERROR_NOT_INITIALIZED);
  auto tx = std::make_unique<ovStunClientTransaction>();
  tx->mServer = aServer;
  tx->mTest = aTest;
  tx->mToAlternate = aToAlternate;
  nsresult rv = mRandom->GetRandomSequence(tx->mTid, sizeof(tx->mTid));
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "ovIRandomGenerator::GetRandomSequence(..) failed with %x", unsigned(rv));
    return rv;
  }
  ovStunMsg request;
  request.SetKind(ovStunMsg::eBindingRequest);
  request.SetPlainTypes(aPlain);
  request.SetTransactionId(tx->mTid);
  nsRefPtr<ovStunAttrib> change = ovStunMsg::CreateAttrib(ovStunAttribTypeRegistry::Get().Lookup(eChangeRequest));
  NS_ENSURE_TRUE(change, NS_ERROR_OUT_OF_MEMORY);
  static_cast<ovStunFlagsAttrib*>(change.get())->SetValue(aChangeRequest);
  NS_ENSURE_TRUE(request.AddAttrib(change), NS_ERROR_FAILURE);
  ovStunOutBuffer out(request.EncodedLength());
  NS_ENSURE_TRUE(request.Encode(out), NS_ERROR_FAILURE);
  // The request is encoded once. Retries repeat the same bytes and transaction id, so a reply to
  // any of the sends matches.
  tx->mRequest.assign(out.Data(), out.Data() + out.Length());
  *aResult = tx.get();
  mTransactions.push_back(std::move(tx));
  return NS_OK;
}

ovStunClientTransaction* ovStunTransactionMgr::FindPending(const uint8_t aTid[16]) {
  for (auto& tx : mTransactions) {
    if (tx->IsPending() && memcmp(tx->mTid, aTid, 16) == 0) return tx.get();
  }
  return nullptr;
}

void ovStunTransactionMgr::Tick(uint32_t aNow, const std::function<bool(ovStunClientTransaction*)>& aSend,
                                const std::function<void(ovStunClientTransaction*)>& aDead) {
  std::vector<ovStunClientTransaction*> dead;
  // Looks at pending entries by the time since their last send. One sent once at 100 and checked
  // at 350 has waited 250, which is compared with kRetryGaps[0]. After kSends sends, kLastWait
  // applies instead, and then the entry is dead.
  for (auto& tx : mTransactions) {
    if (!tx->IsPending()) continue;
    // The subtraction below is unsigned and would wrap to a huge wait if the time had gone
    // backwards.
    if (aNow < tx->mLastSend) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Assertion failed: curTime >= GetLastSendTime(), flux capacitor turned on ?");
      continue;
    }
    uint32_t since = aNow - tx->mLastSend;
    if (tx->mSendCount >= kSends) {
      if (since >= kLastWait) {
        tx->mState = ovStunClientTransaction::eDead;
        dead.push_back(tx.get());
      }
      continue;
    }
    // An entry not yet sent has no gap to look up; the index would fall below zero.
    if (tx->mSendCount == 0) continue;
    uint32_t gap = kRetryGaps[tx->mSendCount - 1];
    if (since < gap) continue;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "%u:%d %u. retrying %lums, diff %lums", unsigned(tx->mServer), tx->mTest,
                unsigned(tx->mSendCount), (unsigned long)gap, (unsigned long)since);
    if (!aSend(tx.get()))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "%u:%d unable to retry transaction", unsigned(tx->mServer), tx->mTest);
  }
  // Reactions may add transactions: the list is not walked meanwhile.
  for (ovStunClientTransaction* tx : dead) aDead(tx);
}

// Returns a copy of the pointers, so the caller can dispose of them, which may alter the list,
// while walking the result.
std::vector<ovStunClientTransaction*> ovStunTransactionMgr::Pending() {
  std::vector<ovStunClientTransaction*> pending;
  for (auto& tx : mTransactions) {
    if (tx->IsPending()) pending.push_back(tx.get());
  }
  return pending;
}

// Frees the disposed entries, so call it when no pointer to one is in use. Dead entries stay until
// the reaction has marked them disposed.
void ovStunTransactionMgr::Sweep() {
  mTransactions.erase(std::remove_if(mTransactions.begin(), mTransactions.end(),
                                     [](const auto& tx) { return tx->mState == ovStunClientTransaction::eDisposed; }),
                      mTransactions.end());
}
