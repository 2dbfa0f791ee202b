// A resource type: the schema complex type of a grammar's start element
// with the facts its annotations give (title, description, icon, item type,
// metadata type). The nsISchemaComplexType operations are forwarded to that
// type, and a query for nsISchemaComplexType answers the description.
// Descriptions are made by the description manager and live as long as it
// holds them; they answer weak references. The base, item and list links
// fill on first use from the manager (NS_ERROR_UNEXPECTED once it is gone).
// Main thread, except the type-handler list, which has its own lock.
#ifndef OV_INCLUDE_OVIRESOURCEDESC_H_
#define OV_INCLUDE_OVIRESOURCEDESC_H_

#include "nsISchema.h"
#include "ovDeploymentSettings.h"
#include "nsString.h"

class nsISimpleEnumerator;
class ovIResourceAdapter;

// The resource store's namespaces, on the operator's host.
#define OV_RESOURCE_NS "http://" OV_SCHEMA_HOST "/schemas/resource"
#define OV_RESOURCE_METADATA_NS "http://" OV_SCHEMA_HOST "/schemas/resource/metadata"
#define OV_RESOURCE_DESC_NS "http://" OV_SCHEMA_HOST "/schemas/resourceDesc"

#define OV_IRESOURCEDESC_IID \
  { 0xff73fdb8, 0xd37f, 0x4cdc, { 0xa9, 0x23, 0x97, 0x87, 0x35, 0xba, 0x42, 0x65 } }

class ovIResourceDesc : public nsISchemaComplexType {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEDESC_IID)

  NS_IMETHOD GetTypeName(nsACString& aResult) = 0;
  NS_IMETHOD GetTitle(nsACString& aResult) = 0;
  NS_IMETHOD GetDescription(nsACString& aResult) = 0;
  NS_IMETHOD GetIcon(nsACString& aResult) = 0;
  NS_IMETHOD GetSchema(nsISchema** aResult) = 0;
  // Empty and null when the type has no metadata of its own.
  NS_IMETHOD GetMetadataName(nsACString& aResult) = 0;
  NS_IMETHOD GetMetadataType(nsISchemaComplexType** aResult) = 0;
  // Null for a root type.
  NS_IMETHOD GetBaseDesc(ovIResourceDesc** aResult) = 0;
  // The type of a list type's items; null for other types.
  NS_IMETHOD GetItemDesc(ovIResourceDesc** aResult) = 0;
  // The list type whose items are of this type (or of a base type); null
  // for a list type itself.
  NS_IMETHOD GetListDesc(ovIResourceDesc** aResult) = 0;
  // The manager's adapter for this type; may be null with success.
  NS_IMETHOD GetAdapter(ovIResourceAdapter** aResult) = 0;
  NS_IMETHOD GetTypeHandlers(nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD IsDescendantOf(ovIResourceDesc* aDesc, PRBool* aResult) = 0;
  // Base types are searched first; NS_ERROR_NOT_AVAILABLE for a name no
  // type of the chain holds.
  NS_IMETHOD GetPropertyElement(const nsACString& aName, nsISchemaElement** aResult) = 0;
  NS_IMETHOD GetMetadataPropertyElement(const nsACString& aName, nsISchemaElement** aResult) = 0;
  // The property element's annotation text; NS_ERROR_NOT_AVAILABLE when
  // it has none of that name.
  NS_IMETHOD GetPropertyAnnotation(const nsACString& aName, const nsACString& aNamespace,
                                   const nsACString& aLocalName, nsACString& aResult) = 0;
  NS_IMETHOD GetMetadataPropertyAnnotation(const nsACString& aName, const nsACString& aNamespace,
                                           const nsACString& aLocalName, nsACString& aResult) = 0;
  // Type handlers: objects of the user interface, known by their name
  // (nsISupportsCString); a lookup falls back to the base description.
  NS_IMETHOD AddTypeHandler(nsISupports* aHandler) = 0;
  NS_IMETHOD RemoveTypeHandler(nsISupports* aHandler) = 0;
  NS_IMETHOD GetTypeHandler(const nsACString& aName, nsISupports** aResult) = 0;
};

#define OV_DECL_OVIRESOURCEDESC                                                                                \
  NS_IMETHOD GetTypeName(nsACString& aResult) override;                                                        \
  NS_IMETHOD GetTitle(nsACString& aResult) override;                                                           \
  NS_IMETHOD GetDescription(nsACString& aResult) override;                                                     \
  NS_IMETHOD GetIcon(nsACString& aResult) override;                                                            \
  NS_IMETHOD GetSchema(nsISchema** aResult) override;                                                          \
  NS_IMETHOD GetMetadataName(nsACString& aResult) override;                                                    \
  NS_IMETHOD GetMetadataType(nsISchemaComplexType** aResult) override;                                         \
  NS_IMETHOD GetBaseDesc(ovIResourceDesc** aResult) override;                                                  \
  NS_IMETHOD GetItemDesc(ovIResourceDesc** aResult) override;                                                  \
  NS_IMETHOD GetListDesc(ovIResourceDesc** aResult) override;                                                  \
  NS_IMETHOD GetAdapter(ovIResourceAdapter** aResult) override;                                                \
  NS_IMETHOD GetTypeHandlers(nsISimpleEnumerator** aResult) override;                                          \
  NS_IMETHOD IsDescendantOf(ovIResourceDesc* aDesc, PRBool* aResult) override;                                 \
  NS_IMETHOD GetPropertyElement(const nsACString& aName, nsISchemaElement** aResult) override;                 \
  NS_IMETHOD GetMetadataPropertyElement(const nsACString& aName, nsISchemaElement** aResult) override;         \
  NS_IMETHOD GetPropertyAnnotation(const nsACString& aName, const nsACString& aNamespace,                      \
                                   const nsACString& aLocalName, nsACString& aResult) override;                \
  NS_IMETHOD GetMetadataPropertyAnnotation(const nsACString& aName, const nsACString& aNamespace,              \
                                           const nsACString& aLocalName, nsACString& aResult) override;        \
  NS_IMETHOD AddTypeHandler(nsISupports* aHandler) override;                                                   \
  NS_IMETHOD RemoveTypeHandler(nsISupports* aHandler) override;                                                \
  NS_IMETHOD GetTypeHandler(const nsACString& aName, nsISupports** aResult) override;

#endif  // OV_INCLUDE_OVIRESOURCEDESC_H_
