// What the torrent storage asks of the BitTorrent client,
// `@ovelandi/bittorrent-client;1`: the two operations that need no
// initialised client and take none of its locks, so they may be called
// from anywhere, also while a data cache is being made.
//
// FindResourcesByInfoHash: the File resources that belong to the info
// hash given as a binary value (a storage stream of its 20 bytes), in no
// order a caller relies on. FillTorrentInfoFromFile: completes the
// "TorrentInfo" of a tracker-less file from the file's own hash and size;
// OV_ERROR_BT_HAS_TRACKER (ovBTErrors.h) and nothing changed when it names
// a tracker.
#ifndef OV_INCLUDE_OVITORRENTINFOLOOKUP_H_
#define OV_INCLUDE_OVITORRENTINFOLOOKUP_H_

#include "nsISupports.h"
#include "ovIBitTorrentClient.h"  // OV_BITTORRENTCLIENT_CONTRACTID

class nsISimpleEnumerator;
class nsIStorageStream;
class ovIResource;

#define OV_ITORRENTINFOLOOKUP_IID \
  { 0x31311943, 0x4736, 0x4a9a, { 0x9f, 0x46, 0x0b, 0x1d, 0x3a, 0x7e, 0x36, 0x20 } }

class ovITorrentInfoLookup : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITORRENTINFOLOOKUP_IID)

  NS_IMETHOD FindResourcesByInfoHash(nsIStorageStream* aInfoHash, nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD FillTorrentInfoFromFile(ovIResource* aResource) = 0;
};

#define OV_DECL_OVITORRENTINFOLOOKUP                                                                   \
  NS_IMETHOD FindResourcesByInfoHash(nsIStorageStream* aInfoHash, nsISimpleEnumerator** aResult) override; \
  NS_IMETHOD FillTorrentInfoFromFile(ovIResource* aResource) override;

#endif  // OV_INCLUDE_OVITORRENTINFOLOOKUP_H_
