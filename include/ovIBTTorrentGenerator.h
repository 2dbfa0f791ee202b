// Computes the torrent information of one local file and stores it as the
// file resource's "TorrentInfo" child (a tracker-less torrent): the piece
// size from the file's length, the SHA-1 of every piece, "InfoHash" and one
// "TorrentFileInfo" entry from the file's "Hash".
//
// appendProtocolInformation runs on the background thread
// "ovelandi.background" (callers reach it through an asynchronous proxy,
// declared beside the implementation) and reads the whole file there. It
// completes through aCallback on that thread with the resource as subject,
// the operation "ovIDataProtocolPlugin.appendProtocolInformation" and the
// result; null arguments are refused with NS_ERROR_INVALID_ARG and nobody
// is called. The generator holds no state: the proxy keeps it alive for the
// one call.
#ifndef OV_INCLUDE_OVIBTTORRENTGENERATOR_H_
#define OV_INCLUDE_OVIBTTORRENTGENERATOR_H_

#include "nsISupports.h"

class ovIOperationListener;
class ovIResource;

#define OV_IBTTORRENTGENERATOR_IID \
  { 0x656a6175, 0x6b78, 0x4eb5, { 0x9f, 0x68, 0x2d, 0xd4, 0xbc, 0xf2, 0x3b, 0xb4 } }

class ovIBTTorrentGenerator : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTTORRENTGENERATOR_IID)

  NS_IMETHOD appendProtocolInformation(ovIResource* aResource, ovIOperationListener* aCallback) = 0;
};

#define OV_DECL_OVIBTTORRENTGENERATOR \
  NS_IMETHOD appendProtocolInformation(ovIResource* aResource, ovIOperationListener* aCallback) override;

#endif  // OV_INCLUDE_OVIBTTORRENTGENERATOR_H_
