// A transport over a socket: the addresses of both ends, security
// information and callbacks, liveness and timeouts.
#ifndef OV_PLATFORM_NSISOCKETTRANSPORT_H_
#define OV_PLATFORM_NSISOCKETTRANSPORT_H_

#include "nsITransport.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prio.h>
#include "nsString.h"

// An abstract contract without code of its own: an implementing class takes its declarations from
// NS_DECL_NSISOCKETTRANSPORT, and a caller holding another interface of the object gets here
// through QueryInterface with the IID below.
class nsIInterfaceRequestor;

#define NS_ISOCKETTRANSPORT_IID \
  { 0xa76cca36, 0x7c60, 0x4e04, { 0xb2, 0xc4, 0xc7, 0x25, 0x6b, 0x38, 0x95, 0x2f } }

class nsISocketTransport : public nsITransport {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISOCKETTRANSPORT_IID)
  enum : PRUint32 { TIMEOUT_CONNECT = 0, TIMEOUT_READ_WRITE = 1 };

  NS_IMETHOD GetHost(nsACString& aHost) = 0;
  NS_IMETHOD GetPort(PRInt32* aPort) = 0;
  // Fills storage the caller provides; PRNetAddr is a union, so read its family before choosing
  // the inet or ipv6 member.
  NS_IMETHOD GetPeerAddr(PRNetAddr* aAddress) = 0;
  NS_IMETHOD GetSelfAddr(PRNetAddr* aAddress) = 0;
  // Typed as plain nsISupports, so the caller queries the result for the interface it needs; by
  // XPCOM convention it owns the returned reference.
  NS_IMETHOD GetSecurityInfo(nsISupports** aSecurityInfo) = 0;
  NS_IMETHOD GetSecurityCallbacks(nsIInterfaceRequestor** aCallbacks) = 0;
  NS_IMETHOD SetSecurityCallbacks(nsIInterfaceRequestor* aCallbacks) = 0;
  NS_IMETHOD IsAlive(PRBool* _retval) = 0;
  // aType is one of the TIMEOUT_ constants above, so 0 asks for the connect timeout and 1 for the
  // read/write one.
  NS_IMETHOD GetTimeout(PRUint32 aType, PRUint32* _retval) = 0;
  NS_IMETHOD SetTimeout(PRUint32 aType, PRUint32 aValue) = 0;
};

// Keep in step with the class: a pure method missing here leaves implementers abstract, and
// override rejects a signature that differs. Methods inherited from nsITransport are not included.
#define NS_DECL_NSISOCKETTRANSPORT                                            \
  NS_IMETHOD GetHost(nsACString& aHost) override;                             \
  NS_IMETHOD GetPort(PRInt32* aPort) override;                                \
  NS_IMETHOD GetPeerAddr(PRNetAddr* aAddress) override;                       \
  NS_IMETHOD GetSelfAddr(PRNetAddr* aAddress) override;                       \
  NS_IMETHOD GetSecurityInfo(nsISupports** aSecurityInfo) override;           \
  NS_IMETHOD GetSecurityCallbacks(nsIInterfaceRequestor** aCallbacks) override; \
  NS_IMETHOD SetSecurityCallbacks(nsIInterfaceRequestor* aCallbacks) override; \
  NS_IMETHOD IsAlive(PRBool* _retval) override;                               \
  NS_IMETHOD GetTimeout(PRUint32 aType, PRUint32* _retval) override;          \
  NS_IMETHOD SetTimeout(PRUint32 aType, PRUint32 aValue) override;

#endif  // OV_PLATFORM_NSISOCKETTRANSPORT_H_
