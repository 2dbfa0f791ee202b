// The schema-order walk over a complex type's or model group's element
// declarations (see ovISchemaPropertyEnumerator.h). A base type and each
// nested model group get a nested enumerator of their own, walked before
// the rest; the walk's path (the types and groups it is inside) goes with
// it, so a cycle in the model ends the walk instead of recursing. One
// thread.
#ifndef OV_XML_BASE_SRC_OVSCHEMAPROPERTYENUMERATOR_H_
#define OV_XML_BASE_SRC_OVSCHEMAPROPERTYENUMERATOR_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "ovISchemaChildListener.h"
#include "ovISchemaPropertyEnumerator.h"

class ovSchemaPropertyEnumerator final : public ovISchemaPropertyEnumerator {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISIMPLEENUMERATOR
  OV_DECL_OVISCHEMAPROPERTYENUMERATOR

  ovSchemaPropertyEnumerator() = default;

 private:
  ~ovSchemaPropertyEnumerator() = default;

  using Listeners = std::vector<nsCOMPtr<ovISchemaChildListener>>;
  using Path = std::vector<nsISupports*>;

  // A nested enumerator with this one's flags, listeners and path.
  nsRefPtr<ovSchemaPropertyEnumerator> MakeNested();
  nsresult EnterModelGroup(nsISchemaModelGroup* aGroup);

  PRInt32 mFlags = 0;
  nsCOMPtr<nsISchemaComplexType> mComplexType;
  nsCOMPtr<nsISchemaModelGroup> mModelGroup;
  nsRefPtr<ovSchemaPropertyEnumerator> mNested;
  nsCOMPtr<nsISchemaElement> mCurrent;
  PRUint32 mIndex = 0;
  Listeners mListeners;
  Path mPath;
};

#endif  // OV_XML_BASE_SRC_OVSCHEMAPROPERTYENUMERATOR_H_
