// A complex type that keeps the index of its model (ovSchemaTypeIndex):
// searches and schema bags ask for it instead of walking the model on
// every call. Any thread may call GetIndex once the type's model is
// complete; the type builds the index on first use and again after any
// model changed (ovSchemaTypeIndex::NoteModelChanged). The caller shares
// ownership of what it gets; null means "walk the model yourself".
#ifndef OV_INCLUDE_OVISCHEMAINDEXEDTYPE_H_
#define OV_INCLUDE_OVISCHEMAINDEXEDTYPE_H_

#include <memory>

#include "nsISupports.h"

class ovSchemaTypeIndex;

#define OV_ISCHEMAINDEXEDTYPE_IID \
  { 0xb9bc70b7, 0x0636, 0x4e84, { 0xb0, 0xf7, 0x0c, 0xa4, 0x79, 0x42, 0x36, 0x06 } }

class ovISchemaIndexedType : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISCHEMAINDEXEDTYPE_IID)

  virtual std::shared_ptr<const ovSchemaTypeIndex> GetIndex() = 0;
};

#define OV_DECL_OVISCHEMAINDEXEDTYPE std::shared_ptr<const ovSchemaTypeIndex> GetIndex() override;

#endif  // OV_INCLUDE_OVISCHEMAINDEXEDTYPE_H_
