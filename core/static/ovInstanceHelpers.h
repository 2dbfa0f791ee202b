// Helpers that create often-used objects, and the printable form of bytes,
// for callers that do not want to spell out the component. Results are
// platform result codes; an object handed out carries one reference for
// the caller. Stateless; any thread the created components allow.
#ifndef OV_CORE_STATIC_OVINSTANCEHELPERS_H_
#define OV_CORE_STATIC_OVINSTANCEHELPERS_H_

#include <prio.h>

#include "nsString.h"
#include "nscore.h"

class ovIIPAddress;
class ovILexicalAnalyzer;
class ovISocketWrapper;

// A new lexical analyzer; NS_ERROR_INVALID_ARG for a null out pointer.
nsresult OV_CreateLexicalAnalyzer(ovILexicalAnalyzer** aResult);

// aText becomes the bytes with printable ASCII as it is and every other
// byte as "%XX".
nsresult OV_BytesToString(const PRUint8* aBytes, PRUint32 aLength, nsACString& aText);

// An address object of that kind (its accessible flag) parsed from aText
// ("host" or "host:port"); a text it cannot parse leaves it without host.
nsresult OV_CreateIPAddressFromString(const nsACString& aText, PRInt32 aKind, ovIIPAddress** aResult);

// An address object for a platform address: its numeric host text and
// aPort, or the address's own port when aPort is 0. NS_ERROR_NOT_AVAILABLE
// when the address has no numeric text.
nsresult OV_CreateIPAddressFromNetAddr(const PRNetAddr* aAddress, PRInt32 aPort, PRInt32 aKind,
                                       ovIIPAddress** aResult);

// Fills aAddress from the object's host and port; NS_ERROR_NOT_AVAILABLE
// when the host is not a numeric address.
nsresult OV_IPAddressToNetAddr(ovIIPAddress* aAddress, PRNetAddr* aResult);

// The numeric text of a platform address ("192.0.2.7", "::1") and, with
// aWithPort, ":" and its port; empty when the platform has no text for it.
nsCString OV_NetAddrToText(const PRNetAddr& aAddress, bool aWithPort = false);

// The same of a connection's remote address; empty when the connection
// cannot tell it.
nsCString OV_PeerAddrToText(ovISocketWrapper* aConnection, bool aWithPort = false);

#endif  // OV_CORE_STATIC_OVINSTANCEHELPERS_H_
