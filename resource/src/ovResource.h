// One stored item as the rest of the system sees it (ovIResource.h). It
// keeps its id, its type and its metadata object; every value goes to the
// data source. Made only by the factory: through Create, which registers
// the object with the database service once it holds a reference (the
// service keeps it weakly, so the object answers weak references, and its
// destruction unregisters it), or through CreateDetached for what a peer
// sent. No lock of its own: the subject id, set once by the factory, has a
// small one.
#ifndef OV_RESOURCE_SRC_OVRESOURCE_H_
#define OV_RESOURCE_SRC_OVRESOURCE_H_

#include <utility>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "nsWeakReference.h"
#include "ovIDatabaseDataSource.h"
#include "ovIResource.h"

// Answers QueryInterface for the object itself: the factory hands a whole
// document's single values to SetProperties.
#define OV_RESOURCE_IMPL_IID \
  { 0x3f27c9a4, 0x8d15, 0x4e6b, { 0x9a, 0x02, 0x5c, 0xe1, 0x7b, 0x48, 0xd6, 0x93 } }

class ovResource : public ovIResource, public nsSupportsWeakReference {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_RESOURCE_IMPL_IID)
  NS_DECL_ISUPPORTS

  // A registered resource: an ovListResource when the type is a list type
  // (its description names an item type). A null type makes a proxy.
  static nsresult Create(const nsACString& aId, nsISchemaComplexType* aType, ovIResource* aMetadata,
                         ovIResource** aResult);
  // An object that is never registered and keeps its values, children and
  // items in aSource, a data source of its own that no other object of the
  // id shares: whatever is set on it reaches neither the live object of
  // the id nor the database. Its destruction forgets it in aSource.
  static nsresult CreateDetached(const nsACString& aId, nsISchemaComplexType* aType, ovIResource* aMetadata,
                                 ovIDatabaseDataSource* aSource, ovIResource** aResult);

  // Where the values live: the detached object's own data source, else
  // the process-wide one (null after shutdown).
  nsCOMPtr<ovIDatabaseDataSource> ValueSource() const;
  bool IsDetached() const;

  NS_IMETHOD GetId(nsACString& aResult) override;
  NS_IMETHOD GetSubjectId(nsACString& aResult) override;
  NS_IMETHOD SetSubjectId(const nsACString& aId) override;
  NS_IMETHOD GetComplexType(nsISchemaComplexType** aResult) override;
  NS_IMETHOD GetResourceDesc(ovIResourceDesc** aResult) override;
  NS_IMETHOD GetMetadata(ovIResource** aResult) override;
  NS_IMETHOD IsOfType(const nsACString& aTypeName, PRBool* aResult) override;
  NS_IMETHOD GetProperty(const nsACString& aName, nsACString& aResult) override;
  NS_IMETHOD GetInt64Property(const nsACString& aName, PRInt64* aResult) override;
  NS_IMETHOD GetDoubleProperty(const nsACString& aName, double* aResult) override;
  NS_IMETHOD GetBoolProperty(const nsACString& aName, PRBool* aResult) override;
  NS_IMETHOD GetDateTimeProperty(const nsACString& aName, ovIDateTime** aResult) override;
  NS_IMETHOD GetBinaryProperty(const nsACString& aName, ovIBinaryStorage** aResult) override;
  NS_IMETHOD HasProperty(const nsACString& aName, PRBool* aResult) override;
  NS_IMETHOD GetPropertyValues(const nsACString& aName, ovIResourceValueList** aResult) override;
  NS_IMETHOD SetProperty(const nsACString& aName, const nsACString& aValue) override;
  // SetProperty of each (name, value) in turn, ending at the first failure.
  // The texts may be taken.
  nsresult SetProperties(std::vector<std::pair<nsCString, nsCString>>&& aValues);
  // Every set value of a single-valued property in the order the names
  // came; of a name that comes more than once, the last is what
  // GetProperty gives.
  nsresult GetProperties(std::vector<std::pair<nsCString, nsCString>>& aResult);
  NS_IMETHOD SetInt64Property(const nsACString& aName, PRInt64 aValue) override;
  NS_IMETHOD SetDoubleProperty(const nsACString& aName, double aValue) override;
  NS_IMETHOD SetBoolProperty(const nsACString& aName, PRBool aValue) override;
  NS_IMETHOD SetDateTimeProperty(const nsACString& aName, ovIDateTime* aValue) override;
  NS_IMETHOD SetBinaryProperty(const nsACString& aName, ovIBinaryStorage* aValue) override;
  NS_IMETHOD GetPropertyEditor(const nsACString& aName, ovIResourceValueEditor** aResult) override;
  NS_IMETHOD AddChild(ovIResource* aChild) override;
  NS_IMETHOD CreateChild(const nsACString& aNamespace, const nsACString& aName, ovIResource** aResult) override;
  NS_IMETHOD Reserved1(nsISupports* aArgument) override;
  NS_IMETHOD HasChild(ovIResource* aChild, PRBool* aResult) override;
  NS_IMETHOD GetChild(const nsACString& aNamespace, const nsACString& aName, ovIResource** aResult) override;
  NS_IMETHOD GetChildren(const nsACString& aNamespace, const nsACString& aName,
                         nsISimpleEnumerator** aResult) override;
  NS_IMETHOD GetAllChildren(nsISimpleEnumerator** aResult) override;
  NS_IMETHOD RemoveChild(ovIResource* aChild) override;
  NS_IMETHOD RemoveChildren(const nsACString& aNamespace, const nsACString& aName) override;
  NS_IMETHOD Reserved2() override;
  NS_IMETHOD GetReferencedResources(const nsACString& aName, PRBool aNested, nsISimpleEnumerator** aResult) override;

 protected:
  ovResource(const nsACString& aId, nsISchemaComplexType* aType, ovIResource* aMetadata,
             ovIDatabaseDataSource* aDetachedSource);
  ~ovResource() override;

 private:
  // An ovListResource for a list type, else an ovResource.
  static nsCOMPtr<ovIResource> MakeObject(const nsACString& aId, nsISchemaComplexType* aType, ovIResource* aMetadata,
                                          ovIDatabaseDataSource* aDetachedSource);

  const nsCString mId;
  ovMutex mSubjectLock;
  nsCString mSubjectId OV_GUARDED_BY(mSubjectLock);
  const nsCOMPtr<nsISchemaComplexType> mType;
  const nsCOMPtr<ovIResource> mMetadata;
  const nsCOMPtr<ovIDatabaseDataSource> mDetachedSource;  // null for a registered object
};

#endif  // OV_RESOURCE_SRC_OVRESOURCE_H_
