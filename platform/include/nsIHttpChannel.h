// An HTTP channel as the platform's HTTP authenticators see it: the
// request's method and URI, and the headers of the response that carried
// the challenge. Strings are UTF-8 (header values as received).
// NS_ERROR_NOT_AVAILABLE for a header the response does not have.
#ifndef OV_PLATFORM_NSIHTTPCHANNEL_H_
#define OV_PLATFORM_NSIHTTPCHANNEL_H_

#include "nsIChannel.h"
#include "nsString.h"

// A forward declaration is enough because the visitor appears only as a pointer parameter here.
// Code that implements or calls one needs its full definition.
class nsIHttpHeaderVisitor;

// Identifies this interface in QueryInterface. Callers and implementers built separately agree on
// the method layout through this value, so changing the methods below calls for a new one.
#define NS_IHTTPCHANNEL_IID \
  { 0x448a45d7, 0x1945, 0x40b5, { 0xbf, 0x78, 0x0f, 0x1a, 0xcb, 0xb2, 0x85, 0x2a } }

// Extends nsIChannel, so one object serves both as the generic channel and as the HTTP view of it,
// and a holder of the former queries for the latter. The methods are pure virtual and their order
// fixes the vtable: inserting or reordering one breaks callers that are not rebuilt.
class nsIHttpChannel : public nsIChannel {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IHTTPCHANNEL_IID)

  NS_IMETHOD GetRequestMethod(nsACString& aMethod) = 0;
  NS_IMETHOD SetRequestMethod(const nsACString& aMethod) = 0;
  // By XPCOM convention the URI handed out carries a reference that the caller releases.
  NS_IMETHOD GetReferrer(nsIURI** aReferrer) = 0;
  NS_IMETHOD SetReferrer(nsIURI* aReferrer) = 0;
  NS_IMETHOD GetRequestHeader(const nsACString& aHeader, nsACString& aValue) = 0;
  NS_IMETHOD SetRequestHeader(const nsACString& aHeader, const nsACString& aValue, PRBool aMerge) = 0;
  NS_IMETHOD VisitRequestHeaders(nsIHttpHeaderVisitor* aVisitor) = 0;
  NS_IMETHOD GetAllowPipelining(PRBool* aAllow) = 0;
  NS_IMETHOD SetAllowPipelining(PRBool aAllow) = 0;
  NS_IMETHOD GetRedirectionLimit(PRUint32* aLimit) = 0;
  NS_IMETHOD SetRedirectionLimit(PRUint32 aLimit) = 0;
  // The HTTP status comes back through aStatus, separate from the nsresult of the call itself, so
  // check the nsresult before reading the number.
  NS_IMETHOD GetResponseStatus(PRUint32* aStatus) = 0;
  NS_IMETHOD GetResponseStatusText(nsACString& aText) = 0;
  NS_IMETHOD GetRequestSucceeded(PRBool* aSucceeded) = 0;
  // Absence is reported by the nsresult, which lets a caller tell a missing header from one whose
  // value is empty.
  NS_IMETHOD GetResponseHeader(const nsACString& aHeader, nsACString& aValue) = 0;
  NS_IMETHOD SetResponseHeader(const nsACString& aHeader, const nsACString& aValue, PRBool aMerge) = 0;
  NS_IMETHOD VisitResponseHeaders(nsIHttpHeaderVisitor* aVisitor) = 0;
  NS_IMETHOD IsNoStoreResponse(PRBool* aResult) = 0;
  NS_IMETHOD IsNoCacheResponse(PRBool* aResult) = 0;
};

// Declares this interface's own methods for an implementing class; those inherited from nsIChannel
// need their own declarations. Keep it in step with the class above: with override, a changed
// signature fails to compile, while a method left out here leaves the implementer abstract. Every
// line but the last needs its trailing backslash.
#define NS_DECL_NSIHTTPCHANNEL                                                                         \
  NS_IMETHOD GetRequestMethod(nsACString& aMethod) override;                                           \
  NS_IMETHOD SetRequestMethod(const nsACString& aMethod) override;                                     \
  NS_IMETHOD GetReferrer(nsIURI** aReferrer) override;                                                 \
  NS_IMETHOD SetReferrer(nsIURI* aReferrer) override;                                                  \
  NS_IMETHOD GetRequestHeader(const nsACString& aHeader, nsACString& aValue) override;                 \
  NS_IMETHOD SetRequestHeader(const nsACString& aHeader, const nsACString& aValue, PRBool aMerge) override; \
  NS_IMETHOD VisitRequestHeaders(nsIHttpHeaderVisitor* aVisitor) override;                             \
  NS_IMETHOD GetAllowPipelining(PRBool* aAllow) override;                                              \
  NS_IMETHOD SetAllowPipelining(PRBool aAllow) override;                                               \
  NS_IMETHOD GetRedirectionLimit(PRUint32* aLimit) override;                                           \
  NS_IMETHOD SetRedirectionLimit(PRUint32 aLimit) override;                                            \
  NS_IMETHOD GetResponseStatus(PRUint32* aStatus) override;                                            \
  NS_IMETHOD GetResponseStatusText(nsACString& aText) override;                                        \
  NS_IMETHOD GetRequestSucceeded(PRBool* aSucceeded) override;                                         \
  NS_IMETHOD GetResponseHeader(const nsACString& aHeader, nsACString& aValue) override;                \
  NS_IMETHOD SetResponseHeader(const nsACString& aHeader, const nsACString& aValue, PRBool aMerge) override; \
  NS_IMETHOD VisitResponseHeaders(nsIHttpHeaderVisitor* aVisitor) override;                            \
  NS_IMETHOD IsNoStoreResponse(PRBool* aResult) override;                                              \
  NS_IMETHOD IsNoCacheResponse(PRBool* aResult) override;

#endif  // OV_PLATFORM_NSIHTTPCHANNEL_H_
