// The end of one reachability test or NAT discovery: OnDiscover is called
// once per run, with 0 when the run got to its end, else the failure code.
// Called on the thread that started the run (through a proxy).
#ifndef OV_INCLUDE_OVINETSTATECALLBACK_H_
#define OV_INCLUDE_OVINETSTATECALLBACK_H_

#include "nsISupports.h"

#define OV_INETSTATECALLBACK_IID \
  { 0x6b0f3e42, 0x8d1c, 0x4f7a, { 0x9e, 0x25, 0x3a, 0x61, 0xc4, 0x0b, 0x7d, 0x58 } }

class ovINetStateCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_INETSTATECALLBACK_IID)
  NS_IMETHOD OnDiscover(nsresult aStatus) = 0;
};

#define OV_DECL_OVINETSTATECALLBACK NS_IMETHOD OnDiscover(nsresult aStatus) override;

#endif  // OV_INCLUDE_OVINETSTATECALLBACK_H_
