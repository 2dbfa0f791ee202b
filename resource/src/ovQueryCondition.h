// A condition on one property (see ovIResourceQuery.h).
#ifndef OV_RESOURCE_SRC_OVQUERYCONDITION_H_
#define OV_RESOURCE_SRC_OVQUERYCONDITION_H_

#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "ovIResourceQuery.h"

// Carries an element, its declaring type, an operator and a value as const members, so a condition
// cannot change once made and has no setters.
class ovQueryCondition final : public ovIQueryCondition {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD ToXml(ovIXmlDocument** aResult) override;
  NS_IMETHOD GetElement(nsISchemaElement** aResult) override;
  NS_IMETHOD GetDeclaringType(nsISchemaComplexType** aResult) override;
  NS_IMETHOD GetOperator(PRUint16* aResult) override;
  NS_IMETHOD GetValue(nsACString& aResult) override;

  // Does not check its arguments: a null element is accepted here and reported later by ToXml and
  // GetElement, each with its own error code.
  ovQueryCondition(nsISchemaElement* aElement, nsISchemaComplexType* aDeclaringType, PRUint16 aOperator,
                   const nsACString& aValue)
      : mElement(aElement), mDeclaringType(aDeclaringType), mOperator(aOperator), mValue(aValue) {}

 private:
  ~ovQueryCondition() = default;
  const nsCOMPtr<nsISchemaElement> mElement;
  const nsCOMPtr<nsISchemaComplexType> mDeclaringType;
  const PRUint16 mOperator;
  const nsCString mValue;
};

#endif  // OV_RESOURCE_SRC_OVQUERYCONDITION_H_
