// Class and contract IDs of the platform's networking components.
#ifndef OV_PLATFORM_NSNETCID_H_
#define OV_PLATFORM_NSNETCID_H_

// Gives each networking component a contract ID string, by which callers such as nsNetUtil.h look
// it up, and a class ID for its implementation. The CID macros are bare brace lists, meant to
// initialise a class ID constant.
#define NS_IOSERVICE_CONTRACTID "@mozilla.org/network/io-service;1"
#define NS_IOSERVICE_CID \
  { 0xb69ef2b1, 0xd49e, 0x4cf7, { 0x87, 0xbe, 0x89, 0x26, 0xf7, 0x03, 0xe5, 0x78 } }

#define NS_SIMPLEURI_CONTRACTID "@mozilla.org/network/simple-uri;1"
#define NS_SIMPLEURI_CID \
  { 0x6eeac6c5, 0x14a5, 0x473d, { 0x81, 0x3e, 0x87, 0xf5, 0x6a, 0x96, 0x8f, 0x1a } }

#define NS_STANDARDURL_CONTRACTID "@mozilla.org/network/standard-url;1"
#define NS_STANDARDURL_CID \
  { 0xef1fc9f7, 0x7075, 0x4ccd, { 0xbe, 0x3c, 0x4c, 0xe9, 0xc3, 0x7b, 0xef, 0x56 } }

#define NS_INPUTSTREAMCHANNEL_CONTRACTID "@mozilla.org/network/input-stream-channel;1"
#define NS_INPUTSTREAMCHANNEL_CID \
  { 0xeab83b52, 0x4583, 0x4af9, { 0xa5, 0xcf, 0xe1, 0x36, 0xce, 0x94, 0xa8, 0x80 } }

// The protocol handler IDs share one prefix, and the text after name= is the scheme, here file.
#define NS_FILEPROTOCOLHANDLER_CONTRACTID "@mozilla.org/network/protocol;1?name=file"
#define NS_FILEPROTOCOLHANDLER_CID \
  { 0xa7eb64de, 0xb638, 0x4b16, { 0x87, 0xe7, 0x08, 0xa0, 0x86, 0x16, 0xc7, 0x9c } }

// NS_SetChromeRoot asks the service under this ID for nsIChromeRegistry, so the component must
// implement that interface too.
#define NS_CHROMEPROTOCOLHANDLER_CONTRACTID "@mozilla.org/network/protocol;1?name=chrome"
#define NS_CHROMEPROTOCOLHANDLER_CID \
  { 0x32d67277, 0x613b, 0x4899, { 0x86, 0xee, 0xc5, 0x56, 0x2e, 0xe7, 0x02, 0x9c } }

#define NS_HTTPPROTOCOLHANDLER_CONTRACTID "@mozilla.org/network/protocol;1?name=http"
#define NS_HTTPPROTOCOLHANDLER_CID \
  { 0x776cf94c, 0x1213, 0x4299, { 0xad, 0x8d, 0x39, 0x4f, 0x16, 0xa4, 0x3b, 0x24 } }

// NS_SetResourceSubstitution needs nsIResProtocolHandler from this service.
#define NS_RESPROTOCOLHANDLER_CONTRACTID "@mozilla.org/network/protocol;1?name=resource"
#define NS_RESPROTOCOLHANDLER_CID \
  { 0x765d0196, 0x7e8b, 0x43a7, { 0xbc, 0xa7, 0x10, 0xbc, 0x53, 0xcb, 0x34, 0x26 } }

// The word default stands where the IDs above carry a scheme.
#define NS_EXTERNALPROTOCOLHANDLER_CONTRACTID "@mozilla.org/network/protocol;1?name=default"
#define NS_EXTERNALPROTOCOLHANDLER_CID \
  { 0x5da91e67, 0xcfa2, 0x46e8, { 0xb8, 0xd7, 0xb4, 0x08, 0x27, 0x50, 0x5a, 0x08 } }

#endif  // OV_PLATFORM_NSNETCID_H_
