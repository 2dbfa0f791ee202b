// The transport registry, `@ovelandi/network/transport-registry;1` (a
// service): every socket transport reports its life here (status 1
// created, 2 connected, 3 closed, 4 destroyed); with statistics enabled
// (preference "ovelandi.enable_transport_stats") one snapshot per transport
// is kept, closed ones up to a history limit (0: none). Init prepares the
// tables once (NS_ERROR_ALREADY_INITIALIZED the second time); before it
// the table operations fail with NS_ERROR_NOT_INITIALIZED. Any thread.
#ifndef OV_INCLUDE_OVISOCKETTRANSPORTREGISTRY_H_
#define OV_INCLUDE_OVISOCKETTRANSPORTREGISTRY_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISimpleEnumerator;
class ovISocketTransport;
class ovISocketTransportSnapshot;

#define OV_TRANSPORTREGISTRY_CONTRACTID "@ovelandi/network/transport-registry;1"
#define OV_ISOCKETTRANSPORTREGISTRY_IID \
  { 0x7084a58e, 0x66f3, 0x4503, { 0x84, 0x8f, 0x36, 0xf5, 0x4f, 0x6f, 0x72, 0x42 } }

#define OV_TRANSPORT_STATUS_CREATED 1u
#define OV_TRANSPORT_STATUS_CONNECTED 2u
#define OV_TRANSPORT_STATUS_CLOSED 3u
#define OV_TRANSPORT_STATUS_DESTROYED 4u

class ovISocketTransportRegistry : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISOCKETTRANSPORTREGISTRY_IID)

  NS_IMETHOD UpdateTransport(ovISocketTransport* aTransport, PRUint32 aStatus) = 0;
  NS_IMETHOD DescribeTransport(ovISocketTransport* aTransport, const nsACString& aText) = 0;
  NS_IMETHOD Init() = 0;
  // NS_ERROR_NOT_AVAILABLE for an ID not held (never seen or trimmed).
  NS_IMETHOD GetSnapshot(PRUint32 aID, ovISocketTransportSnapshot** _retval) = 0;
  NS_IMETHOD GetAllStats(nsISimpleEnumerator** aAllStats) = 0;
  NS_IMETHOD GetHistoryLimit(PRUint32* aHistoryLimit) = 0;
  NS_IMETHOD SetHistoryLimit(PRUint32 aHistoryLimit) = 0;
  NS_IMETHOD GetEnabled(PRBool* aEnabled) = 0;
  // Also writes the preference back.
  NS_IMETHOD SetEnabled(PRBool aEnabled) = 0;
};

#define OV_DECL_OVISOCKETTRANSPORTREGISTRY                                                \
  NS_IMETHOD UpdateTransport(ovISocketTransport* aTransport, PRUint32 aStatus) override;  \
  NS_IMETHOD DescribeTransport(ovISocketTransport* aTransport, const nsACString& aText) override; \
  NS_IMETHOD Init() override;                                                             \
  NS_IMETHOD GetSnapshot(PRUint32 aID, ovISocketTransportSnapshot** _retval) override;    \
  NS_IMETHOD GetAllStats(nsISimpleEnumerator** aAllStats) override;                       \
  NS_IMETHOD GetHistoryLimit(PRUint32* aHistoryLimit) override;                           \
  NS_IMETHOD SetHistoryLimit(PRUint32 aHistoryLimit) override;                            \
  NS_IMETHOD GetEnabled(PRBool* aEnabled) override;                                       \
  NS_IMETHOD SetEnabled(PRBool aEnabled) override;

#endif  // OV_INCLUDE_OVISOCKETTRANSPORTREGISTRY_H_
