#include "operator/ovOfflineStore.h"

#include <atomic>
#include <new>

#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsIInterfaceRequestor.h"
#include "nsIVariant.h"
#include "nsServiceManagerUtils.h"
#include "operator/ovHubPacketHandler.h"
#include "ovDeploymentSettings.h"
#include "ovICertificate.h"
#include "ovINetworkContext.h"
#include "ovIPacketSender.h"
#include "ovIPeerIdentification.h"
#include "ovIUserNameUtil.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "operator_offline"

namespace {

// AUTOINCREMENT never gives a deleted row's id to a new one, so a late acknowledgement cannot
// delete a newer envelope, and ascending ids are the order of arrival. The index serves both the
// count in Keep and the sorted selection in Pending.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS envelopes (id INTEGER PRIMARY KEY AUTOINCREMENT, recipient TEXT NOT NULL, "
    "envelope BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS envelopes_recipient ON envelopes (recipient, id);";

// The statuses of one delivery; the completion goes once all came.
class Delivery final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETSTATUSLISTENER

  Delivery(ovOfflineStore* aStore, ovIPacketSender* aSession, const nsACString& aPeer)
      : mStore(aStore), mSession(aSession), mPeer(aPeer) {}

  // After the last send (and for every send that failed at once).
  void Done() { Finish(); }

  // Needed because Deliver still adds entries on its thread while statuses come in on the socket
  // thread.
  ovMutex mLock;
  // mRows[i] is the row of mPackets[i]; both grow together under the lock.
  std::vector<PRInt64> mRows OV_GUARDED_BY(mLock);
  // The references keep each packet alive, so no later packet can get the same address and be
  // mistaken for it in OnPacketStatus.
  std::vector<nsCOMPtr<ovIXmlPacket>> mPackets OV_GUARDED_BY(mLock);
  // Starts at 1 for Deliver itself, so early statuses cannot complete the delivery while the loop
  // still runs. Two envelopes make three counts to take off: their two statuses and Deliver's last
  // Done. With no envelopes, that Done alone sends the completion.
  int mPending OV_GUARDED_BY(mLock) = 1;

 private:
  ~Delivery() = default;
  // Takes one count off; only the call that reaches 0 goes on. The lock ends with the inner block,
  // before the session is called.
  void Finish() {
    {
      ovMutexLock lock(mLock);
      if (--mPending > 0) return;
    }
    nsresult rv;
    nsCOMPtr<ovIXmlPacket> completed = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) rv = completed->Init(nsCString(OV_OFFLINE_CLIENT_NAMESPACE), nsCString("OfflineReceiveCompleted"));
    if (NS_SUCCEEDED(rv)) rv = mSession->SendPacket(completed, nullptr, 0);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Offline delivery to %s completed: 0x%08x", mPeer.get(), unsigned(rv));
  }

  // Keeps the store alive for late statuses, since OnPacketStatus calls Delete on it.
  nsRefPtr<ovOfflineStore> mStore;
  nsCOMPtr<ovIPacketSender> mSession;
  const nsCString mPeer;
};

NS_IMPL_ISUPPORTS(Delivery, ovIPacketStatusListener)

NS_IMETHODIMP Delivery::OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) {
  // Stays -1 for a packet that is not in the list; real row ids start at 1.
  PRInt64 row = -1;
  {
    ovMutexLock lock(mLock);
    for (size_t i = 0; i < mPackets.size(); ++i)
      if (mPackets[i] == aPacket) row = mRows[i];
  }
  // Runs after mLock is released, as Delete takes the store's own lock. A failed status leaves the
  // row, so the envelope goes out again at the next request.
  if (row >= 0 && NS_SUCCEEDED(aStatus)) mStore->Delete(row);
  if (NS_FAILED(aStatus))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Offline envelope for %s not taken: 0x%08x", mPeer.get(),
                   unsigned(aStatus));
  // Failures count too; otherwise one refused envelope would hold back the completion for good.
  Finish();
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovOfflineStore, ovIMulticastOfflineStore, ovINetworkService, ovIPacketReceiveListener)

ovOfflineStore::ovOfflineStore() = default;

ovOfflineStore::~ovOfflineStore() { Close(); }

