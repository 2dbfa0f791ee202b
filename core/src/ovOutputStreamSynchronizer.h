// Output Stream Synchronizer (see ovIOutputStreamSynchronizer.h): a root
// made by contract ID, or a clone of one. Position and open flag are this
// synchronizer's own and change only under the root's lock.
#ifndef OV_CORE_SRC_OVOUTPUTSTREAMSYNCHRONIZER_H_
#define OV_CORE_SRC_OVOUTPUTSTREAMSYNCHRONIZER_H_

#include "core/static/ovWeakReferenceSupport.h"
#include "nsISeekableStream.h"
#include "ovIOutputStreamSynchronizer.h"
#include "ovSynchronizerRoot.h"

class ovOutputStreamSynchronizer final : public ovIOutputStreamSynchronizer,
                                         public nsISeekableStream,
                                         public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  NS_DECL_NSIOUTPUTSTREAM
  OV_DECL_OVIOUTPUTSTREAMSYNCHRONIZER
  NS_DECL_NSISEEKABLESTREAM

  ovOutputStreamSynchronizer() = default;

 private:
  ovOutputStreamSynchronizer(ovOutputSynchronizerRoot* aRoot, ovOutputStreamSynchronizer* aRootSynchronizer,
                             PRUint64 aPosition);
  ~ovOutputStreamSynchronizer() override;

  // Under the root's lock: the copy WriteFrom falls back to.
  nsresult CopyFrom(nsIInputStream* aSource, PRUint32 aCount, PRUint32* aWritten);

  nsRefPtr<ovOutputSynchronizerRoot> mRoot;
  nsCOMPtr<ovIOutputStreamSynchronizer> mRootSynchronizer;
  PRUint64 mPosition = 0;
  bool mOpened = false;
};

#endif  // OV_CORE_SRC_OVOUTPUTSTREAMSYNCHRONIZER_H_
