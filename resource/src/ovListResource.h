// A resource of a list type: ovResource with ovIResourceList over the
// multi-valued property "Item" (item ids in order). Made by
// ovResource::Create or CreateDetached.
#ifndef OV_RESOURCE_SRC_OVLISTRESOURCE_H_
#define OV_RESOURCE_SRC_OVLISTRESOURCE_H_

#include "ovIResourceList.h"
#include "resource/src/ovResource.h"

// Adds the list interface to ovResource without adding any state: the constructor passes its
// arguments on, and the items stay in the data source. ovResource supplies the identity, the
// reference count and the choice of source that the list methods rely on.
class ovListResource final : public ovResource, public ovIResourceList {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  // Both bases declare AddRef and Release, so they are overridden once and sent to ovResource's
  // single count. A second count would let one interface destroy the object while the other is
  // still held.
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ovResource::AddRef(); }
  NS_IMETHOD_(nsrefcnt) Release() override { return ovResource::Release(); }

  ovListResource(const nsACString& aId, nsISchemaComplexType* aType, ovIResource* aMetadata,
                 ovIDatabaseDataSource* aDetachedSource)
      : ovResource(aId, aType, aMetadata, aDetachedSource) {}

  NS_IMETHOD GetCount(PRUint32* aResult) override;
  NS_IMETHOD GetItems(nsISimpleEnumerator** aResult) override;
  NS_IMETHOD GetQuery(ovIResourceQuery** aResult) override;
  NS_IMETHOD GetItem(PRUint32 aIndex, ovIResource** aResult) override;
  NS_IMETHOD AddItem(ovIResource* aItem) override;
  NS_IMETHOD InsertItemAt(PRUint32 aIndex, ovIResource* aItem) override;
  NS_IMETHOD RemoveItem(ovIResource* aItem) override;
  NS_IMETHOD RemoveItemAt(PRUint32 aIndex) override;
  NS_IMETHOD ClearItems() override;

 private:
  ~ovListResource() override = default;
};

#endif  // OV_RESOURCE_SRC_OVLISTRESOURCE_H_
