// One network endpoint as hosts publish it, `@ovelandi/ipaddress;1`: a host
// text (a numeric address or a name), a port (not above 0: none) and an
// accessible flag, whether other hosts can open connections to it (kept as
// the 32-bit value given). Text form: the host, then ":" and the port when
// the port is above 0.
#ifndef OV_INCLUDE_OVIIPADDRESS_H_
#define OV_INCLUDE_OVIIPADDRESS_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_IPADDRESS_CONTRACTID "@ovelandi/ipaddress;1"

#define OV_IIPADDRESS_IID \
  { 0x22bc3a79, 0x77ae, 0x4e54, { 0xb1, 0x29, 0x4a, 0xcf, 0xb0, 0x77, 0x61, 0xc4 } }

class ovIIPAddress : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IIPADDRESS_IID)

  NS_IMETHOD ToString(nsACString& aText) = 0;
  // Parses a text form: the host before the first colon, the port after it.
  NS_IMETHOD FromString(const nsACString& aText) = 0;
  NS_IMETHOD GetAccessible(PRBool* aAccessible) = 0;
  NS_IMETHOD SetAccessible(PRBool aAccessible) = 0;
  NS_IMETHOD GetHost(nsACString& aHost) = 0;
  NS_IMETHOD SetHost(const nsACString& aHost) = 0;
  NS_IMETHOD GetPort(PRInt32* aPort) = 0;
  NS_IMETHOD SetPort(PRInt32 aPort) = 0;
  // Equal text forms (the flag takes no part).
  NS_IMETHOD Equals(ovIIPAddress* aOther, PRBool* aResult) = 0;
  NS_IMETHOD EqualsHost(ovIIPAddress* aOther, PRBool* aResult) = 0;
  NS_IMETHOD Clone(ovIIPAddress** aResult) = 0;
};

#define OV_DECL_OVIIPADDRESS                                            \
  NS_IMETHOD ToString(nsACString& aText) override;                       \
  NS_IMETHOD FromString(const nsACString& aText) override;               \
  NS_IMETHOD GetAccessible(PRBool* aAccessible) override;                \
  NS_IMETHOD SetAccessible(PRBool aAccessible) override;                 \
  NS_IMETHOD GetHost(nsACString& aHost) override;                        \
  NS_IMETHOD SetHost(const nsACString& aHost) override;                  \
  NS_IMETHOD GetPort(PRInt32* aPort) override;                           \
  NS_IMETHOD SetPort(PRInt32 aPort) override;                            \
  NS_IMETHOD Equals(ovIIPAddress* aOther, PRBool* aResult) override;     \
  NS_IMETHOD EqualsHost(ovIIPAddress* aOther, PRBool* aResult) override; \
  NS_IMETHOD Clone(ovIIPAddress** aResult) override;

#endif  // OV_INCLUDE_OVIIPADDRESS_H_
