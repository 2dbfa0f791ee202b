/*
 * Keeps the peers and connections of one torrent. Named peers are in mKnown by peer id, peers
 * known only by address in mAnonymous by contact id, and live connections in mConnections.
 * PeersMaintenance, or an add that asks for it, starts an attempt and lists its contact id in
 * mPending; AddHandledConnection or ConnectionFailed takes it off again. An anonymous peer moves
 * to mKnown through IdentifyAnonymousPeer before its connection is added. Once the host is
 * closing, calls that add, connect or report a peer are refused, and ClearTables empties what is
 * left.
 */
#include "bittorrent/src/ovBTPeerManager.h"

#include <algorithm>

#include "bittorrent/src/ovBTPeerConnection.h"
#include "nsDebug.h"
#include "ovBTErrors.h"
#include "ovIBTBitmap.h"
#include "ovIBencodedDictionary.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

// The copy gives a terminated buffer to read from, and the explicit length keeps the text whole
// even if it contains a zero byte.
std::string Key(const nsACString& aText) { return std::string(nsCString(aText).get(), aText.Length()); }

// The public/product tracker outcomes kept by the context.
constexpr PRUint8 kOutcomePeerSeen = 1;
constexpr PRUint8 kOutcomeAnswered = 2;
constexpr PRUint8 kOutcomeRefused = 3;

}  // namespace

ovBTPeerManager::ovBTPeerManager(ovBTPeerManagerHost* aHost, ovBTPeerConnector* aConnector)
    : mHost(aHost), mConnector(aConnector), mKnown(aConnector), mAnonymous(aConnector) {}

void ovBTPeerManager::RecordFirstPeer() {
  // An outcome of 0 means that nothing has been recorded yet. The first outcome stays: neither
  // this method nor OnTrackerResponse overwrites one.
  if (!mHost->IsProductTracked() && mHost->GetTrackerOutcome() == 0) mHost->SetTrackerOutcome(kOutcomePeerSeen);
}

bool ovBTPeerManager::CanConnectAtOnce() const {
  // Stricter than PeersMaintenance, which also connects for a seeder on a torrent that is not
  // product-tracked. Peers passed over here stay in their table for that pass.
  return mConnections.size() < kMaxConnections && mHost->IsLeecher() && mPending.size() < kPendingTarget;
}

bool ovBTPeerManager::IsPending(const nsACString& aContactID) const {
  // Pending attempts are listed by contact id for known and anonymous peers alike, so an entry
  // still matches after an anonymous peer has been given its peer id.
  return std::find(mPending.begin(), mPending.end(), Key(aContactID)) != mPending.end();
}

bool ovBTPeerManager::RemovePending(const nsACString& aContactID) {
  auto it = std::find(mPending.begin(), mPending.end(), Key(aContactID));
  if (it == mPending.end()) return false;
  mPending.erase(it);
  return true;
}

ptrdiff_t ovBTPeerManager::FindConnection(const nsACString& aPeerID) const {
  const std::string key = Key(aPeerID);
  for (size_t i = 0; i < mConnections.size(); ++i) {
    // The index returned is good only until mConnections changes; -1 means not connected.
    if (mConnections[i].mPeerID == key) return ptrdiff_t(i);
  }
  return -1;
}

nsresult ovBTPeerManager::Attach(const nsACString& aPeerID, ovBTPeerConnection* aConnection) {
  nsCOMPtr<ovIBTBitmap> bitmap;
  nsresult rv = aConnection->GetBitmap(getter_AddRefs(bitmap));
  NS_ENSURE_SUCCESS(rv, rv);
  // Done before the connection is listed, so a failure here leaves no entry in mConnections.
  rv = bitmap->RegisterSupermap(mHost->Supermap());
  NS_ENSURE_SUCCESS(rv, rv);
  mConnections.push_back(Connection{Key(aPeerID), aConnection});
  return NS_OK;
}

