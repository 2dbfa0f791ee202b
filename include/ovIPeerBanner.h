// The peer banner, `@ovelandi/security/peer-banner;1`: counts the
// host-information requests of each peer during an inspecting interval
// (10 minutes by default) and, when the interval ends, bans every peer
// whose count exceeded the limit (1000): its certificate is stored under
// its peer id with the trust "p,p,p" (explicitly not trusted), its
// multiplexed tunnels are closed and the TLS server's session cache is
// reset, so that it has to connect again and is refused. In dry-run mode
// (the default) it only logs whom it would ban.
//
// Only user ids of the users' domain are counted (anything else is
// NS_ERROR_INVALID_ARG), the table holds at most kMaxTrackedPeers peers
// per interval (one more new peer: OV_ERROR_QUEUE_FULL), and a ban never
// replaces a certificate-authority certificate nor imports one. The first
// operation plans the interval's timer on the calling thread's queue.
// Any thread.
#ifndef OV_INCLUDE_OVIPEERBANNER_H_
#define OV_INCLUDE_OVIPEERBANNER_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_PEERBANNER_CONTRACTID "@ovelandi/security/peer-banner;1"
#define OV_PEERBANNER_CID \
  { 0x76b436ca, 0xd125, 0x4ee8, { 0x8f, 0x4d, 0x82, 0xfc, 0x16, 0xb6, 0x5f, 0xff } }

#define OV_IPEERBANNER_IID \
  { 0x83636706, 0x9fe1, 0x4b1f, { 0xb8, 0x67, 0xdb, 0xda, 0x1d, 0xe1, 0xfc, 0x98 } }

class ovIPeerBanner : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPEERBANNER_IID)

  static constexpr PRUint32 kMaxTrackedPeers = 8192;

  NS_IMETHOD GetInspectingInterval(PRUint32* aInspectingInterval) = 0;
  // Starts a new interval of that length at once (counts start from zero).
  NS_IMETHOD SetInspectingInterval(PRUint32 aMilliseconds) = 0;
  NS_IMETHOD GetBanLimit(PRUint32* aBanLimit) = 0;
  NS_IMETHOD SetBanLimit(PRUint32 aBanLimit) = 0;
  NS_IMETHOD GetDryRun(PRBool* aDryRun) = 0;
  NS_IMETHOD SetDryRun(PRBool aDryRun) = 0;
  NS_IMETHOD LogRequest(const nsACString& aPeerId) = 0;
};

#define OV_DECL_OVIPEERBANNER                                            \
  NS_IMETHOD GetInspectingInterval(PRUint32* aInspectingInterval) override; \
  NS_IMETHOD SetInspectingInterval(PRUint32 aMilliseconds) override;       \
  NS_IMETHOD GetBanLimit(PRUint32* aBanLimit) override;                    \
  NS_IMETHOD SetBanLimit(PRUint32 aBanLimit) override;                     \
  NS_IMETHOD GetDryRun(PRBool* aDryRun) override;                          \
  NS_IMETHOD SetDryRun(PRBool aDryRun) override;                           \
  NS_IMETHOD LogRequest(const nsACString& aPeerId) override;

#endif  // OV_INCLUDE_OVIPEERBANNER_H_
