// A window on a data validity map: the parent's bytes from an offset for a
// length, seen as a map of their own from offset 0 (see ovIDataValidity.h
// and ovIDataSubValidity.h). Made only by CreateSubValidity. Data
// operations are the parent's; changes stay inside the window. While the
// window has listeners it listens to its parent, which then holds it.
#ifndef OV_FILE_SRC_OVDATASUBVALIDITY_H_
#define OV_FILE_SRC_OVDATASUBVALIDITY_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "ovIDataSubValidity.h"
#include "ovIDataValidity.h"
#include "ovIDataValidityListener.h"

class ovDataSubValidity final : public ovIDataValidity,
                                public ovIDataValidityListener,
                                public ovIDataSubValidity,
                                public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_DECL_OVIDATAVALIDITY
  OV_DECL_OVIDATAVALIDITYLISTENER
  OV_DECL_OVIDATASUBVALIDITY

  ovDataSubValidity() = default;
  // Once, before the window is handed out.
  nsresult Init(PRUint64 aOffset, PRUint64 aLength, ovIDataValidity* aParent);

 private:
  ~ovDataSubValidity() override = default;
  // The window's [aOffset, aOffset + aLength) cut to the window; false
  // when aOffset lies beyond its end.
  bool Clip(PRUint64 aOffset, PRUint64& aLength) const;

  // Written once by Init, before the window is shared.
  bool mInitialized = false;
  PRUint64 mOffset = 0;
  PRUint64 mLength = 0;
  nsCOMPtr<ovIDataValidity> mParent;

  ovMutex mListenerLock;
  std::vector<nsCOMPtr<ovIDataValidityListener>> mListeners OV_GUARDED_BY(mListenerLock);
};

#endif  // OV_FILE_SRC_OVDATASUBVALIDITY_H_