nsresult ovBTPeerManager::AddIncomingConnection(const nsACString& aPeerID, const nsACString& aContactID,
                                                ovBTPeerConnection* aConnection) {
  NS_ENSURE_TRUE_LOGGED(aConnection, "aConnection", NS_ERROR_INVALID_ARG);
  const nsCString peerID(aPeerID);
  // The refusals for closing, a full list and a duplicate come before the tables are touched, so a
  // refused connection leaves no new peer behind.
  if (mHost->IsClosing()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Refused incoming connection from peer %s because closing in progress",
                peerID.get());
    return OV_ERROR_BT_CLOSING;
  }
  if (mConnections.size() >= kMaxConnections) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Incoming connection thrown away, because too many peers are connected");
    return OV_ERROR_BT_TOO_MANY_PEERS;
  }
  // One connection per peer id: the existing one stays and the newcomer is refused.
  if (FindConnection(aPeerID) >= 0) return NS_ERROR_ALREADY_CONNECTED;
  nsCOMPtr<ovIBTPeer> peer;
  if (NS_FAILED(mKnown.Get(aPeerID, getter_AddRefs(peer)))) {
    // An unknown caller becomes a known peer first. aConnectNow is false because the connection
    // already exists.
    nsresult rv = AddPeer(aPeerID, aContactID, false);
    if (NS_FAILED(rv)) return rv;
    if (NS_FAILED(mKnown.Get(aPeerID, getter_AddRefs(peer)))) return NS_ERROR_UNEXPECTED;
  }
  nsresult rv;
  // An anonymous caller has no contact id; an empty one must not replace an id learned earlier.
  if (!aContactID.IsEmpty()) {
    rv = peer->SetContactID(aContactID);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The connection is listed and the peer told before receiving starts, so that a disconnect
  // reported straight away finds both in place.
  rv = Attach(aPeerID, aConnection);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = peer->OnConnected();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aConnection->StartReceiving();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aConnection->SendBitfield();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovBTPeerManager::AddPeer(const nsACString& aPeerID, const nsACString& aContactID, bool aConnectNow) {
  if (mHost->IsClosing()) return OV_ERROR_BT_CLOSING;
  if (aPeerID.IsEmpty()) return NS_ERROR_INVALID_ARG;
  // Runs before the duplicate and self checks, so a peer that is then turned away still counts as
  // seen.
  RecordFirstPeer();
  const nsCString peerID(aPeerID);
  const nsCString contactID(aContactID);
  nsCOMPtr<ovIBTPeer> known;
  // Only mKnown is searched here. An anonymous entry with the same contact id does not stop the
  // add.
  if (NS_SUCCEEDED(mKnown.Get(aPeerID, getter_AddRefs(known)))) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Adding new peer %s contactID %s aborted because it is already known",
                peerID.get(), contactID.get());
    return OV_ERROR_BT_PEER_ALREADY_KNOWN;
  }
  // Peer lists can contain our own id; adding it would make the torrent dial itself.
  if (mHost->IsLocalPeerID(aPeerID)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Adding new peer %s aborted because it's me", contactID.get());
    return OV_ERROR_BT_SELF_CONNECTION;
  }
  nsresult rv = mKnown.AddNamed(aPeerID, aContactID, nullptr);
  if (rv == NS_ERROR_OUT_OF_MEMORY) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Adding new peer %s contactID %s failed", peerID.get(), contactID.get());
  }
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Adding new peer %s contactID %s succeeded", peerID.get(),
              contactID.get());
  if (KnownPeers() == 1) mHost->UpdateDownloadStatus();
  // The peer is already in the table at this point. If the attempt fails, the error is returned
  // but the peer stays for a later PeersMaintenance.
  if (aConnectNow && CanConnectAtOnce()) {
    rv = ConnectToPeer(aPeerID);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovBTPeerManager::AddAnonymousPeer(const nsACString& aContactID, bool aConnectNow) {
  if (mHost->IsClosing()) return OV_ERROR_BT_CLOSING;
  if (aContactID.IsEmpty()) return NS_ERROR_INVALID_ARG;
  RecordFirstPeer();
  const nsCString contactID(aContactID);
  nsCOMPtr<ovIBTPeer> peer;
  if (NS_SUCCEEDED(mAnonymous.Get(aContactID, getter_AddRefs(peer)))) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE,
                "Adding new anonymous peer %s aborted because it is already known as anonymous", contactID.get());
    return OV_ERROR_BT_PEER_ALREADY_KNOWN;
  }
  // Known peers are keyed by peer id, so finding a contact id means looking at each of them. One
  // that cannot give its contact id counts as no match.
  for (const std::string& key : mKnown.Keys()) {
    if (NS_FAILED(mKnown.Get(nsCString(key.c_str()), getter_AddRefs(peer)))) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Fatal error");
      return NS_ERROR_FAILURE;
    }
    nsCString known;
    if (NS_SUCCEEDED(peer->GetContactID(known)) && known.Equals(aContactID)) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Adding new anonymous peer %s aborted because it is already known",
                  contactID.get());
      return OV_ERROR_BT_PEER_ALREADY_KNOWN;
    }
  }
  // Keyed by contact id, the only identity such a peer has until a handshake reveals its peer id.
  nsresult rv = mAnonymous.AddAnonymous(aContactID, nullptr);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Adding new anonymous peer %s failed", contactID.get());
    return rv;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Adding new anonymous peer %s succeeded", contactID.get());
  if (KnownPeers() == 1) mHost->UpdateDownloadStatus();
  if (aConnectNow && CanConnectAtOnce()) {
    rv = ConnectToAnonymousPeer(aContactID);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovBTPeerManager::IdentifyAnonymousPeer(const nsACString& aContactID, const nsACString& aPeerID) {
  if (mHost->IsClosing()) return OV_ERROR_BT_CLOSING;
  const nsCString contactID(aContactID);
  const nsCString peerID(aPeerID);
  nsCOMPtr<ovIBTPeer> peer;
  if (NS_FAILED(mAnonymous.Get(aContactID, getter_AddRefs(peer)))) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "There is no such anonymous peer - %s !!!", contactID.get());
    return OV_ERROR_BT_UNKNOWN_PEER;
  }
  nsCOMPtr<ovIBTPeer> known;
  // The id may already belong to a known peer reached by another route. The anonymous entry is
  // left alone, and the handshake fails with this code, which ConnectionFailed treats mildly.
  if (NS_SUCCEEDED(mKnown.Get(aPeerID, getter_AddRefs(known)))) return OV_ERROR_BT_PEER_ALREADY_KNOWN;
  // Comes before the tables change, so a peer that refuses the id stays in mAnonymous.
  nsresult rv = peer->Identify(aPeerID);
  NS_ENSURE_SUCCESS(rv, rv);
  // The local reference keeps the peer alive between leaving one table and entering the other.
  // mPending is not touched, because the attempt is still running under the contact id.
  mAnonymous.Remove(aContactID);
  rv = mKnown.Insert(aPeerID, peer);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Peer with ContactID %s was identified as %s", contactID.get(),
              peerID.get());
  return NS_OK;
}

