// Interfaces the proxy tests call through proxies.
#ifndef OV_TESTS_PLATFORM_PROXY_OVIPROXYTESTTARGET_H_
#define OV_TESTS_PLATFORM_PROXY_OVIPROXYTESTTARGET_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_IPROXYTESTTARGET_IID \
  { 0xb6054e35, 0xcb09, 0x44cb, { 0x84, 0x5f, 0x4f, 0x4b, 0xfe, 0xe7, 0x99, 0x37 } }

// One method per kind of argument an asynchronous call must keep or refuse.
class ovIProxyTestTarget : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROXYTESTTARGET_IID)

  NS_IMETHOD Record(const char* aText, const PRUnichar* aWide, const nsACString& aUtf8,
                    const nsAString& aUtf16, PRUint32 aValue, nsISupports* aRef) = 0;
  // *aSum = aA + aB, aText = "sum=<aSum>"; returns aResult.
  NS_IMETHOD Compute(PRInt32 aA, PRInt32 aB, nsresult aResult, PRInt32* aSum, nsACString& aText) = 0;
  NS_IMETHOD Fail(nsresult aResult) = 0;  // returns aResult
  NS_IMETHOD Consume(const PRUint8* aData, PRUint32 aLength) = 0;
  NS_IMETHOD Fill(PRUint8* aBuffer, PRUint32 aLength) = 0;
  // Calls the object's next target with aDepth - 1 until 0; *aReached is
  // the number of hops taken below this one.
  NS_IMETHOD CallThrough(PRUint32 aDepth, PRUint32* aReached) = 0;
};

#define OV_IPROXYMODULETARGET_IID \
  { 0xe3845ef4, 0xcfe1, 0x4c35, { 0xa3, 0xfe, 0x8c, 0x82, 0xf1, 0x94, 0xea, 0xde } }

// Its forwarding class lives in a loadable library of its own.
class ovIProxyModuleTarget : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROXYMODULETARGET_IID)

  NS_IMETHOD Ping(PRUint32 aValue) = 0;
};

#define OV_IUNPROXIED_IID \
  { 0x39fed094, 0x89ec, 0x44fc, { 0x84, 0x64, 0x9f, 0xf2, 0xb5, 0x8e, 0x01, 0x33 } }

// No forwarding class is declared for it anywhere.
class ovIUnproxied : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IUNPROXIED_IID)

  NS_IMETHOD Touch() = 0;
};

#endif  // OV_TESTS_PLATFORM_PROXY_OVIPROXYTESTTARGET_H_
