// Turns a .torrent file into stored resources,
// `@ovelandi/bittorrent/torrent-resource-util;1`: one resource per file of
// the torrent (File, Image, Video or Audio by the file's MIME type), each
// with the torrent's "TorrentInfo", and one "Torrent" resource listing
// them under "Item".
//
// createResource is called on the main thread and returns at once; the
// .torrent (at most 1048576 bytes, from a file: or http: URI) is fetched
// there and read on "ovelandi.background". aListener (may be null) hears
// OnAsyncResult on the main thread: the "Torrent" resource (null on
// failure), null, "ovITorrentResourceUtil.createResource", the result. A
// torrent the engine's checks refuse stores nothing. One import at a
// time: a second createResource before the first reported fails with
// NS_ERROR_FAILURE; the listener is not called when createResource itself
// fails.
#ifndef OV_INCLUDE_OVITORRENTRESOURCEUTIL_H_
#define OV_INCLUDE_OVITORRENTRESOURCEUTIL_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIOperationListener;

#define OV_TORRENTRESOURCEUTIL_CONTRACTID "@ovelandi/bittorrent/torrent-resource-util;1"

#define OV_ITORRENTRESOURCEUTIL_IID \
  { 0x520919e4, 0xb8d3, 0x4e07, { 0xaa, 0xca, 0xee, 0x91, 0xe6, 0xb7, 0x5f, 0x5c } }

class ovITorrentResourceUtil : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITORRENTRESOURCEUTIL_IID)

  NS_IMETHOD createResource(const nsACString& aSpec, ovIOperationListener* aListener) = 0;
};

#define OV_DECL_OVITORRENTRESOURCEUTIL \
  NS_IMETHOD createResource(const nsACString& aSpec, ovIOperationListener* aListener) override;

#endif  // OV_INCLUDE_OVITORRENTRESOURCEUTIL_H_