nsresult ovBTPeerManager::ConnectionFailed(const nsACString& aKey, bool aAnonymous, nsresult aReason) {
  if (mHost->IsClosing()) return OV_ERROR_BT_CLOSING;
  const nsCString key(aKey);
  nsCOMPtr<ovIBTPeer> peer;
  nsCString contactID;
  if (aAnonymous) {
    if (NS_FAILED(mAnonymous.Get(aKey, getter_AddRefs(peer)))) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting failed by unknown anonymous peer %s with reason 0x%08x",
                     key.get(), unsigned(aReason));
      return OV_ERROR_BT_UNKNOWN_PEER;
    }
    // For an anonymous peer the key is the contact id itself. For a known peer the key is the peer
    // id, and the contact id needed for mPending has to be asked for.
    contactID = key;
  } else {
    if (NS_FAILED(mKnown.Get(aKey, getter_AddRefs(peer)))) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting failed by unknown peer %s with reason 0x%08x",
                     key.get(), unsigned(aReason));
      return OV_ERROR_BT_UNKNOWN_PEER;
    }
    nsresult rv = peer->GetContactID(contactID);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsresult rv = peer->OnConnectFailed();
  NS_ENSURE_SUCCESS(rv, rv);
  if (mHost->IsProductTracked()) {
    // Marked only; PeersMaintenance takes the peer out on a later pass, once it is not connected.
    rv = peer->MarkForRemoval();
    NS_ENSURE_SUCCESS(rv, rv);
    // These two reasons come from our own state, a duplicate or a shutdown, and say nothing
    // against the address, so the source keeps its standing.
    if (aReason != OV_ERROR_BT_PEER_ALREADY_KNOWN && aReason != OV_ERROR_BT_CLOSING) {
      rv = mHost->DisvalueSource(contactID);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  if (aAnonymous) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting to anonymous peer %s failed with reason 0x%08x",
                contactID.get(), unsigned(aReason));
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting to peer %s failed with reason 0x%08x", contactID.get(),
                unsigned(aReason));
  }
  // Each attempt started by a Connect method has an entry, so a missing one means that the report
  // belongs to no attempt.
  if (!RemovePending(contactID)) return NS_ERROR_UNEXPECTED;
  return NS_OK;
}

