// Factory constructor of the peer start-up row.
#ifndef OV_PEER_STARTUP_OVPEERSTARTUPCONSTRUCTOR_H_
#define OV_PEER_STARTUP_OVPEERSTARTUPCONSTRUCTOR_H_

#include <new>

#include "nsIGenericFactory.h"
#include "peer/startup/ovPeerStartup.h"

NS_GENERIC_FACTORY_CONSTRUCTOR(ovPeerStartup)

#endif  // OV_PEER_STARTUP_OVPEERSTARTUPCONSTRUCTOR_H_
