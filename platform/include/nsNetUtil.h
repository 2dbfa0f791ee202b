// Short forms of the IO service's work for callers: make a URI, a channel,
// open a URI, convert between files and file: URLs. Each takes an IO
// service to use, or finds the service itself when given none.
#ifndef OV_PLATFORM_NSNETUTIL_H_
#define OV_PLATFORM_NSNETUTIL_H_

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIChannel.h"
#include "nsIChromeRegistry.h"
#include "nsIFile.h"
#include "nsIFileProtocolHandler.h"
#include "nsIIOService.h"
#include "nsIInputStream.h"
#include "nsIInputStreamChannel.h"
#include "nsIInterfaceRequestor.h"
#include "nsIResProtocolHandler.h"
#include "nsIStreamListener.h"
#include "nsIURI.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

// Gathers the lookup, call and error check that a URI, channel or file conversion needs into one
// inline call, and passes failures back as an nsresult. Helpers that take an IO service run
// through EnsureIOService, so a caller with many calls to make can look the service up once and
// pass it in. NS_OpenURI builds on NS_NewChannel, and the file spec conversions on
// NS_GetFileProtocolHandler. Stream channels and the chrome and resource mappings go to their
// components by contract ID instead.
inline nsresult NS_GetIOService(nsIIOService** aResult) {
  return CallGetService(NS_IOSERVICE_CONTRACTID, aResult);
}

namespace ns_netutil {
// aIOService itself, or the running IO service.
inline nsresult EnsureIOService(nsIIOService* aIOService, nsCOMPtr<nsIIOService>& aHolder) {
  if (aIOService) {
    // The holder takes its own reference, so the service stays alive for the whole of the caller's
    // work, whichever branch supplied it.
    aHolder = aIOService;
    return NS_OK;
  }
  return NS_GetIOService(getter_AddRefs(aHolder));
}
}  // namespace ns_netutil

inline nsresult NS_NewURI(nsIURI** aResult, const nsACString& aSpec, const char* aCharset = nullptr,
                          nsIURI* aBaseURI = nullptr, nsIIOService* aIOService = nullptr) {
  nsCOMPtr<nsIIOService> io;
  nsresult rv = ns_netutil::EnsureIOService(aIOService, io);
  // aResult has not been touched at this point, so a caller passing a raw pointer should set it to
  // null first or read it only on success.
  if (NS_FAILED(rv)) return rv;
  return io->NewURI(aSpec, aCharset, aBaseURI, aResult);
}

// Converts the spec to UTF-8 and forwards to the overload above; the temporary string lives until
// that call has returned.
inline nsresult NS_NewURI(nsIURI** aResult, const nsAString& aSpec, const char* aCharset = nullptr,
                          nsIURI* aBaseURI = nullptr, nsIIOService* aIOService = nullptr) {
  return NS_NewURI(aResult, NS_ConvertUTF16toUTF8(aSpec), aCharset, aBaseURI, aIOService);
}

// There is no charset parameter here: the third argument is the base URI, unlike in the two
// overloads above, and the charset is passed on as null.
inline nsresult NS_NewURI(nsIURI** aResult, const char* aSpec, nsIURI* aBaseURI = nullptr,
                          nsIIOService* aIOService = nullptr) {
  return NS_NewURI(aResult, nsCString(aSpec), nullptr, aBaseURI, aIOService);
}

inline nsresult NS_NewFileURI(nsIURI** aResult, nsIFile* aFile, nsIIOService* aIOService = nullptr) {
  nsCOMPtr<nsIIOService> io;
  nsresult rv = ns_netutil::EnsureIOService(aIOService, io);
  if (NS_FAILED(rv)) return rv;
  return io->NewFileURI(aFile, aResult);
}

// Callbacks and load flags are set on the new channel when given. The load
// group is accepted for the shape of the call.
inline nsresult NS_NewChannel(nsIChannel** aResult, nsIURI* aURI, nsIIOService* aIOService = nullptr,
                              nsILoadGroup* aLoadGroup = nullptr, nsIInterfaceRequestor* aCallbacks = nullptr,
                              nsLoadFlags aLoadFlags = nsIRequest::LOAD_NORMAL) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsCOMPtr<nsIIOService> io;
  nsresult rv = ns_netutil::EnsureIOService(aIOService, io);
  if (NS_FAILED(rv)) return rv;
  // The channel is built in a local pointer and moved to aResult at the end, so on each failure
  // the caller sees null and the new channel is released.
  nsCOMPtr<nsIChannel> channel;
  rv = io->NewChannelFromURI(aURI, getter_AddRefs(channel));
  if (NS_FAILED(rv)) return rv;
  // The results of these three setters are ignored: a channel that refuses a setting is still
  // returned with NS_OK.
  if (aLoadGroup) channel->SetLoadGroup(aLoadGroup);
  if (aCallbacks) channel->SetNotificationCallbacks(aCallbacks);
  // LOAD_NORMAL counts as not given, so the channel then keeps the flags it was created with.
  if (aLoadFlags != nsIRequest::LOAD_NORMAL) channel->SetLoadFlags(aLoadFlags);
  *aResult = channel.forget().take();
  return NS_OK;
}

// Synchronous read: the stream of a newly opened channel.
inline nsresult NS_OpenURI(nsIInputStream** aResult, nsIURI* aURI, nsIIOService* aIOService = nullptr,
                           nsILoadGroup* aLoadGroup = nullptr, nsIInterfaceRequestor* aCallbacks = nullptr,
                           nsLoadFlags aLoadFlags = nsIRequest::LOAD_NORMAL) {
  // The caller receives just the stream, since this reference to the channel is dropped on return.
  // Use NS_NewChannel and Open when the channel itself is needed, for example to read its content
  // type.
  nsCOMPtr<nsIChannel> channel;
  nsresult rv = NS_NewChannel(getter_AddRefs(channel), aURI, aIOService, aLoadGroup, aCallbacks, aLoadFlags);
  if (NS_FAILED(rv)) return rv;
  return channel->Open(aResult);
}