nsresult ovBTPeerManager::AddHandledConnection(const nsACString& aPeerID, ovBTPeerConnection* aConnection) {
  NS_ENSURE_TRUE_LOGGED(aConnection, "aConnection", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(!aPeerID.IsEmpty(), "!aPeerID.IsEmpty()", NS_ERROR_INVALID_ARG);
  if (mHost->IsClosing()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Refused handled connection because closing in progress");
    return OV_ERROR_BT_CLOSING;
  }
  nsCOMPtr<ovIBTPeer> peer;
  // An anonymous peer must have gone through IdentifyAnonymousPeer by now, or it is not found
  // here.
  if (NS_FAILED(mKnown.Get(aPeerID, getter_AddRefs(peer)))) return OV_ERROR_BT_UNKNOWN_PEER;
  nsCString contactID;
  nsresult rv = peer->GetContactID(contactID);
  NS_ENSURE_SUCCESS(rv, rv);
  // Checked again because other connections may have been added while this handshake was running;
  // attempts are not counted in mConnections.
  if (mConnections.size() >= kMaxConnections) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Handled connection thrown away, because too many peers are connected");
    return OV_ERROR_BT_TOO_MANY_PEERS;
  }
  if (FindConnection(aPeerID) >= 0) return NS_ERROR_ALREADY_CONNECTED;
  rv = Attach(aPeerID, aConnection);
  NS_ENSURE_SUCCESS(rv, rv);
  // Comes after Attach: if Attach fails, the entry is still there for ConnectionFailed to remove.
  if (!RemovePending(contactID)) return NS_ERROR_UNEXPECTED;
  rv = peer->OnConnected();
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting to peer %s contactID %s succeeded", nsCString(aPeerID).get(),
              contactID.get());
  rv = aConnection->StartReceiving();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aConnection->SendBitfield();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovBTPeerManager::PeerDisconnected(const nsACString& aPeerID, nsresult aReason) {
  // While closing, the entry stays in mConnections until ClearTables.
  if (mHost->IsClosing()) return OV_ERROR_BT_CLOSING;
  const nsCString peerID(aPeerID);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s disconnected due to reason %x", peerID.get(), unsigned(aReason));
  mHost->ForgetPeerInChunks(aPeerID);
  const ptrdiff_t at = FindConnection(aPeerID);
  // A peer without a listed connection is tolerated, and the rest of the clean-up still runs.
  if (at >= 0) mConnections.erase(mConnections.begin() + at);
  nsCOMPtr<ovIBTPeer> peer;
  if (NS_FAILED(mKnown.Get(aPeerID, getter_AddRefs(peer)))) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Disconnected peer %s isn't in known peers !!!", peerID.get());
    return OV_ERROR_BT_UNKNOWN_PEER;
  }
  nsresult rv = peer->OnDisconnected();
  NS_ENSURE_SUCCESS(rv, rv);
  if (mHost->IsProductTracked()) {
    // The peer stays known until a PeersMaintenance pass removes it, so until then AddPeer answers
    // that it is already known.
    rv = peer->MarkForRemoval();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCString contactID;
  if (NS_FAILED(peer->GetContactID(contactID))) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Cannot get contactID for %s !!!", peerID.get());
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Peer %s contactID %s disconnected due to reason %x", peerID.get(),
                contactID.get(), unsigned(aReason));
  }
  return NS_OK;
}

