// One resource type (see ovIResourceDesc.h). The manager link is weak: a
// description outliving its manager answers NS_ERROR_UNEXPECTED for the
// links it has not cached yet. mLock guards the type-handler list only.
#ifndef OV_RESOURCE_SRC_OVRESOURCEDESC_H_
#define OV_RESOURCE_SRC_OVRESOURCEDESC_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "nsIWeakReferenceUtils.h"
#include "ovIResourceDesc.h"
#include "ovISchemaIndexedType.h"
#include "xml/base/src/ovSchemaTypeIndex.h"

class ovIResourceDescManager;

class ovResourceDesc final : public ovIResourceDesc, public ovISchemaIndexedType, public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_DECL_OVISCHEMAINDEXEDTYPE
  NS_DECL_NSISCHEMACOMPONENT
  NS_DECL_NSISCHEMATYPE
  NS_DECL_NSISCHEMACOMPLEXTYPE
  OV_DECL_OVIRESOURCEDESC

  struct Facts {
    nsCString typeName, title, description, icon, viewURI, itemName, metadataName;
    nsCOMPtr<nsISchema> schema;
    nsCOMPtr<nsISchemaComplexType> metadataType;
  };

  explicit ovResourceDesc(nsIWeakReference* aManager);
  // Stores the facts and takes the type of the schema element named after
  // the type; that type must be complex.
  nsresult Init(Facts&& aFacts);

  const nsCString& TypeName() const { return mFacts.typeName; }
  const nsCString& ItemName() const { return mFacts.itemName; }

 private:
  ~ovResourceDesc() override = default;

  nsresult Manager(nsCOMPtr<ovIResourceDescManager>& aManager);
  static nsresult FindElement(nsISchemaComplexType* aType, const nsACString& aName, nsISchemaElement** aResult);
  static nsresult Annotation(nsISchemaElement* aElement, const nsACString& aNamespace, const nsACString& aLocalName,
                             nsACString& aResult);

  nsCOMPtr<nsIWeakReference> mManager;
  Facts mFacts;
  nsCOMPtr<nsISchemaComplexType> mType;
  nsCOMPtr<ovIResourceDesc> mBase;
  nsCOMPtr<nsIWeakReference> mItem;
  nsCOMPtr<nsIWeakReference> mList;
  bool mListKnown = false;
  ovMutex mLock;
  std::vector<nsCOMPtr<nsISupports>> mHandlers OV_GUARDED_BY(mLock);
  // Built over this object, not the wrapped type: the walks a search or a
  // bag makes start here and must find what they would find here.
  ovSchemaTypeIndex::Slot mIndex;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCEDESC_H_
