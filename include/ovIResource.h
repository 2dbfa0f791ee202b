// One stored item (a contact, a file, a chat message ...): an id, a type
// (its description), an optional metadata resource, typed properties and
// child resources. The object keeps no values: every read and write goes to
// the data source's cache in front of the resource database, so two holders
// never disagree. Made only by the resource factory, one live object per
// id. Property operations may come from any thread that holds the object;
// values travel as UTF-8 text, typed forms through the type converter.
#ifndef OV_INCLUDE_OVIRESOURCE_H_
#define OV_INCLUDE_OVIRESOURCE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISchemaComplexType;
class nsISimpleEnumerator;
class ovIBinaryStorage;
class ovIDateTime;
class ovIResourceDesc;
class ovIResourceValueEditor;
class ovIResourceValueList;

#define OV_IRESOURCE_IID \
  { 0x00464b3c, 0x987f, 0x4a75, { 0x82, 0x95, 0x9e, 0xc4, 0xd3, 0xf8, 0xf0, 0x09 } }

class ovIResource : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCE_IID)

  NS_IMETHOD GetId(nsACString& aResult) = 0;
  // The described resource's id, on metadata objects only.
  NS_IMETHOD GetSubjectId(nsACString& aResult) = 0;
  NS_IMETHOD SetSubjectId(const nsACString& aId) = 0;
  // NS_ERROR_UNEXPECTED for a resource without type.
  NS_IMETHOD GetComplexType(nsISchemaComplexType** aResult) = 0;
  // Null with success when the type is not a description.
  NS_IMETHOD GetResourceDesc(ovIResourceDesc** aResult) = 0;
  NS_IMETHOD GetMetadata(ovIResource** aResult) = 0;
  NS_IMETHOD IsOfType(const nsACString& aTypeName, PRBool* aResult) = 0;
  // An absent property reads as the empty text.
  NS_IMETHOD GetProperty(const nsACString& aName, nsACString& aResult) = 0;
  NS_IMETHOD GetInt64Property(const nsACString& aName, PRInt64* aResult) = 0;
  NS_IMETHOD GetDoubleProperty(const nsACString& aName, double* aResult) = 0;
  NS_IMETHOD GetBoolProperty(const nsACString& aName, PRBool* aResult) = 0;
  NS_IMETHOD GetDateTimeProperty(const nsACString& aName, ovIDateTime** aResult) = 0;
  NS_IMETHOD GetBinaryProperty(const nsACString& aName, ovIBinaryStorage** aResult) = 0;
  NS_IMETHOD HasProperty(const nsACString& aName, PRBool* aResult) = 0;
  // A snapshot of a multi-valued property's values, in order.
  NS_IMETHOD GetPropertyValues(const nsACString& aName, ovIResourceValueList** aResult) = 0;
  NS_IMETHOD SetProperty(const nsACString& aName, const nsACString& aValue) = 0;
  NS_IMETHOD SetInt64Property(const nsACString& aName, PRInt64 aValue) = 0;
  NS_IMETHOD SetDoubleProperty(const nsACString& aName, double aValue) = 0;
  NS_IMETHOD SetBoolProperty(const nsACString& aName, PRBool aValue) = 0;
  NS_IMETHOD SetDateTimeProperty(const nsACString& aName, ovIDateTime* aValue) = 0;
  NS_IMETHOD SetBinaryProperty(const nsACString& aName, ovIBinaryStorage* aValue) = 0;
  NS_IMETHOD GetPropertyEditor(const nsACString& aName, ovIResourceValueEditor** aResult) = 0;
  NS_IMETHOD AddChild(ovIResource* aChild) = 0;
  NS_IMETHOD CreateChild(const nsACString& aNamespace, const nsACString& aName, ovIResource** aResult) = 0;
  NS_IMETHOD Reserved1(nsISupports* aArgument) = 0;  // NS_ERROR_NOT_IMPLEMENTED
  NS_IMETHOD HasChild(ovIResource* aChild, PRBool* aResult) = 0;
  NS_IMETHOD GetChild(const nsACString& aNamespace, const nsACString& aName, ovIResource** aResult) = 0;
  NS_IMETHOD GetChildren(const nsACString& aNamespace, const nsACString& aName, nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD GetAllChildren(nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD RemoveChild(ovIResource* aChild) = 0;
  NS_IMETHOD RemoveChildren(const nsACString& aNamespace, const nsACString& aName) = 0;
  NS_IMETHOD Reserved2() = 0;  // NS_ERROR_NOT_IMPLEMENTED
  // The resources whose ids the property holds; nested also walks into
  // lists, each list before its items.
  NS_IMETHOD GetReferencedResources(const nsACString& aName, PRBool aNested, nsISimpleEnumerator** aResult) = 0;
};

#endif  // OV_INCLUDE_OVIRESOURCE_H_