// Works on a local handle and sets mDatabase last, so a failure on the way leaves the store closed
// and Open can be tried again.
nsresult ovOfflineStore::Open(const std::string& aPath, PRInt64 aRecipientCap) {
  ovMutexLock lock(mLock);
  if (mDatabase) return NS_ERROR_ALREADY_INITIALIZED;
  sqlite3* database = nullptr;
  // NOMUTEX leaves the locking of the connection to its user, so every use of it has to be under
  // mLock.
  if (sqlite3_open_v2(aPath.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK ||
      sqlite3_exec(database, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot open the offline store %s: %s", aPath.c_str(),
                 database ? sqlite3_errmsg(database) : "no memory");
    // SQLite may hand out a handle even when opening fails, so it is closed here too; closing null
    // does nothing.
    sqlite3_close(database);
    return NS_ERROR_FAILURE;
  }
  // A commit per envelope taken and per acknowledgement: written ahead,
  // synced at checkpoints (a crash of the hub loses nothing; only a power
  // cut may lose the last ones).
  sqlite3_exec(database, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  if (sqlite3_prepare_v2(database, "SELECT COUNT(*) FROM envelopes WHERE recipient = ?", -1, &mCount, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(database, "INSERT INTO envelopes (recipient, envelope) VALUES (?, ?)", -1, &mInsert,
                         nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(database, "DELETE FROM envelopes WHERE id = ?", -1, &mDelete, nullptr) != SQLITE_OK) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot use the offline store %s: %s", aPath.c_str(),
                 sqlite3_errmsg(database));
    // sqlite3_close refuses a connection that still has statements, so they go first. Those not
    // yet prepared are null, which sqlite3_finalize ignores.
    FinalizeStatements();
    sqlite3_close(database);
    return NS_ERROR_FAILURE;
  }
  mDatabase = database;
  mRecipientCap = aRecipientCap;
  return NS_OK;
}

void ovOfflineStore::FinalizeStatements() {
  for (sqlite3_stmt** statement : {&mCount, &mInsert, &mDelete}) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
}

// May be called repeatedly or without Open. Afterwards Keep answers NS_ERROR_NOT_INITIALIZED,
// Pending gives nothing and Delete does nothing, which covers statuses that arrive late.
void ovOfflineStore::Close() {
  ovMutexLock lock(mLock);
  FinalizeStatements();
  if (mDatabase) sqlite3_close(mDatabase);
  mDatabase = nullptr;
}

// Fills both results only at the end, so after a failure they are as the caller passed them.
// StoreEnvelope then finds an empty recipient and logs "nobody".
nsresult ovOfflineStore::EnvelopeText(ovIXmlPacket* aEnvelope, nsACString& aRecipient, std::string& aText) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_ARG_POINTER(aEnvelope);
  nsCOMPtr<nsIVariant> value;
  nsCString recipient;
  nsresult rv = aEnvelope->GetProperty(nsCString(OV_MULTICAST_TO), getter_AddRefs(value));
  // A success without a value leaves recipient empty, which the next test refuses.
  if (NS_SUCCEEDED(rv) && value) rv = value->GetAsAUTF8String(recipient);
  if (NS_FAILED(rv) || recipient.IsEmpty() || !OV_IsCleanOperatorText(recipient)) return NS_ERROR_INVALID_ARG;
  // The copy goes out later with an acknowledgement of its own.
  nsCOMPtr<ovIXmlPacket> copy;
  rv = aEnvelope->Clone(getter_AddRefs(copy));
  NS_ENSURE_SUCCESS(rv, rv);
  // Taken off the clone, so the caller's packet keeps its own header.
  rv = copy->RemoveAckHeader();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString text;
  rv = copy->ToString(text);
  NS_ENSURE_SUCCESS(rv, rv);
  if (text.Length() > kMaxEnvelope) return OV_ERROR_NETWORK_PACKET_TOO_LARGE;
  aRecipient.Assign(recipient);
  aText.assign(text.BeginReading(), text.Length());
  return NS_OK;
}

// Counts and inserts under one hold of the lock, so two calls cannot both take the last place.
// With a cap of 1000, a recipient with 999 rows gets one more and the next call is refused.
nsresult ovOfflineStore::Keep(const nsACString& aRecipient, const std::string& aText) {
  // Checked here as well because Keep can be called without EnvelopeText; it also keeps the size
  // within the int used for binding.
  if (aText.size() > kMaxEnvelope) return OV_ERROR_NETWORK_PACKET_TOO_LARGE;
  const nsCString recipient(aRecipient);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mDatabase, NS_ERROR_NOT_INITIALIZED);
  PRInt64 held = 0;
  sqlite3_reset(mCount);
  sqlite3_bind_text(mCount, 1, recipient.get(), int(recipient.Length()), SQLITE_TRANSIENT);
  int result = sqlite3_step(mCount);
  if (result == SQLITE_ROW) held = sqlite3_column_int64(mCount, 0);
  sqlite3_reset(mCount);
  if (result != SQLITE_ROW) return NS_ERROR_FAILURE;
  if (held >= mRecipientCap) return NS_ERROR_FILE_NO_DEVICE_SPACE;
  sqlite3_reset(mInsert);
  sqlite3_bind_text(mInsert, 1, recipient.get(), int(recipient.Length()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(mInsert, 2, aText.data(), int(aText.size()), SQLITE_TRANSIENT);
  result = sqlite3_step(mInsert);
  sqlite3_reset(mInsert);
  // A reset keeps the bound values; clearing them frees SQLite's copy of the envelope, which can
  // be 1 MiB.
  sqlite3_clear_bindings(mInsert);
  return result == SQLITE_DONE ? NS_OK : NS_ERROR_FAILURE;
}

// Copies the rows out and releases the lock before returning, so Deliver can call Delete, which
// takes the same lock.
std::vector<std::pair<PRInt64, std::string>> ovOfflineStore::Pending(const std::vector<std::string>& aRecipients) {
  std::vector<std::pair<PRInt64, std::string>> rows;
  ovMutexLock lock(mLock);
  if (!mDatabase || aRecipients.empty()) return rows;
  std::string sql = "SELECT id, envelope FROM envelopes WHERE recipient IN (?";
  // One placeholder per recipient, so two give "IN (?, ?)". The ids are bound as values and never
  // become part of the SQL text.
  for (size_t i = 1; i < aRecipients.size(); ++i) sql += ", ?";
  sql += ") ORDER BY id";
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(mDatabase, sql.c_str(), -1, &select, nullptr) == SQLITE_OK) {
    for (size_t i = 0; i < aRecipients.size(); ++i)
      sqlite3_bind_text(select, int(i + 1), aRecipients[i].data(), int(aRecipients[i].size()), SQLITE_TRANSIENT);
    while (sqlite3_step(select) == SQLITE_ROW) {
      // SQLite gives a null pointer for an empty blob, hence the test below. The bytes are copied
      // at once because the next step invalidates them.
      const void* blob = sqlite3_column_blob(select, 1);
      const int size = sqlite3_column_bytes(select, 1);
      rows.emplace_back(sqlite3_column_int64(select, 0),
                        blob ? std::string(static_cast<const char*>(blob), size_t(size)) : std::string());
    }
  }
  sqlite3_finalize(select);
  return rows;
}

// Deleting a row that is already gone also ends in SQLITE_DONE, so a repeat passes without a
// warning.
void ovOfflineStore::Delete(PRInt64 aRow) {
  ovMutexLock lock(mLock);
  if (!mDatabase) return;
  sqlite3_reset(mDelete);
  sqlite3_bind_int64(mDelete, 1, aRow);
  if (sqlite3_step(mDelete) != SQLITE_DONE)
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Offline envelope %lld not deleted: %s", static_cast<long long>(aRow),
                   sqlite3_errmsg(mDatabase));
  sqlite3_reset(mDelete);
}

