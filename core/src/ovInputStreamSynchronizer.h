// Input Stream Synchronizer (see ovIInputStreamSynchronizer.h): a root
// made by contract ID, or a clone of one, possibly bounded to a window.
// The position changes only under the root's lock; it is atomic because
// Tell reads it without the lock.
#ifndef OV_CORE_SRC_OVINPUTSTREAMSYNCHRONIZER_H_
#define OV_CORE_SRC_OVINPUTSTREAMSYNCHRONIZER_H_

#include <atomic>

#include "core/static/ovWeakReferenceSupport.h"
#include "nsISeekableStream.h"
#include "ovIInputStreamSynchronizer.h"
#include "ovSynchronizerRoot.h"

class ovInputStreamSynchronizer final : public ovIInputStreamSynchronizer,
                                        public nsISeekableStream,
                                        public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  NS_DECL_NSIINPUTSTREAM
  OV_DECL_OVIINPUTSTREAMSYNCHRONIZER
  NS_DECL_NSISEEKABLESTREAM

  ovInputStreamSynchronizer() = default;

 private:
  ovInputStreamSynchronizer(ovInputSynchronizerRoot* aRoot, ovInputStreamSynchronizer* aRootSynchronizer,
                            PRUint64 aStart, PRInt64 aLength);
  ~ovInputStreamSynchronizer() override;

  // Under the root's lock: clamps a bounded read to the window. False when
  // nothing is left; aResult then holds what to answer.
  bool ClampToWindow(PRUint32& aCount, nsresult& aResult);
  // Under the root's lock: opens, seeks and runs aRead on the stream.
  template <class ReadFn>
  nsresult ReadLocked(PRUint32 aCount, PRUint32* aResult, ReadFn aRead);

  nsRefPtr<ovInputSynchronizerRoot> mRoot;
  nsCOMPtr<ovIInputStreamSynchronizer> mRootSynchronizer;
  std::atomic<PRUint64> mPosition{0};
  bool mOpened = false;
  PRUint64 mEnd = 0;
  bool mHasEnd = false;
  bool mEndReported = false;
};

#endif  // OV_CORE_SRC_OVINPUTSTREAMSYNCHRONIZER_H_
