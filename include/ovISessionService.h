// The sessions of one network context, `@ovelandi/network/session-service;1`:
// at most one usable session per peer id, made on demand or accepted from
// an incoming stream, handed out as referents. Published in the context's
// interface registry by the session start-up.
//
// Every operation may be called on any thread. GetSession holds the
// service's lock while it makes a session, so two callers asking for one
// peer get the same session. Sessions report to the service (and it to its
// listeners) on the socket thread.
#ifndef OV_INCLUDE_OVISESSIONSERVICE_H_
#define OV_INCLUDE_OVISESSIONSERVICE_H_

#include "ovISession.h"
#include "ovIXmlProtocol.h"

class ovINetworkContext;

#define OV_SESSIONSERVICE_CONTRACTID "@ovelandi/network/session-service;1"

#define OV_ISESSIONSERVICE_IID \
  { 0x235c2509, 0xcff7, 0x4d5f, { 0x83, 0x51, 0xfd, 0x54, 0x15, 0xfa, 0x9b, 0xe3 } }

class ovISessionService : public ovISessionListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISESSIONSERVICE_IID)
  NS_IMETHOD GetSessionCount(PRUint32* aResult) = 0;
  NS_IMETHOD Init(ovINetworkContext* aContext) = 0;
  NS_IMETHOD Shutdown() = 0;
  NS_IMETHOD SetXmlProtocolFactory(ovIXmlProtocolFactory* aFactory) = 0;
  // The usable session with the peer, or a new one towards it;
  // OV_ERROR_NETWORK_CLOSING while the context closes.
  NS_IMETHOD GetSession(const nsACString& aPeerId, ovISession** aResult) = 0;
  // Only a usable session already there; NS_ERROR_NOT_AVAILABLE otherwise.
  NS_IMETHOD FindSession(const nsACString& aPeerId, ovISession** aResult) = 0;
  NS_IMETHOD CloseAllSessions() = 0;
  NS_IMETHOD AddSessionListener(ovISessionListener* aListener) = 0;
  NS_IMETHOD RemoveSessionListener(ovISessionListener* aListener) = 0;
};

#endif  // OV_INCLUDE_OVISESSIONSERVICE_H_
