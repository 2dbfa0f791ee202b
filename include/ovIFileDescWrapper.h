// The TCP descriptor wrapper's own face: whether a TLS handshake started
// by SetSSL is still under way, a copy of the wrapper, how long the
// connection has been quiet and an abort that its owner hears of. Any
// thread; the descriptor is used under the wrapper's lock only.
#ifndef OV_INCLUDE_OVIFILEDESCWRAPPER_H_
#define OV_INCLUDE_OVIFILEDESCWRAPPER_H_

#include "nsISupports.h"

#define OV_IFILEDESCWRAPPER_IID \
  { 0x998dda76, 0x5787, 0x4ab0, { 0xa7, 0x94, 0x39, 0x0f, 0xfe, 0xdd, 0x6f, 0x69 } }

class ovIFileDescWrapper : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILEDESCWRAPPER_IID)
  NS_IMETHOD IsHandshakePending(PRBool* aPending) = 0;
  NS_IMETHOD Copy(ovIFileDescWrapper** aCopy) = 0;
  // Milliseconds since a byte last went either way on the connection (the
  // kernel's count); NS_ERROR_NOT_INITIALIZED once it is closed.
  NS_IMETHOD GetQuietMilliseconds(PRUint32* aMilliseconds) = 0;
  // Shuts the connection down both ways: the peer sees it end at once,
  // and whoever polls the wrapper reads its end and closes it as usual.
  NS_IMETHOD Abort() = 0;
};

#define OV_DECL_OVIFILEDESCWRAPPER                        \
  NS_IMETHOD IsHandshakePending(PRBool* aPending) override; \
  NS_IMETHOD Copy(ovIFileDescWrapper** aCopy) override;   \
  NS_IMETHOD GetQuietMilliseconds(PRUint32* aMilliseconds) override; \
  NS_IMETHOD Abort() override;

#endif  // OV_INCLUDE_OVIFILEDESCWRAPPER_H_
