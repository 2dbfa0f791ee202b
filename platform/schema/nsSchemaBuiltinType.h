// One built-in type of the XML Schema namespace: a simple type of the
// built-in category with its platform number. Immutable, so one object per
// type serves every thread.
#ifndef OV_PLATFORM_SCHEMA_NSSCHEMABUILTINTYPE_H_
#define OV_PLATFORM_SCHEMA_NSSCHEMABUILTINTYPE_H_

#include "nsISchema.h"

class nsSchemaBuiltinType final : public nsISchemaBuiltinType {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISCHEMACOMPONENT
  NS_DECL_NSISCHEMATYPE
  NS_DECL_NSISCHEMASIMPLETYPE
  NS_DECL_NSISCHEMABUILTINTYPE

  nsSchemaBuiltinType(PRUint16 aBuiltinType, const char* aName);

 private:
  ~nsSchemaBuiltinType() = default;

  const PRUint16 mBuiltinType;
  const nsString mName;
};

#endif  // OV_PLATFORM_SCHEMA_NSSCHEMABUILTINTYPE_H_
