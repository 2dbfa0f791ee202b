// The resource types, `@ovelandi/resource/desc-manager;1`, a service made
// once: its creation loads every regular "*.rng" file of the schema
// directories (ovelandi/schemas below the application directory, then
// below each extension directory), each directory in name order; a type
// already described is never replaced by a later file (logged, skipped),
// and a type whose tables in the resource database another type has (its
// "_<Type>", a side table "_<Type>_<Property>", a "<Type>_Metadata") is
// refused the same way. Nothing of a refused file reaches the shared
// schema, and an element of a described type or its metadata that a later
// file restates stays as first described. The set never changes
// afterwards. Main thread.
#ifndef OV_INCLUDE_OVIRESOURCEDESCMANAGER_H_
#define OV_INCLUDE_OVIRESOURCEDESCMANAGER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISimpleEnumerator;
class ovIResource;
class ovIResourceAdapter;
class ovIResourceDesc;

#define OV_RESOURCEDESCMANAGER_CONTRACTID "@ovelandi/resource/desc-manager;1"
#define OV_RESOURCEDESCMANAGER_CID \
  { 0x4ef17cf9, 0x8a43, 0x41a0, { 0x9d, 0xd4, 0x90, 0xd1, 0x80, 0xd5, 0x9b, 0x3e } }

#define OV_IRESOURCEDESCMANAGER_IID \
  { 0x4b3d5f59, 0xd48f, 0x4a0b, { 0xb5, 0x9d, 0x28, 0x69, 0xf9, 0x40, 0x67, 0x10 } }

class ovIResourceDescManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEDESCMANAGER_IID)

  // Every description, in load order.
  NS_IMETHOD GetDescriptions(nsISimpleEnumerator** aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE and null for a name without description.
  NS_IMETHOD GetDescription(const nsACString& aTypeName, ovIResourceDesc** aResult) = 0;
  // Whether the resource's type is the named one or derives from it; a
  // name without description fails with NS_ERROR_NOT_AVAILABLE.
  NS_IMETHOD IsResourceOfType(ovIResource* aResource, const nsACString& aTypeName, PRBool* aResult) = 0;
  // The descriptions whose base chain holds the named one (not itself).
  NS_IMETHOD GetDerivedDescriptions(const nsACString& aTypeName, nsISimpleEnumerator** aResult) = 0;
};

#define OV_IRESOURCEADAPTERPROVIDER_IID \
  { 0x7c033a9e, 0x65f5, 0x4c40, { 0x88, 0x3d, 0xee, 0x8e, 0x73, 0xdc, 0xb2, 0x90 } }

// The manager's second interface: one adapter per type, its own component
// or else its nearest base type's; null when the whole chain has none.
class ovIResourceAdapterProvider : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEADAPTERPROVIDER_IID)

  NS_IMETHOD GetAdapter(ovIResourceDesc* aDesc, ovIResourceAdapter** aResult) = 0;
};

#endif  // OV_INCLUDE_OVIRESOURCEDESCMANAGER_H_
