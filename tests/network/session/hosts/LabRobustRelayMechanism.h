// The lab's "robustrelay" road: the relay mechanism with the robust flag
// set, whatever flags the caller gave. A session's connection is asked for
// without flags, so a session can take the robust road only by preferring
// this name ("session <peer> robust").
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_LABROBUSTRELAYMECHANISM_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_LABROBUSTRELAYMECHANISM_H_

#include "nsIGenericFactory.h"
#include "ovIConnectionMechanism.h"

#define OV_LAB_ROBUST_RELAY_NAME "robustrelay"
#define OV_LAB_ROBUST_RELAY_CID \
  { 0x3c5e9a40, 0x7d21, 0x4f6b, { 0x8a, 0x0e, 0x51, 0x9c, 0x2b, 0x77, 0x10, 0x02 } }

class LabRobustRelayMechanism final : public ovIConnectionMechanism {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISM

 private:
  ~LabRobustRelayMechanism() = default;
};

nsresult LabRobustRelayMechanismConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_LABROBUSTRELAYMECHANISM_H_
