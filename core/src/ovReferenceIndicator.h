// Counts the references to a token it owns and tells a listener about the
// first and the last. Transitions are queued under the lock and told by
// one thread at a time, outside the lock, in the order they happened: a
// thread that finds another one telling leaves its transition to it.
#ifndef OV_CORE_SRC_OVREFERENCEINDICATOR_H_
#define OV_CORE_SRC_OVREFERENCEINDICATOR_H_

#include <prlock.h>

#include <deque>

#include "nsCOMPtr.h"
#include "ovIReferenceIndicator.h"
#include "ovIReferenceIndicatorListener.h"

class ovReferenceIndicator final : public ovIReferenceIndicator {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIREFERENCEINDICATOR

  ovReferenceIndicator();

 private:
  ~ovReferenceIndicator();

  // The token: answers only nsISupports; its count is the indicator's.
  class Token final : public nsISupports {
   public:
    explicit Token(ovReferenceIndicator* aOwner) : mOwner(aOwner) {}
    NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
    NS_IMETHOD_(nsrefcnt) AddRef() override { return mOwner->TokenAddRef(); }
    NS_IMETHOD_(nsrefcnt) Release() override { return mOwner->TokenRelease(); }
    ~Token() override = default;

   private:
    ovReferenceIndicator* mOwner;
  };

  struct Transition {
    nsCOMPtr<ovIReferenceIndicatorListener> mListener;
    bool mReferenced;
  };

  nsrefcnt TokenAddRef();
  nsrefcnt TokenRelease();
  // Tells queued transitions until none is left; called without the lock,
  // by the thread that set mTelling.
  void TellPending();

  PRLock* mLock;
  Token* mToken;  // owned; null when it could not be made
  PRUint32 mTokenCount = 0;
  nsCOMPtr<ovIReferenceIndicatorListener> mListener;
  std::deque<Transition> mPending;
  bool mTelling = false;
};

#endif  // OV_CORE_SRC_OVREFERENCEINDICATOR_H_
