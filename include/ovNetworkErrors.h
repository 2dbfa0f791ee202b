// Result codes of the network foundation (0x8668xxxx), one table for every
// network component and the transports above it.
#ifndef OV_INCLUDE_OVNETWORKERRORS_H_
#define OV_INCLUDE_OVNETWORKERRORS_H_

#include "nsError.h"

// A packet of a protocol that nobody handles.
#define OV_ERROR_UNKNOWN_PACKET ((nsresult)0x86680001)
// Success: a received packet's handling moved to another thread, which
// acknowledges it itself.
#define OV_SUCCESS_PACKET_POSTED ((nsresult)0x06680002)
// No acknowledgement arrived within the session's time-out.
#define OV_ERROR_PACKET_NOT_ACKNOWLEDGED ((nsresult)0x86680003)
// The peer is offline and the packet could not be stored for it.
#define OV_ERROR_NETWORK_TARGETPEEROFFLINE ((nsresult)0x86680005)
// No connection mechanism could reach the peer, or its host information
// could not be resolved.
#define OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE ((nsresult)0x86680006)
// A binary packet announced a length above OV_BINARY_PACKET_MAX_LENGTH, or
// a dictionary to send serialises larger.
#define OV_ERROR_NETWORK_PACKET_TOO_LARGE ((nsresult)0x86680009)
// The same code for XML packets: a serialised packet fills 1 MiB, or a
// received element, nesting or property text passes its bound.
#define OV_ERROR_PACKET_TOO_LARGE OV_ERROR_NETWORK_PACKET_TOO_LARGE
// The peer's protocol identifier differs from the one expected.
#define OV_ERROR_NETWORK_SIGNATURE_MISMATCH ((nsresult)0x8668000A)
// A hub's answer lacks what the protocol requires (a result code, a host
// information dictionary) or carries one that does not load.
#define OV_ERROR_NETWORK_BAD_HUB_ANSWER ((nsresult)0x8668000C)
// A resolver's own name was asked for, but its cached structure is not
// resolved: a resolver host must be reachable without a query.
#define OV_ERROR_NETWORK_RESOLVER_NOT_RESOLVED ((nsresult)0x8668000D)
// An upload of this host's structure is already running.
#define OV_ERROR_NETWORK_UPLOAD_RUNNING ((nsresult)0x8668000E)
// A hub information answer lacks a result code, its list or a hub name,
// or carries a hub dictionary that does not load.
#define OV_ERROR_NETWORK_BAD_HUB_INFO_ANSWER ((nsresult)0x8668000F)
// Success: the structure was freshly resolved (0 means it came from the
// cache).
#define OV_SUCCESS_NETWORK_FRESHLY_RESOLVED ((nsresult)0x0668000D)
// Success: a packet for a peer that is not connected was left with the
// hub's offline store or kept locally for a later delivery.
#define OV_SUCCESS_NETWORK_PACKET_STORED ((nsresult)0x06680007)
// The remote peer did not prove the identity it was expected to have.
#define OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED ((nsresult)0x86680010)
// The session service's security check refused the peer.
#define OV_ERROR_SECURITY_NOTAUTHORIZED ((nsresult)0x866A0002)
// The connection carries no TLS, so it has no remote identity.
#define OV_ERROR_NETWORK_CONNECTIONNOTSECURED ((nsresult)0x86680012)
// One peer already has as many input channels open as it may.
#define OV_ERROR_TOO_MANY_CHANNELS ((nsresult)0x86680013)
// A proxy asked for authentication in no scheme this side can answer
// (the same value as the channel limit above, in another module's use).
#define OV_ERROR_HTTP_PROXY_NO_AUTHENTICATOR ((nsresult)0x86680013)
// The peer does not read what is sent to it: more is queued for it than a
// stream may hold.
#define OV_ERROR_NETWORK_PEER_NOT_READING ((nsresult)0x86680016)
// The network context is closed, closing or offline (run state 2).
#define OV_ERROR_NETWORK_NOT_RUNNING ((nsresult)0x86680FFF)
// The same code from the session service while the context closes.
#define OV_ERROR_NETWORK_CLOSING OV_ERROR_NETWORK_NOT_RUNNING
// An HTTP response whose head or framing cannot be trusted: a malformed
// status or header line, a Content-Length that is not one decimal value
// within 63 bits (or differing duplicates), or any Transfer-Encoding.
#define OV_ERROR_HTTP_BAD_RESPONSE ((nsresult)0x86680030)
// An HTTP status outside 200-299 is reported as this plus the status
// (404: 0x866D0194, 407: 0x866D0197).
#define OV_ERROR_HTTP_STATUS_BASE ((nsresult)0x866D0000)
#define OV_ERROR_HTTP_STATUS(_status) ((nsresult)(0x866D0000u + (PRUint32)(_status)))

#endif  // OV_INCLUDE_OVNETWORKERRORS_H_
