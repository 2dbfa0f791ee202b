// A data pattern: a simple type of the XML Schema object model backed by
// the built-in type of its "type" attribute (looked up in the platform's
// built-in collection until found, then kept: typed documents ask for it
// with every value they convert); with params or other
// children it reports the restriction category. Its children are never
// resolved. Named after the reference that reached it, if any.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGDATA_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGDATA_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsISchema.h"
#include "xml/relaxng/src/ovRelaxNgNodeContainer.h"

class ovRelaxNgData final : public ovIRelaxNgData,
                            public ovRelaxNgNodeContainer,
                            public nsISchemaBuiltinType,
                            public nsISchemaRestrictionType {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_DATA)
  NS_IMETHOD GetType(nsACString& aResult) override;
  NS_IMETHOD GetParams(nsISimpleEnumerator** aResult) override;
  NS_IMETHOD GetContent(nsISimpleEnumerator** aResult) override;

  NS_IMETHOD AddChild(nsISupports* aChild) override;
  NS_IMETHOD Resolve(ovRelaxNgResolveContext*) override { return NS_OK; }

  NS_IMETHOD GetTargetNamespace(nsAString& aTargetNamespace) override;
  NS_IMETHOD Resolve(nsIWebServiceErrorHandler*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Clear() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetName(nsAString& aName) override;
  NS_IMETHOD GetSchemaType(PRUint16* aSchemaType) override;
  NS_IMETHOD GetSimpleType(PRUint16* aSimpleType) override;
  NS_IMETHOD GetBuiltinType(PRUint16* aBuiltinType) override;
  NS_IMETHOD GetBaseType(nsISchemaSimpleType** aBaseType) override;
  NS_IMETHOD GetFacetCount(PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetFacet(PRUint32, nsISchemaFacet**) override { return NS_ERROR_NOT_IMPLEMENTED; }

  explicit ovRelaxNgData(const nsACString& aType) : mType(aType) {}

 protected:
  ovIRelaxNgNode* AsNode() override { return static_cast<ovIRelaxNgData*>(this); }

 private:
  ~ovRelaxNgData() override = default;

  nsresult Builtin(nsISchemaBuiltinType** aResult);
  nsresult Enumerate(const std::vector<nsCOMPtr<nsISupports>>& aList, nsISimpleEnumerator** aResult);

  const nsCString mType;
  ovMutex mBuiltinLock;
  nsCOMPtr<nsISchemaBuiltinType> mBuiltin OV_GUARDED_BY(mBuiltinLock);
  nsCString mName;
  std::vector<nsCOMPtr<nsISupports>> mParams;
  std::vector<nsCOMPtr<nsISupports>> mContent;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGDATA_H_
