// The background unpersister (see ovIBackgroundUnpersister.h). The runner
// is set once while preparing, under mLock, and read under it by the
// forwarded control operations (any thread). The work (query, result and
// work list) is prepared before Start and afterwards touched only by the
// runner's steps, which run one at a time.
//
// This object holds the runner; the runner holds a small process object
// that forwards its steps here and holds this object only from Start to
// the end of the run, so an unpersister prepared but never started (or
// whose start failed) is freed with its last reference.
#ifndef OV_DATABASE_SRC_OVBACKGROUNDUNPERSISTER_H_
#define OV_DATABASE_SRC_OVBACKGROUNDUNPERSISTER_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"
#include "ovIAppendingEnumerator.h"
#include "ovIBackgroundProcess.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIBackgroundUnpersister.h"
#include "ovIResource.h"
#include "ovIResourceQuery.h"

class ovBackgroundUnpersister final : public ovIBackgroundUnpersister, public ovIBackgroundProcess {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESSCONTROL
  OV_DECL_OVIBACKGROUNDUNPERSISTER
  OV_DECL_OVIBACKGROUNDPROCESS

  ovBackgroundUnpersister() = default;

 private:
  // The runner's process: forwards to the unpersister, which it keeps
  // alive while a run is on.
  class Steps final : public ovIBackgroundProcess {
   public:
    NS_DECL_ISUPPORTS
    OV_DECL_OVIBACKGROUNDPROCESS
    explicit Steps(ovBackgroundUnpersister* aTarget) : mTarget(aTarget) {}
    // From Start until ProcessFinish.
    void Hold() { mHeld = mTarget; }
    void Drop() { mHeld = nullptr; }
    // The unpersister's death, when no run holds it.
    void Detach() { mTarget = nullptr; }

   private:
    ~Steps() = default;
    ovBackgroundUnpersister* mTarget;
    nsCOMPtr<ovIBackgroundUnpersister> mHeld;
  };

  ~ovBackgroundUnpersister() override;

  nsCOMPtr<ovIBackgroundProcessRunner> Runner();
  // Keeps the flag, makes the runner and becomes its process.
  nsresult MakeRunner(PRBool aFlag);
  // Deletes one resource: a list itself (its items appended to the work),
  // anything else through its type's adapter.
  nsresult UnpersistOne(ovIResource* aResource);

  PRBool mFlag = PR_FALSE;
  nsCOMPtr<ovIResourceQuery> mQuery;
  nsCOMPtr<nsISimpleEnumerator> mResults;
  nsCOMPtr<ovIAppendingEnumerator> mEnum;
  ovMutex mLock;
  nsCOMPtr<ovIBackgroundProcessRunner> mRunner OV_GUARDED_BY(mLock);
  nsCOMPtr<Steps> mSteps OV_GUARDED_BY(mLock);
};

#endif  // OV_DATABASE_SRC_OVBACKGROUNDUNPERSISTER_H_
