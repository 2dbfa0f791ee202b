// The collection of the built-in types of the XML Schema namespace
// "@mozilla.org/xmlextras/schemas/builtinschemacollection;1". GetType
// answers each built-in name with its nsISchemaBuiltinType (the same object
// every time); an unknown name in that namespace gives
// NS_ERROR_SCHEMA_UNKNOWN_TYPE. The namespace has no schema object,
// elements or attributes here (NS_ERROR_NOT_AVAILABLE); any other namespace
// gives NS_ERROR_SCHEMA_UNKNOWN_TARGET_NAMESPACE.
#ifndef OV_PLATFORM_SCHEMA_NSBUILTINSCHEMACOLLECTION_H_
#define OV_PLATFORM_SCHEMA_NSBUILTINSCHEMACOLLECTION_H_

#include "nsISchema.h"

class nsBuiltinSchemaCollection final : public nsISchemaCollection {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISCHEMACOLLECTION

  nsBuiltinSchemaCollection() = default;

  // The built-in type of that name, or null; shared by every collection.
  static nsISchemaBuiltinType* FindBuiltinType(const nsAString& aName);

 private:
  ~nsBuiltinSchemaCollection() = default;
};

#endif  // OV_PLATFORM_SCHEMA_NSBUILTINSCHEMACOLLECTION_H_