NS_IMETHODIMP ovOfflineStore::StoreEnvelope(ovIXmlPacket* aEnvelope) {
  nsCString recipient;
  std::string text;
  nsresult rv = EnvelopeText(aEnvelope, recipient, text);
  if (NS_SUCCEEDED(rv)) rv = Keep(recipient, text);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Refused an offline envelope for %s: 0x%08x",
                   recipient.IsEmpty() ? "nobody" : recipient.get(), unsigned(rv));
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Kept an offline envelope for %s", recipient.get());
  }
  return rv;
}

NS_IMETHODIMP ovOfflineStore::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                               ovIPeerIdentification* aPeer) {
  NS_ENSURE_ARG_POINTER(aSession);
  NS_ENSURE_ARG_POINTER(aPacket);
  if (!aPeer) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!name.EqualsLiteral("ReceiveOffline")) return OV_ERROR_UNKNOWN_PACKET;
  return Deliver(aSession, aPeer);
}

// The ids come from the session's peer identity and not from the request, so a peer cannot ask for
// another's envelopes. A failed send is logged and leaves its row, and the request itself still
// gets NS_OK.
nsresult ovOfflineStore::Deliver(ovIPacketSender* aSession, ovIPeerIdentification* aPeer) {
  nsCString peer;
  nsresult rv = aPeer->GetPeerId(peer);
  NS_ENSURE_SUCCESS(rv, rv);
  if (peer.IsEmpty() || !OV_IsCleanOperatorText(peer)) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  std::vector<std::string> recipients = {std::string(peer.get())};
  // Envelopes sent before the peer registered name its unregistered id.
  nsCOMPtr<ovICertificate> certificate;
  nsCString altName;
  // A failure in these steps only leaves out the second id; delivery for the first goes on.
  if (NS_SUCCEEDED(aPeer->GetCertificate(getter_AddRefs(certificate))) && certificate &&
      NS_SUCCEEDED(certificate->GetFirstAltName(altName)) && !altName.IsEmpty()) {
    nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID);
    nsCString unregistered;
    if (names && NS_SUCCEEDED(names->Set(altName, nsCString(OV_UNREGISTERED_USERS_DOMAIN))) &&
        NS_SUCCEEDED(names->GetFullId(unregistered)) && !unregistered.IsEmpty() &&
        OV_IsCleanOperatorText(unregistered))
      recipients.push_back(std::string(unregistered.get()));
  }
  nsRefPtr<Delivery> delivery = new (std::nothrow) Delivery(this, aSession, peer);
  NS_ENSURE_TRUE_LOGGED(delivery, "delivery", NS_ERROR_OUT_OF_MEMORY);
  const auto rows = Pending(recipients);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Delivering %u offline envelopes to %s", unsigned(rows.size()), peer.get());
  for (const auto& row : rows) {
    nsCOMPtr<ovIXmlPacket> envelope = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    if (NS_FAILED(envelope->ParseString(nsCString(row.second.data(), PRUint32(row.second.size()))))) {
      // Kept by an earlier version or damaged: nobody can take it.
      Delete(row.first);
      // Skipped before it is counted, so the completion does not wait for it.
      continue;
    }
    {
      // Entered before the send, as the status can come on the socket thread before SendPacket
      // returns and must find its row and its count.
      ovMutexLock lock(delivery->mLock);
      delivery->mRows.push_back(row.first);
      delivery->mPackets.push_back(envelope);
      ++delivery->mPending;
    }
    rv = aSession->SendPacket(envelope, delivery, 3);
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot send an offline envelope to %s: 0x%08x", peer.get(),
                     unsigned(rv));
      delivery->Done();
    }
  }
  delivery->Done();
  return NS_OK;
}

NS_IMETHODIMP ovOfflineStore::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "networkContext", NS_ERROR_INVALID_ARG);
  mContext = aContext;
  return NS_OK;
}

// The database stays open here; Close or the destructor ends it.
NS_IMETHODIMP ovOfflineStore::Shutdown() { return NS_OK; }

NS_IMETHODIMP ovOfflineStore::Start() {
  nsresult rv;
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher = do_GetInterface(mContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(dispatcher, NS_ERROR_NOT_AVAILABLE);
  return dispatcher->RegisterNamespace(nsCString(OV_OFFLINE_HUB_NAMESPACE), this, this, nullptr);
}

NS_IMETHODIMP ovOfflineStore::Stop() {
  nsresult rv;
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher = do_GetInterface(mContext, &rv);
  if (dispatcher) dispatcher->UnregisterNamespace(nsCString(OV_OFFLINE_HUB_NAMESPACE));
  return NS_OK;
}

NS_IMETHODIMP ovOfflineStore::GetNamespace(nsACString& aResult) {
  aResult.AssignLiteral(OV_OFFLINE_HUB_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ovOfflineStore::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mContext;
  // The plain assignment adds no reference, so the one the caller receives is added by hand.
  // Before Init the result is null.
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}
