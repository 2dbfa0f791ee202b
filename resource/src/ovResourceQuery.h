// A query over one item type (see ovIResourceQuery.h).
#ifndef OV_RESOURCE_SRC_OVRESOURCEQUERY_H_
#define OV_RESOURCE_SRC_OVRESOURCEQUERY_H_

#include <vector>

#include "nsCOMPtr.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"

#include "resource/src/ovResourceQueryClause.h"

// An object starts without a type and becomes usable through SetItemDesc, SetItemType or FromXml.
// No locking is done here, so callers sharing one query between threads must arrange their own.
class ovResourceQuery final : public ovIResourceQuery {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetRootClause(ovIQueryClause** aResult) override;
  NS_IMETHOD ToXml(ovIXmlDocument** aResult) override;
  NS_IMETHOD FromXml(ovIXmlDocument* aDocument) override;
  NS_IMETHOD GetOffset(PRUint32* aResult) override;
  NS_IMETHOD SetOffset(PRUint32 aOffset) override;
  NS_IMETHOD GetLimit(PRUint32* aResult) override;
  NS_IMETHOD SetLimit(PRUint32 aLimit) override;
  NS_IMETHOD GetItemDesc(ovIResourceDesc** aResult) override;
  NS_IMETHOD SetItemDesc(ovIResourceDesc* aDesc) override;
  NS_IMETHOD SetItemType(nsISchemaComplexType* aType) override;
  NS_IMETHOD GetItemType(nsISchemaComplexType** aResult) override;
  NS_IMETHOD AddOrdering(const nsACString& aTerm, PRUint16 aDirection) override;
  NS_IMETHOD GetOrderingCount(PRUint32* aResult) override;
  NS_IMETHOD GetOrdering(PRUint32 aIndex, PRUint16* aDirection, nsACString& aTerm) override;
  NS_IMETHOD CreateClause(ovIQueryClause** aResult) override;

  ovResourceQuery() = default;

 private:
  // Private because the object is reference counted: the last Release deletes it, and it cannot
  // live on the stack.
  ~ovResourceQuery() = default;

  // Null until a type is set. It changes together with mRoot, and FromXml takes a non-null value
  // as a sign that the query is already in use.
  nsCOMPtr<nsISchemaComplexType> mItemType;
  // Kept as the concrete class because FromXml calls ReadXml, which is not reached through the
  // interface.
  nsRefPtr<ovResourceQueryClause> mRoot;
  // Entry i here belongs to entry i of mOrderingDirections; the readers refuse to answer if the
  // sizes differ.
  std::vector<nsCString> mOrderingTerms;
  std::vector<PRUint16> mOrderingDirections;
  // Offset and limit are stored as given, without a range check.
  PRUint32 mOffset = 0;
  PRUint32 mLimit = 0;
};

// A new query (made through its contract) over the type named aTypeName,
// as aManager describes it, and its root clause for the caller's
// conditions. Any thread.
nsresult OV_NewResourceQueryOfType(ovIResourceDescManager* aManager, const nsACString& aTypeName,
                                   ovIResourceQuery** aQuery, ovIQueryClause** aRootClause);

#endif  // OV_RESOURCE_SRC_OVRESOURCEQUERY_H_
