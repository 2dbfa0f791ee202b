// What the transport registry keeps of one socket transport
// (`@ovelandi/network/transport-stats;1`): times, byte counts and how the
// connection was made, read by the user interface. Outlives its transport
// (it holds it weakly). Before Init every getter but GetStatus fails with
// NS_ERROR_NOT_INITIALIZED. Any thread; the snapshot has its own lock.
#ifndef OV_INCLUDE_OVISOCKETTRANSPORTSNAPSHOT_H_
#define OV_INCLUDE_OVISOCKETTRANSPORTSNAPSHOT_H_

#include "nsISupports.h"
#include "nsString.h"

class ovISocketTransport;

#define OV_TRANSPORTSNAPSHOT_CONTRACTID "@ovelandi/network/transport-stats;1"
#define OV_ISOCKETTRANSPORTSNAPSHOT_IID \
  { 0x4f95b953, 0x966b, 0x4fff, { 0x91, 0xf0, 0x3f, 0xce, 0x9d, 0xf4, 0x81, 0x1a } }

class ovISocketTransportSnapshot : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISOCKETTRANSPORTSNAPSHOT_IID)
  NS_IMETHOD Init(ovISocketTransport* aTransport, PRUint32 aID) = 0;
  // Null while the transport no longer exists.
  NS_IMETHOD GetTransport(ovISocketTransport** aTransport) = 0;
  NS_IMETHOD GetID(PRUint32* aID) = 0;
  NS_IMETHOD GetStatus(nsresult* aStatus) = 0;
  NS_IMETHOD GetDescription(nsACString& aDescription) = 0;
  NS_IMETHOD GetTimeOfCreation(PRInt64* aTimeOfCreation) = 0;
  NS_IMETHOD GetTimeOfClosing(PRInt64* aTimeOfClosing) = 0;
  // UTC "%02d:%02d:%02d".
  NS_IMETHOD GetTimeOfCreationText(nsACString& aText) = 0;
  NS_IMETHOD GetTimeOfClosingText(nsACString& aText) = 0;
  NS_IMETHOD GetWasAccepted(PRBool* aWasAccepted) = 0;
  NS_IMETHOD GetRemotePeerUserID(nsACString& aUserID) = 0;
  NS_IMETHOD GetRemoteHostname(nsACString& aHostname) = 0;
  NS_IMETHOD GetConnectionFashion(nsACString& aFashion) = 0;
  NS_IMETHOD GetRelayHostname(nsACString& aHostname) = 0;
  NS_IMETHOD GetBytesRead(PRUint64* aBytesRead) = 0;
  NS_IMETHOD GetBytesWritten(PRUint64* aBytesWrite) = 0;
};

#define OV_DECL_OVISOCKETTRANSPORTSNAPSHOT                                     \
  NS_IMETHOD Init(ovISocketTransport* aTransport, PRUint32 aID) override;      \
  NS_IMETHOD GetTransport(ovISocketTransport** aTransport) override;           \
  NS_IMETHOD GetID(PRUint32* aID) override;                                    \
  NS_IMETHOD GetStatus(nsresult* aStatus) override;                            \
  NS_IMETHOD GetDescription(nsACString& aDescription) override;                \
  NS_IMETHOD GetTimeOfCreation(PRInt64* aTimeOfCreation) override;             \
  NS_IMETHOD GetTimeOfClosing(PRInt64* aTimeOfClosing) override;               \
  NS_IMETHOD GetTimeOfCreationText(nsACString& aText) override;                \
  NS_IMETHOD GetTimeOfClosingText(nsACString& aText) override;                 \
  NS_IMETHOD GetWasAccepted(PRBool* aWasAccepted) override;                    \
  NS_IMETHOD GetRemotePeerUserID(nsACString& aUserID) override;                \
  NS_IMETHOD GetRemoteHostname(nsACString& aHostname) override;                \
  NS_IMETHOD GetConnectionFashion(nsACString& aFashion) override;              \
  NS_IMETHOD GetRelayHostname(nsACString& aHostname) override;                 \
  NS_IMETHOD GetBytesRead(PRUint64* aBytesRead) override;                      \
  NS_IMETHOD GetBytesWritten(PRUint64* aBytesWrite) override;

#endif  // OV_INCLUDE_OVISOCKETTRANSPORTSNAPSHOT_H_