// Asynchronous read into aListener (on the calling thread's event queue).
inline nsresult NS_OpenURI(nsIStreamListener* aListener, nsISupports* aContext, nsIURI* aURI,
                           nsIIOService* aIOService = nullptr, nsILoadGroup* aLoadGroup = nullptr,
                           nsIInterfaceRequestor* aCallbacks = nullptr,
                           nsLoadFlags aLoadFlags = nsIRequest::LOAD_NORMAL) {
  nsCOMPtr<nsIChannel> channel;
  nsresult rv = NS_NewChannel(getter_AddRefs(channel), aURI, aIOService, aLoadGroup, aCallbacks, aLoadFlags);
  if (NS_FAILED(rv)) return rv;
  // NS_OK means only that the load was started; later failures reach aListener through its
  // OnStopRequest status.
  return channel->AsyncOpen(aListener, aContext);
}

inline nsresult NS_MakeAbsoluteURI(nsACString& aResult, const nsACString& aSpec, nsIURI* aBaseURI) {
  if (!aBaseURI) {
    // Without a base the spec is copied unchecked, so "a.html" comes back as "a.html" with NS_OK
    // and is still relative.
    aResult.Assign(aSpec);
    return NS_OK;
  }
  return aBaseURI->Resolve(aSpec, aResult);
}

inline nsresult NS_GetFileProtocolHandler(nsIFileProtocolHandler** aResult, nsIIOService* aIOService = nullptr) {
  nsCOMPtr<nsIIOService> io;
  nsresult rv = ns_netutil::EnsureIOService(aIOService, io);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIProtocolHandler> handler;
  // The IO service hands out the general handler interface; the query below then asks for the
  // file-specific one and gives the caller its own reference. It fails if the handler registered
  // for "file" does not implement it.
  rv = io->GetProtocolHandler("file", getter_AddRefs(handler));
  if (NS_FAILED(rv)) return rv;
  return handler->QueryInterface(NS_GET_IID(nsIFileProtocolHandler), reinterpret_cast<void**>(aResult));
}

inline nsresult NS_GetFileFromURLSpec(const nsACString& aSpec, nsIFile** aResult, nsIIOService* aIOService = nullptr) {
  nsCOMPtr<nsIFileProtocolHandler> handler;
  nsresult rv = NS_GetFileProtocolHandler(getter_AddRefs(handler), aIOService);
  if (NS_FAILED(rv)) return rv;
  return handler->GetFileFromURLSpec(aSpec, aResult);
}

inline nsresult NS_GetURLSpecFromFile(nsIFile* aFile, nsACString& aResult, nsIIOService* aIOService = nullptr) {
  nsCOMPtr<nsIFileProtocolHandler> handler;
  nsresult rv = NS_GetFileProtocolHandler(getter_AddRefs(handler), aIOService);
  if (NS_FAILED(rv)) return rv;
  return handler->GetURLSpecFromFile(aFile, aResult);
}

// Wraps an existing stream in a channel, so that code expecting a channel can read data that is
// already at hand. The URI and the stream are required, and a failure to set either ends the call
// with aResult null.
inline nsresult NS_NewInputStreamChannel(nsIChannel** aResult, nsIURI* aURI, nsIInputStream* aStream,
                                         const nsACString& aContentType = EmptyCString(),
                                         const nsACString& aContentCharset = EmptyCString()) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<nsIInputStreamChannel> channel = do_CreateInstance(NS_INPUTSTREAMCHANNEL_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  rv = channel->SetURI(aURI);
  if (NS_FAILED(rv)) return rv;
  rv = channel->SetContentStream(aStream);
  if (NS_FAILED(rv)) return rv;
  // An empty type or charset means not given and leaves the channel's own value in place. Failures
  // of these two setters are ignored.
  if (!aContentType.IsEmpty()) channel->SetContentType(aContentType);
  if (!aContentCharset.IsEmpty()) channel->SetContentCharset(aContentCharset);
  *aResult = static_cast<nsIChannel*>(channel.forget().take());
  return NS_OK;
}

// Where chrome://<aPackage>/ is on disk (see nsIChromeRegistry.h for the
// layout below it); the host calls this with the extension directory.
inline nsresult NS_SetChromeRoot(const nsACString& aPackage, nsIFile* aDirectory) {
  nsresult rv;
  // The chrome protocol handler's contract ID is used to reach the registry interface, so one
  // object serves both roles. It has to be fetched as a service: a root set on a separate new
  // instance would not reach the shared one.
  nsCOMPtr<nsIChromeRegistry> chrome = do_GetService(NS_CHROMEPROTOCOLHANDLER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  return chrome->SetPackageRoot(aPackage, aDirectory);
}

// resource://<aRoot>/ names what lies below aBaseURI (null removes it).
inline nsresult NS_SetResourceSubstitution(const nsACString& aRoot, nsIURI* aBaseURI) {
  nsresult rv;
  // As with the chrome root, the mapping must go to the shared handler service, not to a new
  // instance.
  nsCOMPtr<nsIResProtocolHandler> resource = do_GetService(NS_RESPROTOCOLHANDLER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  return resource->SetSubstitution(aRoot, aBaseURI);
}

#endif  // OV_PLATFORM_NSNETUTIL_H_
