// An RDF resource, named by a URI (UTF-8).
//
// GetValue: a copy of the URI, freed by the caller with nsMemory::Free.
// GetValueConst: the URI, valid while the resource lives. Init sets the
// URI of a resource made with no URI (NS_ERROR_ALREADY_INITIALIZED once
// it has one). GetDelegate(key, iid, out) hands out an object attached to
// the resource under a key; NS_ERROR_NOT_AVAILABLE when there is none.
#ifndef OV_PLATFORM_NSIRDFRESOURCE_H_
#define OV_PLATFORM_NSIRDFRESOURCE_H_

#include "nsIRDFNode.h"
#include "nsString.h"

#define NS_IRDFRESOURCE_IID \
  { 0x548ad227, 0x56b1, 0x4ad0, { 0xb8, 0x91, 0x39, 0x70, 0x86, 0xe6, 0x11, 0x1f } }

class nsIRDFResource : public nsIRDFNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFRESOURCE_IID)
  NS_IMETHOD GetValue(char** aValue) = 0;
  NS_IMETHOD GetValueUTF8(nsACString& aValue) = 0;
  NS_IMETHOD GetValueConst(const char** aValue) = 0;
  NS_IMETHOD Init(const char* aURI) = 0;
  NS_IMETHOD EqualsString(const char* aURI, PRBool* aResult) = 0;
  NS_IMETHOD GetDelegate(const char* aKey, REFNSIID aIID, void** aResult) = 0;
  NS_IMETHOD ReleaseDelegate(const char* aKey) = 0;
};

#define NS_DECL_NSIRDFRESOURCE                                                        \
  NS_IMETHOD GetValue(char** aValue) override;                                        \
  NS_IMETHOD GetValueUTF8(nsACString& aValue) override;                               \
  NS_IMETHOD GetValueConst(const char** aValue) override;                             \
  NS_IMETHOD Init(const char* aURI) override;                                         \
  NS_IMETHOD EqualsString(const char* aURI, PRBool* aResult) override;                \
  NS_IMETHOD GetDelegate(const char* aKey, REFNSIID aIID, void** aResult) override;   \
  NS_IMETHOD ReleaseDelegate(const char* aKey) override;

#endif  // OV_PLATFORM_NSIRDFRESOURCE_H_
