// A conjunction of conditions over one type, with sub-clauses over joined
// types (see ovIResourceQuery.h).
#ifndef OV_RESOURCE_SRC_OVRESOURCEQUERYCLAUSE_H_
#define OV_RESOURCE_SRC_OVRESOURCEQUERYCLAUSE_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "ovIResourceQuery.h"

class ovResourceQueryClause final : public ovIQueryClause {
 public:
  NS_DECL_ISUPPORTS
  OV_QUERYCLAUSE_METHODS(override)

  explicit ovResourceQueryClause(nsISchemaComplexType* aType) : mType(aType) {}

  // FromXml with the or-condition nesting so far and the conditions the
  // whole document may still add.
  nsresult ReadXml(ovIXmlDocument* aDocument, PRUint32 aDepth, PRUint32& aBudget);

 private:
  ~ovResourceQueryClause() = default;

  const nsCOMPtr<nsISchemaComplexType> mType;
  std::vector<nsCOMPtr<nsISupports>> mConditions;
  std::vector<nsCOMPtr<ovIQueryClause>> mClauses;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCEQUERYCLAUSE_H_
