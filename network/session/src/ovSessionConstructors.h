// Row constructors of the sessions layer, for the module's component table.
//
//   row 84  ovAsyncPacketReceiveListenerConstructor  plain
//   row 85  ovNamespacePacketFilterConstructor       plain
//   row 86  ovPacketIdFilterConstructor              plain
//   row 88  ovRawPacketFilterConstructor             plain
//   row 89  ovSessionServiceConstructor              plain
//   row 83  ovXmlPacketSignerConstructor             plain
//   row 90  ovXmlPacketConstructor                   plain
//   row 100 ovXmppProtocolFactoryConstructor         plain
#ifndef OV_NETWORK_SESSION_SRC_OVSESSIONCONSTRUCTORS_H_
#define OV_NETWORK_SESSION_SRC_OVSESSIONCONSTRUCTORS_H_

#include "nsISupports.h"

nsresult ovAsyncPacketReceiveListenerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovNamespacePacketFilterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovPacketIdFilterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovRawPacketFilterConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovSessionServiceConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovXmlPacketConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovXmlPacketSignerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovXmppProtocolFactoryConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);

#endif  // OV_NETWORK_SESSION_SRC_OVSESSIONCONSTRUCTORS_H_
