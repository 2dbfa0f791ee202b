// What users of a session hold: forwards every call to its session, and
// its count tells the session when the last user let go, which starts the
// idle shutdown. Steps to and from zero take the session's lock; above
// one the count moves without it (every packet sent takes references).
#ifndef OV_NETWORK_SESSION_SRC_OVSESSIONREFERENT_H_
#define OV_NETWORK_SESSION_SRC_OVSESSIONREFERENT_H_

#include <atomic>

#include "ovISession.h"
#include "ovIXmlProtocol.h"

class ovSession;

class ovSessionReferent final : public ovISession, public ovIPacketFilterRegistry, public ovIXmlProtocolListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETSENDER
  OV_DECL_OVISESSION
  OV_DECL_OVIPACKETFILTERREGISTRY
  OV_DECL_OVIXMLPROTOCOLLISTENER

  // Made and destroyed by its session only.
  explicit ovSessionReferent(ovSession* aSession) : mSession(aSession) {}
  ~ovSessionReferent() = default;

 private:
  ovSession* const mSession;
  // Changed only under the session's lock when it is or becomes zero.
  std::atomic<PRUint32> mCount{0};
};

#endif  // OV_NETWORK_SESSION_SRC_OVSESSIONREFERENT_H_
