// The hub's offline store: keeps the "Offline" multicast envelopes that
// reach the hub for peers without a session here, each in one row of an
// SQLite file (kept across restarts), and delivers them at the recipient's
// "ReceiveOffline" request ("urn:Ovelandi:Offline.Hub.Service"): the
// envelopes for its id and for its unregistered id (its certificate's
// first alternative name in the unregistered users' domain) go out in the
// order they came, at level 3 on the requesting session; each is deleted
// once acknowledged with success; when every one has its status,
// "OfflineReceiveCompleted" ("urn:Ovelandi:Offline.Client.Service")
// follows.
//
// Refused (the envelope's answer): an envelope serialised above 1 MiB
// (OV_ERROR_NETWORK_PACKET_TOO_LARGE), one beyond the recipient's cap
// (NS_ERROR_FILE_NO_DEVICE_SPACE), one without recipient or whose
// recipient holds CR, LF or NUL (NS_ERROR_INVALID_ARG); a request from a
// peer without identity (OV_ERROR_SECURITY_NOTAUTHORIZED) and one of no
// known kind (OV_ERROR_UNKNOWN_PACKET).
//
// Registered in the network context's interface registry and with the
// namespace dispatcher by the hub service (main thread); StoreEnvelope and
// requests come on the dispatcher's thread, statuses on the socket thread.
// mLock guards the database connection and its statements.
#ifndef OV_OPERATOR_OVOFFLINESTORE_H_
#define OV_OPERATOR_OVOFFLINESTORE_H_

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIMulticastSender.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovIPacketReceiveListener.h"

#define OV_OFFLINE_HUB_NAMESPACE "urn:Ovelandi:Offline.Hub.Service"
#define OV_OFFLINE_CLIENT_NAMESPACE "urn:Ovelandi:Offline.Client.Service"

class ovOfflineStore final : public ovIMulticastOfflineStore,
                             public ovINetworkService,
                             public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMULTICASTOFFLINESTORE
  OV_DECL_OVIPACKETRECEIVELISTENER
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;

  // Largest envelope kept, serialised.
  static constexpr size_t kMaxEnvelope = 1048576;
  static constexpr PRInt64 kDefaultRecipientCap = 1000;

  ovOfflineStore();

  // Opens (or makes) the database file; aRecipientCap envelopes at most
  // per recipient.
  nsresult Open(const std::string& aPath, PRInt64 aRecipientCap = kDefaultRecipientCap);
  void Close();

  // What a recipient's delivery sends: (row, envelope text) in arrival order.
  std::vector<std::pair<PRInt64, std::string>> Pending(const std::vector<std::string>& aRecipients);
  // The stored envelope text of aEnvelope for StoreEnvelope (without its
  // acknowledgement header), checked as given above.
  static nsresult EnvelopeText(ovIXmlPacket* aEnvelope, nsACString& aRecipient, std::string& aText);
  nsresult Keep(const nsACString& aRecipient, const std::string& aText);
  void Delete(PRInt64 aRow);

 private:
  ~ovOfflineStore() override;

  nsresult Deliver(ovIPacketSender* aSession, ovIPeerIdentification* aPeer);

  void FinalizeStatements() OV_REQUIRES(mLock);

  ovMutex mLock;
  sqlite3* mDatabase OV_GUARDED_BY(mLock) = nullptr;
  // Prepared once at Open: the recipient's count, the insert, the delete.
  sqlite3_stmt* mCount OV_GUARDED_BY(mLock) = nullptr;
  sqlite3_stmt* mInsert OV_GUARDED_BY(mLock) = nullptr;
  sqlite3_stmt* mDelete OV_GUARDED_BY(mLock) = nullptr;
  PRInt64 mRecipientCap OV_GUARDED_BY(mLock) = kDefaultRecipientCap;
  nsCOMPtr<ovINetworkContext> mContext;
};

#endif  // OV_OPERATOR_OVOFFLINESTORE_H_
