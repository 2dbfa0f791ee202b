// The behaviour of one resource type, `@ovelandi/resource/adapter;1?type=`
// followed by the type name. The description manager creates one per type
// on first request, hands it its base type's adapter once (SetBaseAdapter,
// possibly null) and keeps it for the process's life; an adapter does its
// part and calls its base adapter where the chain needs it. Adapters keep
// no per-resource state and may be called from any thread that holds the
// resource.
#ifndef OV_INCLUDE_OVIRESOURCEADAPTER_H_
#define OV_INCLUDE_OVIRESOURCEADAPTER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIChannel;
class nsIURI;
class ovIResource;

#define OV_RESOURCEADAPTER_CONTRACTID_PREFIX "@ovelandi/resource/adapter;1?type="

#define OV_IRESOURCEADAPTER_IID \
  { 0x2499c1e8, 0x5b25, 0x4f6f, { 0x99, 0x4c, 0x8c, 0x42, 0xa9, 0x05, 0x54, 0xb4 } }

class ovIResourceAdapter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEADAPTER_IID)

  NS_IMETHOD GetBaseAdapter(ovIResourceAdapter** aResult) = 0;
  NS_IMETHOD SetBaseAdapter(ovIResourceAdapter* aBase) = 0;
  // After the new resource has its id, "Id" and "Created"; a failure fails
  // the creation. aContext is the creator's, may be null.
  NS_IMETHOD OnCreate(ovIResource* aResource, nsISupports* aContext) = 0;
  // NS_ERROR_NOT_AVAILABLE when the adapter computes nothing of that name.
  NS_IMETHOD GetComputedProperty(ovIResource* aResource, const nsACString& aName, nsISupports** aResult) = 0;
  // NS_ERROR_NOT_IMPLEMENTED when the adapter has no such data.
  NS_IMETHOD GetCustomData(ovIResource* aResource, const nsACString& aAspect, nsIURI* aURI,
                           nsIChannel** aResult) = 0;
  // The resource is being deleted; the flag goes on to the base adapters.
  NS_IMETHOD Unpersist(ovIResource* aResource, PRBool aFlag) = 0;
};

#define OV_DECL_OVIRESOURCEADAPTER                                                                              \
  NS_IMETHOD GetBaseAdapter(ovIResourceAdapter** aResult) override;                                             \
  NS_IMETHOD SetBaseAdapter(ovIResourceAdapter* aBase) override;                                                \
  NS_IMETHOD OnCreate(ovIResource* aResource, nsISupports* aContext) override;                                  \
  NS_IMETHOD GetComputedProperty(ovIResource* aResource, const nsACString& aName, nsISupports** aResult)         \
      override;                                                                                                 \
  NS_IMETHOD GetCustomData(ovIResource* aResource, const nsACString& aAspect, nsIURI* aURI, nsIChannel** aResult) \
      override;                                                                                                 \
  NS_IMETHOD Unpersist(ovIResource* aResource, PRBool aFlag) override;

#endif  // OV_INCLUDE_OVIRESOURCEADAPTER_H_
