/*
 * Stores peer records in one flat vector, where a key is either a peer id or a contact id and
 * lookups are linear scans through Find. The add methods reject an empty or already present key
 * first, then build and initialise the record, and append it only when each step has succeeded, so
 * a failed setup leaves no half-made entry. Positions from Find hold only until the next erase.
 */
#include "bittorrent/src/ovBTPeerTable.h"

#include "bittorrent/src/ovBTPeer.h"
#include "nsDebug.h"
#include "ovBTErrors.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

// A record whose getter fails counts as named, so it neither fills the anonymous cap nor gets
// dropped for it.
bool IsAnonymous(ovIBTPeer* aPeer) {
  PRBool anonymous = PR_FALSE;
  return NS_SUCCEEDED(aPeer->GetIsAnonymous(&anonymous)) && anonymous;
}

}  // namespace

ptrdiff_t ovBTPeerTable::Find(const std::string& aKey) const {
  for (size_t i = 0; i < mEntries.size(); ++i) {
    if (mEntries[i].mKey == aKey) return ptrdiff_t(i);
  }
  return -1;
}

nsresult ovBTPeerTable::AddNamed(const nsACString& aPeerID, const nsACString& aContactID, ovIBTPeer** aResult) {
  // Pointer and length together keep zero bytes inside a binary id from cutting the key short.
  const std::string key(nsCString(aPeerID).get(), aPeerID.Length());
  NS_ENSURE_TRUE_LOGGED(!key.empty(), "peerID", NS_ERROR_INVALID_ARG);
  if (Find(key) >= 0) return OV_ERROR_BT_PEER_ALREADY_KNOWN;
  nsCOMPtr<ovIBTPeer> peer = new (std::nothrow) ovBTPeer(mConnector);
  NS_ENSURE_TRUE_LOGGED(peer, "peer", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = peer->Init(aPeerID);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aContactID.IsEmpty()) {
    rv = peer->SetContactID(aContactID);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mEntries.push_back(Entry{key, peer});
  // The entry already holds its own reference; forgetting earlier would have stored a null peer.
  if (aResult) *aResult = peer.forget().take();
  return NS_OK;
}

bool ovBTPeerTable::DropLongestFailedAnonymous() {
  ptrdiff_t victim = -1;
  PRTime oldest = 0;
  for (size_t i = 0; i < mEntries.size(); ++i) {
    ovIBTPeer* peer = mEntries[i].mPeer;
    if (!IsAnonymous(peer)) continue;
    PRBool connected = PR_FALSE;
    PRTime failed = 0;
    if (NS_FAILED(peer->GetIsConnected(&connected)) || connected) continue;
    // Zero means no recorded failure.
    if (NS_FAILED(peer->GetLastConnectionFailureTimestamp(&failed)) || failed == 0) continue;
    // The first candidate must be taken unconditionally because oldest starts at 0. With failure
    // times 500, 0 and 300 the third record goes; on a tie the earlier entry does.
    if (victim < 0 || failed < oldest) {
      victim = ptrdiff_t(i);
      oldest = failed;
    }
  }
  if (victim < 0) return false;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Dropping anonymous peer %s to make room", mEntries[victim].mKey.c_str());
  mEntries.erase(mEntries.begin() + victim);
  return true;
}

nsresult ovBTPeerTable::AddAnonymous(const nsACString& aContactID, ovIBTPeer** aResult) {
  const std::string key(nsCString(aContactID).get(), aContactID.Length());
  NS_ENSURE_TRUE_LOGGED(!key.empty(), "contactID", NS_ERROR_INVALID_ARG);
  if (Find(key) >= 0) return OV_ERROR_BT_PEER_ALREADY_KNOWN;
  // Runs after the duplicate check, so a known address costs no other record its place. At 999
  // anonymous records nothing is dropped; at 1000 one must go first.
  if (AnonymousCount() >= kMaxAnonymous && !DropLongestFailedAnonymous()) return OV_ERROR_BT_TOO_MANY_PEERS;
  nsCOMPtr<ovIBTPeer> peer = new (std::nothrow) ovBTPeer(mConnector);
  NS_ENSURE_TRUE_LOGGED(peer, "peer", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = peer->InitAnonymous();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = peer->SetContactID(aContactID);
  NS_ENSURE_SUCCESS(rv, rv);
  mEntries.push_back(Entry{key, peer});
  if (aResult) *aResult = peer.forget().take();
  return NS_OK;
}

nsresult ovBTPeerTable::Identify(const nsACString& aContactID, const nsACString& aPeerID) {
  const std::string from(nsCString(aContactID).get(), aContactID.Length());
  const std::string to(nsCString(aPeerID).get(), aPeerID.Length());
  const ptrdiff_t at = Find(from);
  if (at < 0) return NS_ERROR_NOT_AVAILABLE;
  if (Find(to) >= 0) return OV_ERROR_BT_PEER_ALREADY_KNOWN;
  Entry entry = mEntries[at];
  // Renaming the record before touching the vector leaves the table unchanged if it refuses. The
  // local entry copy keeps the record alive across the erase.
  nsresult rv = entry.mPeer->Identify(aPeerID);
  NS_ENSURE_SUCCESS(rv, rv);
  mEntries.erase(mEntries.begin() + at);
  entry.mKey = to;
  mEntries.push_back(entry);
  return NS_OK;
}

// The caller needs its own reference to aPeer, since erasing the old entry may release that same
// record.
nsresult ovBTPeerTable::Insert(const nsACString& aKey, ovIBTPeer* aPeer) {
  NS_ENSURE_ARG(aPeer);
  const std::string key(nsCString(aKey).get(), aKey.Length());
  NS_ENSURE_TRUE_LOGGED(!key.empty(), "key", NS_ERROR_INVALID_ARG);
  const ptrdiff_t at = Find(key);
  if (at >= 0) {
    mEntries.erase(mEntries.begin() + at);
  } else if (IsAnonymous(aPeer) && AnonymousCount() >= kMaxAnonymous && !DropLongestFailedAnonymous()) {
    return OV_ERROR_BT_TOO_MANY_PEERS;
  }
  mEntries.push_back(Entry{key, aPeer});
  return NS_OK;
}

nsresult ovBTPeerTable::Get(const nsACString& aKey, ovIBTPeer** aResult) const {
  NS_ENSURE_ARG(aResult);
  const ptrdiff_t at = Find(std::string(nsCString(aKey).get(), aKey.Length()));
  if (at < 0) return NS_ERROR_NOT_AVAILABLE;
  // The caller receives a counted reference and must release it; on a miss aResult is left
  // untouched.
  NS_ADDREF(*aResult = mEntries[at].mPeer);
  return NS_OK;
}

nsresult ovBTPeerTable::Remove(const nsACString& aKey) {
  const ptrdiff_t at = Find(std::string(nsCString(aKey).get(), aKey.Length()));
  if (at < 0) return NS_ERROR_NOT_AVAILABLE;
  mEntries.erase(mEntries.begin() + at);
  return NS_OK;
}

PRUint32 ovBTPeerTable::AnonymousCount() const {
  PRUint32 count = 0;
  for (const Entry& entry : mEntries) count += IsAnonymous(entry.mPeer) ? 1 : 0;
  return count;
}

// Returns copies, so a caller can change the table while walking the list.
std::vector<std::string> ovBTPeerTable::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(mEntries.size());
  for (const Entry& entry : mEntries) keys.push_back(entry.mKey);
  return keys;
}
