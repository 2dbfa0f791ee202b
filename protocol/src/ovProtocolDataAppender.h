// The protocol data appender (ovIProtocolDataAppender.h): a background
// process whose loop step hands one resource to the registrar and pauses
// the runner until the registrar reports that resource done.
#ifndef OV_PROTOCOL_SRC_OVPROTOCOLDATAAPPENDER_H_
#define OV_PROTOCOL_SRC_OVPROTOCOLDATAAPPENDER_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"
#include "ovIBackgroundProcess.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIOperationListener.h"
#include "ovIProtocolDataAppender.h"

class ovProtocolDataAppender final : public ovIProtocolDataAppender,
                                     public ovIBackgroundProcess,
                                     public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESSCONTROL
  OV_DECL_OVIPROTOCOLDATAAPPENDER
  OV_DECL_OVIBACKGROUNDPROCESS
  OV_DECL_OVIOPERATIONLISTENER

  ovProtocolDataAppender() = default;

 private:
  ~ovProtocolDataAppender() = default;
  nsCOMPtr<ovIBackgroundProcessRunner> Runner();

  ovMutex mLock;
  nsCOMPtr<nsISimpleEnumerator> mResources OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBackgroundProcessRunner> mRunner OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIDataProtocolRegistrar> mRegistrar OV_GUARDED_BY(mLock);
  PRUint64 mCount OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_PROTOCOL_SRC_OVPROTOCOLDATAAPPENDER_H_
