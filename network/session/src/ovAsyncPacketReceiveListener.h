// Moves the handling of received packets and channel closes to another
// thread (see ovIAsyncPacketReceiveListener in ovIPacketReceiveListener.h).
#ifndef OV_NETWORK_SESSION_SRC_OVASYNCPACKETRECEIVELISTENER_H_
#define OV_NETWORK_SESSION_SRC_OVASYNCPACKETRECEIVELISTENER_H_

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovIPacketReceiveListener.h"

class ovAsyncPacketReceiveListener final : public ovIAsyncPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVIPACKETCHANNELLISTENER
  OV_DECL_OVIASYNCPACKETRECEIVELISTENER

  ovAsyncPacketReceiveListener() = default;

 private:
  ~ovAsyncPacketReceiveListener() = default;

  // Set once by Init, before the listener is handed to a session.
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovIPacketReceiveListener> mTarget;
};

#endif  // OV_NETWORK_SESSION_SRC_OVASYNCPACKETRECEIVELISTENER_H_
