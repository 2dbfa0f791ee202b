/*
 * Expands one macro into eight functions, one for each component class, which pass their three
 * arguments to NS_ConstructComponent and return its result.
 */
#include "network/session/src/ovSessionConstructors.h"

#include "network/session/src/ovAsyncPacketReceiveListener.h"
#include "network/session/src/ovNamespacePacketFilter.h"
#include "network/session/src/ovPacketIdFilter.h"
#include "network/session/src/ovRawPacketFilter.h"
#include "network/session/src/ovSessionService.h"
#include "network/session/src/ovXmlPacket.h"
#include "network/session/src/ovXmlPacketSigner.h"
#include "network/session/src/ovXmppProtocolFactory.h"
#include "nsIGenericFactory.h"

// The pasted name must match the header's declaration: ovXmlPacket becomes ovXmlPacketConstructor.
#define OV_SESSION_CONSTRUCTOR(_class)                                                \
  nsresult _class##Constructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) { \
    return NS_ConstructComponent<_class>(aOuter, aIID, aResult);                      \
  }

// Each class named here needs its header included above, since the template is instantiated with
// the full type.
OV_SESSION_CONSTRUCTOR(ovAsyncPacketReceiveListener)
OV_SESSION_CONSTRUCTOR(ovNamespacePacketFilter)
OV_SESSION_CONSTRUCTOR(ovPacketIdFilter)
OV_SESSION_CONSTRUCTOR(ovRawPacketFilter)
OV_SESSION_CONSTRUCTOR(ovSessionService)
OV_SESSION_CONSTRUCTOR(ovXmlPacket)
OV_SESSION_CONSTRUCTOR(ovXmlPacketSigner)
OV_SESSION_CONSTRUCTOR(ovXmppProtocolFactory)

#undef OV_SESSION_CONSTRUCTOR
