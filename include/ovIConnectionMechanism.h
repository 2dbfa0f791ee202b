// The ways of reaching a peer, one component each under
// "@ovelandi/network/connection-mechanism;1?name=" + name. Connect starts an
// attempt and returns at once; when it returned success exactly one
// OnMechanismResult follows on the listener (from whatever thread the
// mechanism finishes on), when it failed none does. Init is called once per
// name on a throw-away instance at registration: whatever it sets up must
// outlive that instance. thisHostSetup may be null.
#ifndef OV_INCLUDE_OVICONNECTIONMECHANISM_H_
#define OV_INCLUDE_OVICONNECTIONMECHANISM_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIConnectionMechanism;
class ovIHostInfoStructure;
class ovINetworkContext;
class ovISocketWrapper;

#define OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX "@ovelandi/network/connection-mechanism;1?name="
#define OV_ICONNECTIONMECHANISM_IID \
  { 0x26c5eafe, 0xf8ee, 0x43f1, { 0xba, 0x40, 0x1e, 0x37, 0x38, 0x8d, 0xf7, 0xb1 } }
#define OV_ICONNECTIONMECHANISMLISTENER_IID \
  { 0x941e5c37, 0x1a9f, 0x4140, { 0x96, 0xda, 0x4b, 0xb8, 0xbd, 0xc9, 0x39, 0xf3 } }
#define OV_IPOOLEDCONNECTIONMECHANISM_IID \
  { 0xbfc3882f, 0xc23e, 0x4b64, { 0xb3, 0x62, 0x25, 0x16, 0x93, 0x1e, 0x23, 0x28 } }

class ovIConnectionMechanismListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICONNECTIONMECHANISMLISTENER_IID)
  // aMechanism null when none could be tried; aSocketWrapper the connected
  // wrapper on success, null on failure.
  NS_IMETHOD OnMechanismResult(ovIConnectionMechanism* aMechanism, nsresult aStatus,
                               ovISocketWrapper* aSocketWrapper) = 0;
};

class ovIConnectionMechanism : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICONNECTIONMECHANISM_IID)
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) = 0;
  NS_IMETHOD Capability(ovIHostInfoStructure* aThisHostSetup, ovIHostInfoStructure* aPeerHostInfo,
                        PRBool* aCapable) = 0;
  NS_IMETHOD Connect(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aThisHostSetup,
                     ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext, PRUint32 aFlags,
                     ovIConnectionMechanismListener* aListener) = 0;
  NS_IMETHOD Clone(ovIConnectionMechanism** aMechanism) = 0;
  NS_IMETHOD GetName(nsACString& aName) = 0;
};

// Succeeds only when the mechanism takes the request over with a connection
// it already holds to that peer (the result then arrives on aListener).
class ovIPooledConnectionMechanism : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPOOLEDCONNECTIONMECHANISM_IID)
  NS_IMETHOD ConnectPooled(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aPeerHostInfo,
                           nsISupports* aContext, PRUint32 aFlags, ovIConnectionMechanismListener* aListener) = 0;
};

#define OV_DECL_OVICONNECTIONMECHANISMLISTENER                                                \
  NS_IMETHOD OnMechanismResult(ovIConnectionMechanism* aMechanism, nsresult aStatus,          \
                               ovISocketWrapper* aSocketWrapper) override;

#define OV_DECL_OVICONNECTIONMECHANISM                                                              \
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) override;                                     \
  NS_IMETHOD Capability(ovIHostInfoStructure* aThisHostSetup, ovIHostInfoStructure* aPeerHostInfo,  \
                        PRBool* aCapable) override;                                                 \
  NS_IMETHOD Connect(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aThisHostSetup,      \
                     ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext, PRUint32 aFlags,   \
                     ovIConnectionMechanismListener* aListener) override;                           \
  NS_IMETHOD Clone(ovIConnectionMechanism** aMechanism) override;                                   \
  NS_IMETHOD GetName(nsACString& aName) override;

#define OV_DECL_OVIPOOLEDCONNECTIONMECHANISM                                                        \
  NS_IMETHOD ConnectPooled(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aPeerHostInfo, \
                           nsISupports* aContext, PRUint32 aFlags,                                  \
                           ovIConnectionMechanismListener* aListener) override;

#endif  // OV_INCLUDE_OVICONNECTIONMECHANISM_H_
