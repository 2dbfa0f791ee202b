// What the handshake asks of the engine: the client's lookup of an
// incoming info hash, and the torrent's identity, connections and peer
// management. The client and the torrent context's swarm implement them;
// tests and fuzzers give doubles. Called on the handler's event queue.
#ifndef OV_BITTORRENT_SRC_OVBTHANDSHAKEHOST_H_
#define OV_BITTORRENT_SRC_OVBTHANDSHAKEHOST_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIAsyncInputStream;
class nsIAsyncOutputStream;
class ovBTPeerConnection;
class ovBTPeerWireHost;
class ovIBTBinaryData;

#define OV_BTHANDSHAKETORRENT_IID \
  { 0x5e0a7c31, 0x19d4, 0x4b62, { 0x8f, 0x3b, 0x6a, 0x01, 0xd2, 0x94, 0x7e, 0x10 } }
#define OV_BTHANDSHAKECLIENT_IID \
  { 0x0c94d2b8, 0x47e1, 0x4a0f, { 0x93, 0x6c, 0x12, 0x5b, 0xe8, 0x7a, 0x30, 0xd4 } }

class ovBTHandshakeTorrent : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_BTHANDSHAKETORRENT_IID)

  // Our own peer id for this torrent (20 bytes) and its info hash.
  NS_IMETHOD GetPeerID(ovIBTBinaryData** aPeerID) = 0;
  NS_IMETHOD GetInfoHash(ovIBTBinaryData** aInfoHash) = 0;
  // Tracked by the product's own tracker: anonymous peers are refused.
  NS_IMETHOD GetProductTracked(PRBool* aProductTracked) = 0;
  // What the new connection calls.
  NS_IMETHOD GetWireHost(ovBTPeerWireHost** aHost) = 0;
  // Opens a connection to aAddress through the network context (default
  // mechanism, option 1); it connects in the background.
  NS_IMETHOD OpenConnection(const nsACString& aAddress, nsISupports** aTransport, nsIAsyncInputStream** aInput,
                            nsIAsyncOutputStream** aOutput) = 0;
  NS_IMETHOD AddIncomingConnection(const nsACString& aPeerID, const nsACString& aPeerName,
                                   ovBTPeerConnection* aConnection) = 0;
  // OV_ERROR_BT_CLOSING while the torrent closes.
  NS_IMETHOD AddHandledConnection(const nsACString& aPeerID, ovBTPeerConnection* aConnection) = 0;
  NS_IMETHOD IdentifyAnonymousPeer(const nsACString& aAddress, const nsACString& aPeerID) = 0;
  NS_IMETHOD ConnectionFailed(const nsACString& aPeer, PRBool aAnonymous, nsresult aReason) = 0;
};

class ovBTHandshakeClient : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_BTHANDSHAKECLIENT_IID)

  // The torrent of an incoming info hash; NS_ERROR_NOT_AVAILABLE when there
  // is none. aCreate: a named peer may make it from the stored resource.
  NS_IMETHOD GetTorrent(ovIBTBinaryData* aInfoHash, PRBool aCreate, ovBTHandshakeTorrent** aTorrent) = 0;
  // The client's own peer id, written back to an incoming peer.
  NS_IMETHOD GetPeerID(ovIBTBinaryData** aPeerID) = 0;
};

#endif  // OV_BITTORRENT_SRC_OVBTHANDSHAKEHOST_H_
