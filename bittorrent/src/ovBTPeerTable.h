// A torrent context's known peers: named ones by their peer id, anonymous
// ones by their contact id, in insertion order (a replaced entry moves to
// the end). Trackers may name any number of addresses; the table keeps at
// most kMaxAnonymous anonymous records, making room by dropping the
// anonymous record that is not connected and failed longest ago. Records
// never tried are not dropped for a newcomer: it is refused instead.
//
// Context thread only; no lock.
#ifndef OV_BITTORRENT_SRC_OVBTPEERTABLE_H_
#define OV_BITTORRENT_SRC_OVBTPEERTABLE_H_

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIBTPeer.h"

class ovBTPeerConnector;

class ovBTPeerTable {
 public:
  static constexpr PRUint32 kMaxAnonymous = 1000;

  explicit ovBTPeerTable(ovBTPeerConnector* aConnector) : mConnector(aConnector) {}

  // A named peer; OV_ERROR_BT_PEER_ALREADY_KNOWN when its id is known.
  nsresult AddNamed(const nsACString& aPeerID, const nsACString& aContactID, ovIBTPeer** aResult);
  // An address from a tracker; OV_ERROR_BT_PEER_ALREADY_KNOWN when known,
  // OV_ERROR_BT_TOO_MANY_PEERS when full and nothing can be dropped.
  nsresult AddAnonymous(const nsACString& aContactID, ovIBTPeer** aResult);
  // An anonymous record named by its handshake: re-keyed by the peer id.
  nsresult Identify(const nsACString& aContactID, const nsACString& aPeerID);
  // An existing record under aKey (one already there is replaced and the
  // entry moves to the end). Anonymous records count towards the cap.
  nsresult Insert(const nsACString& aKey, ovIBTPeer* aPeer);
  // NS_ERROR_NOT_AVAILABLE when missing.
  nsresult Get(const nsACString& aKey, ovIBTPeer** aResult) const;
  nsresult Remove(const nsACString& aKey);

  PRUint32 Count() const { return PRUint32(mEntries.size()); }
  PRUint32 AnonymousCount() const;
  // Keys in table order.
  std::vector<std::string> Keys() const;

 private:
  struct Entry {
    std::string mKey;
    nsCOMPtr<ovIBTPeer> mPeer;
  };
  ptrdiff_t Find(const std::string& aKey) const;
  bool DropLongestFailedAnonymous();

  ovBTPeerConnector* mConnector;
  std::vector<Entry> mEntries;
};

#endif  // OV_BITTORRENT_SRC_OVBTPEERTABLE_H_