nsresult ovBTPeerManager::ConnectToPeer(const nsACString& aPeerID) {
  if (mHost->IsClosing()) return OV_ERROR_BT_CLOSING;
  const nsCString peerID(aPeerID);
  nsCOMPtr<ovIBTPeer> peer;
  if (NS_FAILED(mKnown.Get(aPeerID, getter_AddRefs(peer)))) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot connect to %s because peer does not exist", peerID.get());
    return OV_ERROR_BT_UNKNOWN_PEER;
  }
  nsCString contactID;
  nsresult rv = peer->GetContactID(contactID);
  NS_ENSURE_SUCCESS(rv, rv);
  // Compared by contact id, so two peers that share an address cannot be dialled at the same time.
  if (IsPending(contactID)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Can't connect to %s because of connection already pending",
                contactID.get());
    return OV_ERROR_BT_CONNECTION_PENDING;
  }
  if (FindConnection(aPeerID) >= 0) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Can't connect to %s because we are already connected to him",
                peerID.get());
    return NS_ERROR_ALREADY_CONNECTED;
  }
  rv = peer->Connect(mHost->EventQueue(), mHost->TorrentContext());
  NS_ENSURE_SUCCESS(rv, rv);
  // Added only after Connect has succeeded, so an attempt that could not start leaves nothing
  // pending.
  mPending.push_back(Key(contactID));
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting to %s contactID %s started", peerID.get(), contactID.get());
  return NS_OK;
}

nsresult ovBTPeerManager::ConnectToAnonymousPeer(const nsACString& aContactID) {
  if (mHost->IsClosing()) return OV_ERROR_BT_CLOSING;
  const nsCString contactID(aContactID);
  nsCOMPtr<ovIBTPeer> peer;
  if (NS_FAILED(mAnonymous.Get(aContactID, getter_AddRefs(peer)))) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot connect to %s because peer does not exist", contactID.get());
    return OV_ERROR_BT_UNKNOWN_PEER;
  }
  // There is no test for an existing connection: an anonymous peer is identified and moved to
  // mKnown before its connection is listed.
  if (IsPending(aContactID)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Cannot connect to %s because of connection already pending",
                contactID.get());
    return OV_ERROR_BT_CONNECTION_PENDING;
  }
  nsresult rv = peer->Connect(mHost->EventQueue(), mHost->TorrentContext());
  NS_ENSURE_SUCCESS(rv, rv);
  mPending.push_back(Key(aContactID));
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting to anonymous peer %s started", contactID.get());
  return NS_OK;
}

nsresult ovBTPeerManager::OnTrackerResponse(bool aRefused) {
  if (mHost->IsClosing()) return OV_ERROR_BT_CLOSING;
  // Only the first response counts, and a peer seen earlier also fills the outcome.
  if (mHost->GetTrackerOutcome() != 0) return NS_OK;
  if (mHost->IsProductTracked()) {
    // A refusal makes no difference for a product-tracked torrent; both answers record the same
    // outcome.
    mHost->SetTrackerOutcome(kOutcomePeerSeen);
  } else {
    mHost->SetTrackerOutcome(aRefused ? kOutcomeRefused : kOutcomeAnswered);
  }
  return NS_OK;
}

nsresult ovBTPeerManager::OnProductPacket(const nsACString& aPeerID, ovIBencodedDictionary* aPacket) {
  if (mHost->IsClosing()) return OV_ERROR_BT_CLOSING;
  NS_ENSURE_ARG(aPacket);
  const nsCString peerID(aPeerID);
  if (!mHost->IsProductTracked()) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Got Ovelandi packet from non ovelandi peer %s !!", peerID.get());
    return NS_ERROR_UNEXPECTED;
  }
  nsCString type;
  // Packets without a type, with another type or with an unknown code are logged and answered with
  // NS_OK, so only a packet on the wrong kind of torrent is an error.
  if (NS_FAILED(aPacket->GetString(nsCString("T"), type))) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Ignoring unknown Ovelandi packet from peer %s", peerID.get());
    return NS_OK;
  }
  if (!type.EqualsLiteral("E")) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Ignoring Ovelandi packet with unknwon type \"%s\" from peer %s",
                   type.get(), peerID.get());
    return NS_OK;
  }
  PRUint32 code = 0;
  if (NS_FAILED(aPacket->GetUint32(nsCString("RV"), &code))) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Got bad Ovelandi error packet from peer %s", peerID.get());
    return NS_OK;
  }
  // The one code acted on. The sending side is ovBTPeerConnectionHandler, which sends its code
  // under RV when it has no torrent for the info hash.
  if (code != kTorrentNotPresent) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH,
                   "Ignoring Ovelandi error packet with unknown RV value (%08x) from peer %s", unsigned(code),
                   peerID.get());
    return NS_OK;
  }
  nsCOMPtr<ovIBTPeer> peer;
  if (NS_SUCCEEDED(mKnown.Get(aPeerID, getter_AddRefs(peer)))) {
    // Makes PeersMaintenance pass over the peer, so it is not chosen for another attempt.
    nsresult rv = peer->SetDoNotUse(PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE,
                "DoNotUse flag set for peer %s because OV_ERROR_BT_TORRENT_NOT_PRESENT error", peerID.get());
  }
  return NS_OK;
}

