// A mutable property bag checked against a complex type (see
// ovISchemaPropertyBag.h). The values live in an inner mutable property
// bag, which does the locking; the binding (type, utilities) changes only
// in InitFromSchema, before the owner shares the bag.
#ifndef OV_XML_BASE_SRC_OVSCHEMAPROPERTYBAG_H_
#define OV_XML_BASE_SRC_OVSCHEMAPROPERTYBAG_H_

#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "ovISchemaPropertyBag.h"
#include "ovIVariantUtils.h"
#include "ovIXmlSchemaUtils.h"

class ovSchemaPropertyBag final : public ovISchemaPropertyBag {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROPERTYBAG
  OV_DECL_OVIMUTABLEPROPERTYBAG
  OV_DECL_OVISCHEMAPROPERTYBAG

  ovSchemaPropertyBag() = default;

 private:
  ~ovSchemaPropertyBag() = default;

  // The declaration of aName and its data type and occurrence bounds.
  nsresult Declaration(const nsACString& aName, bool aLogMissing, PRUint16* aDataType, PRUint32* aMaxOccurs);

  nsCString mTypeName;
  nsCOMPtr<ovIMutablePropertyBag> mInner;
  nsCOMPtr<ovIVariantUtils> mVariantUtils;
  nsCOMPtr<ovIXmlSchemaUtils> mSchemaUtils;
  nsCOMPtr<nsISchemaComplexType> mComplexType;
};

#endif  // OV_XML_BASE_SRC_OVSCHEMAPROPERTYBAG_H_
