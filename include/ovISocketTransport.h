// The socket transport, `@ovelandi/network/socket-transport;1`: the
// platform's transport model (asynchronous, non-blocking streams) over any
// ovISocketWrapper. Made unconnected by the network context's Connect and
// attached later (OnMechanismResult of the connection layer, or Attach by
// an incoming protocol). Stream callbacks are delivered on the event queue
// given to Init until a wrapper is attached, then on the network context's
// socket thread. Every method may be called from any thread; the transport
// never calls its wrapper or a callback with its lock held.
#ifndef OV_INCLUDE_OVISOCKETTRANSPORT_H_
#define OV_INCLUDE_OVISOCKETTRANSPORT_H_

#include "nsISocketTransport.h"

class nsIEventQueue;
class ovISocketWrapper;

#define OV_SOCKETTRANSPORT_CONTRACTID "@ovelandi/network/socket-transport;1"
#define OV_ISOCKETTRANSPORT_IID \
  { 0x4f84dae0, 0x2516, 0x4501, { 0xa6, 0x56, 0x14, 0x88, 0x42, 0x1b, 0x1d, 0xee } }

class ovISocketTransport : public nsISocketTransport {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISOCKETTRANSPORT_IID)

  // Writes go through the upload shaper.
  NS_IMETHOD GetShaped(PRBool* aShaped) = 0;
  NS_IMETHOD SetShaped(PRBool aShaped) = 0;
  NS_IMETHOD Init(nsIEventQueue* aEventQueue) = 0;
  NS_IMETHOD Attach(ovISocketWrapper* aWrapper) = 0;
  // Lets go of the wrapper without closing it (a protocol takes it over);
  // both streams then fail with NS_ERROR_NOT_CONNECTED.
  NS_IMETHOD Detach() = 0;
  // The wrapper's peer identification, fetched once.
  NS_IMETHOD GetSecurityObject(nsISupports** aObject) = 0;
  NS_IMETHOD GetFileDesc(ovISocketWrapper** aFileDesc) = 0;
  NS_IMETHOD GetBytesRead(PRUint64* aBytesRead) = 0;
  NS_IMETHOD GetBytesWritten(PRUint64* aBytesWrite) = 0;
  // The ID the transport registry gave it.
  NS_IMETHOD GetID(PRUint32* aID) = 0;
  NS_IMETHOD SetID(PRUint32 aID) = 0;
};

#define OV_DECL_OVISOCKETTRANSPORT                                   \
  NS_IMETHOD GetShaped(PRBool* aShaped) override;                    \
  NS_IMETHOD SetShaped(PRBool aShaped) override;                     \
  NS_IMETHOD Init(nsIEventQueue* aEventQueue) override;              \
  NS_IMETHOD Attach(ovISocketWrapper* aWrapper) override;            \
  NS_IMETHOD Detach() override;                                      \
  NS_IMETHOD GetSecurityObject(nsISupports** aObject) override;      \
  NS_IMETHOD GetFileDesc(ovISocketWrapper** aFileDesc) override;     \
  NS_IMETHOD GetBytesRead(PRUint64* aBytesRead) override;            \
  NS_IMETHOD GetBytesWritten(PRUint64* aBytesWrite) override;        \
  NS_IMETHOD GetID(PRUint32* aID) override;                          \
  NS_IMETHOD SetID(PRUint32 aID) override;

#endif  // OV_INCLUDE_OVISOCKETTRANSPORT_H_
