// The complex type made for an element pattern: the element's namespace
// and name, its content as a model group, and the type of its "super"
// base element. Immutable once made; it keeps the index of its model for
// the searches and bags of typed documents.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGCOMPLEXTYPE_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGCOMPLEXTYPE_H_

#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "ovISchemaIndexedType.h"
#include "xml/base/src/ovSchemaTypeIndex.h"

class ovRelaxNgComplexType final : public nsISchemaComplexType, public ovISchemaIndexedType {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISCHEMACOMPONENT
  NS_DECL_NSISCHEMATYPE
  NS_DECL_NSISCHEMACOMPLEXTYPE
  OV_DECL_OVISCHEMAINDEXEDTYPE

  ovRelaxNgComplexType(const nsACString& aNamespace, const nsACString& aName, nsISchemaModelGroup* aModelGroup,
                       nsISchemaType* aBaseType);

 private:
  ~ovRelaxNgComplexType() = default;

  const nsString mNamespace;
  const nsString mName;
  const nsCOMPtr<nsISchemaModelGroup> mModelGroup;
  const nsCOMPtr<nsISchemaType> mBaseType;
  ovSchemaTypeIndex::Slot mIndex;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGCOMPLEXTYPE_H_