nsresult ovBTPeerManager::PeersMaintenance() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "PeersMaintenance started");
  const bool product = mHost->IsProductTracked();
  const bool leecher = mHost->IsLeecher();
  std::vector<nsCOMPtr<ovIBTPeer>> adepts;
  nsresult rv;

  // Works on a local copy of the keys, because peers are removed from the table during the walk.
  std::vector<std::string> keys = mKnown.Keys();
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    const nsCString key(it->c_str());
    nsCOMPtr<ovIBTPeer> peer;
    if (NS_FAILED(mKnown.Get(key, getter_AddRefs(peer)))) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Can't get peer %s !!!", key.get());
      continue;
    }
    PRBool flag = PR_FALSE;
    rv = peer->GetDoNotUse(&flag);
    NS_ENSURE_SUCCESS(rv, rv);
    // Tested before the removal mark, so a flagged peer is kept even when it is marked. Staying in
    // mKnown, it also makes AddPeer refuse the same id instead of starting afresh.
    if (flag) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Ignoring peer %s because of DoNotUse flag", key.get());
      continue;
    }
    PRBool marked = PR_FALSE, connected = PR_FALSE;
    rv = peer->IsMarkedForRemoval(&marked);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = peer->GetIsConnected(&connected);
    NS_ENSURE_SUCCESS(rv, rv);
    // A marked peer that is still connected is kept until a pass that finds it disconnected.
    if (marked && !connected) {
      mKnown.Remove(key);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Removing peer %s from known", key.get());
      continue;
    }
    // A product-tracked seeder cleans up its tables but dials nobody; it waits for others to
    // connect.
    if (product && !leecher) continue;
    rv = peer->HasContactID(&flag);
    NS_ENSURE_SUCCESS(rv, rv);
    // Without a contact id there is no address to dial. This is the case for a peer that connected
    // to us anonymously.
    if (!flag) continue;
    nsCString contactID;
    rv = peer->GetContactID(contactID);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!connected && !IsPending(contactID)) {
      adepts.push_back(peer);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Adding peer %s to adepts to connect", key.get());
    }
  }

  // The same pass for anonymous peers. The key is already the contact id, so it is tested against
  // mPending directly.
  keys = mAnonymous.Keys();
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    const nsCString key(it->c_str());
    nsCOMPtr<ovIBTPeer> peer;
    if (NS_FAILED(mAnonymous.Get(key, getter_AddRefs(peer)))) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Can't get peer %s", key.get());
      continue;
    }
    PRBool flag = PR_FALSE;
    rv = peer->GetDoNotUse(&flag);
    NS_ENSURE_SUCCESS(rv, rv);
    if (flag) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Ignoring anonymous peer %s because of DoNotUse flag", key.get());
      continue;
    }
    PRBool marked = PR_FALSE, connected = PR_FALSE;
    rv = peer->IsMarkedForRemoval(&marked);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = peer->GetIsConnected(&connected);
    NS_ENSURE_SUCCESS(rv, rv);
    if (marked && !connected) {
      mAnonymous.Remove(key);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Removing peer %s from anonymous", key.get());
      continue;
    }
    if ((leecher || !product) && !connected && !IsPending(key)) {
      adepts.push_back(peer);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Adding peer %s to adepts to connect", key.get());
    }
  }

  if (leecher || !product) {
    PRUint32 n = 0;
    if (mConnections.size() < kMaxConnections) {
      // Signed arithmetic, because more attempts than the target may be pending and an unsigned
      // difference would wrap to a huge number.
      const PRInt32 room = PRInt32(kPendingTarget) - PRInt32(mPending.size());
      // With three places free, n is 3. With one, none or fewer, n is kMinAttempts, so a pass
      // still tries some peers when older attempts are stuck. With a full connection list n stays
      // 0.
      n = room > 1 ? PRUint32(room) : kMinAttempts;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "I can do %d of new connections", int(n));
    if (n > 0) {
      auto failedAt = [](ovIBTPeer* aPeer) {
        PRTime at = 0;
        // A peer that cannot give a time counts as 0 and so goes to the front.
        return NS_SUCCEEDED(aPeer->GetLastConnectionFailureTimestamp(&at)) ? at : PRTime(0);
      };
      // The peer whose last failure is longest ago goes first: times 500, 0 and 200 are tried as
      // 0, 200, 500, and with n at 2 the one at 500 waits. Equal times keep the order of
      // collection, known peers before anonymous ones.
      std::stable_sort(adepts.begin(), adepts.end(),
                       [&](const nsCOMPtr<ovIBTPeer>& a, const nsCOMPtr<ovIBTPeer>& b) {
                         return failedAt(a) < failedAt(b);
                       });
      for (size_t i = 0; i < adepts.size() && i < n; ++i) {
        PRBool anonymous = PR_FALSE;
        rv = adepts[i]->GetIsAnonymous(&anonymous);
        NS_ENSURE_SUCCESS(rv, rv);
        nsCString key;
        // The key must suit the table that the Connect method searches: contact id for mAnonymous,
        // peer id for mKnown.
        rv = anonymous ? adepts[i]->GetContactID(key) : adepts[i]->GetPeerID(key);
        NS_ENSURE_SUCCESS(rv, rv);
        rv = anonymous ? ConnectToAnonymousPeer(key) : ConnectToPeer(key);
        // A failed start ends the pass; the remaining candidates are collected again next time.
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "PeersMaintenance ended");
  return NS_OK;
}

void ovBTPeerManager::SendKeepAlives(PRTime aNow) {
  // A failure tears the connection down, which may report back at once.
  const auto connections = ConnectionList();
  for (const auto& entry : connections) {
    // An earlier failure in this loop may have closed other connections in the copied list.
    if (entry.second->IsClosed()) continue;
    nsresult rv = entry.second->KeepAlive(aNow);
    // Only logged, so one bad connection does not keep the others from getting their keep-alive.
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Keep-alive to peer %s failed, result is 0x%08x",
                     entry.first.c_str(), unsigned(rv));
    }
  }
}

