// Hears the outcome of one asynchronous host name lookup.
#ifndef OV_PLATFORM_NSIDNSLISTENER_H_
#define OV_PLATFORM_NSIDNSLISTENER_H_

#include "nsISupports.h"

class nsICancelable;
class nsIDNSRecord;

#define NS_IDNSLISTENER_IID \
  { 0x41466a9f, 0xf027, 0x487d, { 0xa9, 0x6c, 0xaf, 0x39, 0xe7, 0x29, 0xb8, 0xd1 } }

class nsIDNSListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDNSLISTENER_IID)
  // Called exactly once per request, on the target the request named.
  // aRecord is null whenever aStatus is a failure (NS_ERROR_UNKNOWN_HOST, or
  // the reason given to Cancel).
  NS_IMETHOD OnLookupComplete(nsICancelable* aRequest, nsIDNSRecord* aRecord, nsresult aStatus) = 0;
};

#define NS_DECL_NSIDNSLISTENER \
  NS_IMETHOD OnLookupComplete(nsICancelable* aRequest, nsIDNSRecord* aRecord, nsresult aStatus) override;

#endif  // OV_PLATFORM_NSIDNSLISTENER_H_
