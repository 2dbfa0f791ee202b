// The complex type made for an element pattern: the element's namespace
// and name, its content as a model group, and the type of its "super"
// base element. Immutable once made.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGCOMPLEXTYPE_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGCOMPLEXTYPE_H_

#include "nsCOMPtr.h"
#include "nsISchema.h"

class ovRelaxNgComplexType final : public nsISchemaComplexType {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISCHEMACOMPONENT
  NS_DECL_NSISCHEMATYPE
  NS_DECL_NSISCHEMACOMPLEXTYPE

  ovRelaxNgComplexType(const nsACString& aNamespace, const nsACString& aName, nsISchemaModelGroup* aModelGroup,
                       nsISchemaType* aBaseType);

 private:
  ~ovRelaxNgComplexType() = default;

  const nsString mNamespace;
  const nsString mName;
  const nsCOMPtr<nsISchemaModelGroup> mModelGroup;
  const nsCOMPtr<nsISchemaType> mBaseType;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGCOMPLEXTYPE_H_
