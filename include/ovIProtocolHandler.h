// The handler of the "ovelandi" scheme,
// `@mozilla.org/network/protocol;1?name=ovelandi`. NewURI makes an
// `@ovelandi/uri;1`; NewChannel turns one into a channel:
//   ovelandi:status                     the central status page (chrome)
//   ovelandi:fileThumbnail?url=&width=&height=
//                                       a JPEG thumbnail of a local image
//   ovelandi:<id>                       the resource's XML
//   ovelandi:<id>?property=<name>       one property's text, whole
//   ovelandi:<id>?load=<kind>           starts the download and gives the
//                                       adapter's channel of that kind
// (only the first pair counts; another key is NS_ERROR_NOT_AVAILABLE).
// GetDefaultPort is the network context's port, -1 until
// SetNetworkContext. Called on the main thread; the channels it returns
// live on the thread that opens them.
#ifndef OV_INCLUDE_OVIPROTOCOLHANDLER_H_
#define OV_INCLUDE_OVIPROTOCOLHANDLER_H_

#include "nsIProtocolHandler.h"

class ovINetworkContext;

#define OV_PROTOCOLHANDLER_CONTRACTID "@mozilla.org/network/protocol;1?name=ovelandi"
#define OV_PROTOCOLHANDLER_CID \
  { 0x4492b173, 0x06e4, 0x4cca, { 0x8a, 0x82, 0x5d, 0x76, 0xd8, 0x79, 0x39, 0xde } }

#define OV_IPROTOCOLHANDLER_IID \
  { 0x468c917a, 0x4ea4, 0x4daa, { 0x88, 0x95, 0x07, 0x04, 0x25, 0xb5, 0xf4, 0xca } }

// The chrome page behind "ovelandi:status".
#define OV_CENTRAL_STATUS_PAGE "chrome://ovelandi/content/workbench/ovCentralStatus.xul"

class ovIProtocolHandler : public nsIProtocolHandler {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROTOCOLHANDLER_IID)

  // Kept (one reference) for the handler's life.
  NS_IMETHOD SetNetworkContext(ovINetworkContext* aContext) = 0;
};

#define OV_DECL_OVIPROTOCOLHANDLER NS_IMETHOD SetNetworkContext(ovINetworkContext* aContext) override;

#endif  // OV_INCLUDE_OVIPROTOCOLHANDLER_H_
