// Counts of the ties services keep to other peers, read under each
// service's own lock from any thread. The session service publishes
// ovISessionTieCounter in the network context's interface registry, the
// relay server service ovIRelayTieCounter; the netstate server adds both
// to weigh its load (a missing one counts 0).
#ifndef OV_INCLUDE_OVITIECOUNTER_H_
#define OV_INCLUDE_OVITIECOUNTER_H_

#include "nsISupports.h"

#define OV_ISESSIONTIECOUNTER_IID \
  { 0x8e2f4b17, 0x1d6a, 0x4c93, { 0xa4, 0x5b, 0x06, 0xe9, 0x7f, 0x22, 0xd1, 0x3c } }
#define OV_IRELAYTIECOUNTER_IID \
  { 0xc15a7e90, 0x43b2, 0x4f6d, { 0x88, 0x0c, 0x9d, 0x31, 0x6a, 0xe4, 0x27, 0x5b } }

// Sessions open in the session service.
class ovISessionTieCounter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISESSIONTIECOUNTER_IID)
  NS_IMETHOD GetTieCount(PRInt32* aCount) = 0;
};

// Ties the relay server holds for relayed peers.
class ovIRelayTieCounter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAYTIECOUNTER_IID)
  NS_IMETHOD GetTieCount(PRInt32* aCount) = 0;
};

#define OV_DECL_OVITIECOUNTER NS_IMETHOD GetTieCount(PRInt32* aCount) override;

#endif  // OV_INCLUDE_OVITIECOUNTER_H_