void ovBTPeerManager::DisconnectEveryPeer() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Disconnecting every peer");
  // A close may report back at once; walk a copy.
  const auto connections = ConnectionList();
  for (const auto& entry : connections) {
    if (!entry.second) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Can't get connection of peer %s", entry.first.c_str());
      continue;
    }
    // Peers and tables are left as they are here; ClearTables is the call that empties them.
    if (!entry.second->IsClosed()) entry.second->Close();
  }
}

void ovBTPeerManager::ClearTables() {
  for (const std::string& key : mAnonymous.Keys()) mAnonymous.Remove(nsCString(key.c_str()));
  for (const std::string& key : mKnown.Keys()) mKnown.Remove(nsCString(key.c_str()));
  // Drops the references without closing the connections or telling the peers, so
  // DisconnectEveryPeer has to run first if the connections are to be closed.
  mConnections.clear();
  mPending.clear();
}

std::vector<std::pair<std::string, nsRefPtr<ovBTPeerConnection>>> ovBTPeerManager::ConnectionList() const {
  std::vector<std::pair<std::string, nsRefPtr<ovBTPeerConnection>>> list;
  list.reserve(mConnections.size());
  // Each pair holds its own reference, so a connection stays valid for the caller even if
  // PeerDisconnected erases its entry meanwhile.
  for (const Connection& entry : mConnections) list.emplace_back(entry.mPeerID, entry.mConnection);
  return list;
}

nsresult ovBTPeerManager::GetConnection(const nsACString& aPeerID, ovBTPeerConnection** aConnection) const {
  NS_ENSURE_ARG(aConnection);
  const ptrdiff_t at = FindConnection(aPeerID);
  if (at < 0) return NS_ERROR_NOT_AVAILABLE;
  // The caller receives a reference of its own and must release it. When the peer is not
  // connected, aConnection is left unwritten.
  NS_ADDREF(*aConnection = mConnections[at].mConnection);
  return NS_OK;
}
