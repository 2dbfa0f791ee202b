// One transfer's handle on the sources of a resource, made by the source
// service's GetSourceProvider. QuerySource asks for one source; the answer
// always comes later, once, through an asynchronous proxy of the callback
// on aTarget (also when aTarget is the caller's own queue): NS_OK with a
// peer common name, or NS_ERROR_NOT_AVAILABLE with an empty name when no
// source turned up within 4 s (60 s while no source is known at all). A
// provider hands out each source once until a time-out clears its list.
//
// QuerySource answers NS_ERROR_NOT_INITIALIZED before the provider is set
// up and NS_ERROR_FAILURE while a request is pending; CancelQuery drops
// the pending request (no callback follows). Any thread.
#ifndef OV_INCLUDE_OVISOURCEPROVIDER_H_
#define OV_INCLUDE_OVISOURCEPROVIDER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIEventQueue;

#define OV_ISOURCEPROVIDERCALLBACK_IID \
  { 0x06ed2974, 0xb9b8, 0x4c13, { 0x8f, 0xbf, 0x6e, 0xa8, 0xe3, 0xa6, 0xd0, 0x44 } }

class ovISourceProviderCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISOURCEPROVIDERCALLBACK_IID)
  NS_IMETHOD OnSourceFound(nsresult aStatus, const nsACString& aSource) = 0;
};

#define OV_DECL_OVISOURCEPROVIDERCALLBACK \
  NS_IMETHOD OnSourceFound(nsresult aStatus, const nsACString& aSource) override;

#define OV_ISOURCEPROVIDER_IID \
  { 0xa2d2d4d9, 0x384b, 0x433e, { 0x96, 0x0a, 0x54, 0x71, 0xfb, 0x0f, 0x8e, 0xac } }

class ovISourceProvider : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISOURCEPROVIDER_IID)
  NS_IMETHOD QuerySource(ovISourceProviderCallback* aCallback, nsIEventQueue* aTarget) = 0;
  NS_IMETHOD CancelQuery() = 0;
};

#define OV_DECL_OVISOURCEPROVIDER                                                            \
  NS_IMETHOD QuerySource(ovISourceProviderCallback* aCallback, nsIEventQueue* aTarget) override; \
  NS_IMETHOD CancelQuery() override;

#endif  // OV_INCLUDE_OVISOURCEPROVIDER_H_
