// The property walk of a schema bag's type taken from the type's index
// (ovSchemaTypeIndex::Properties): the same declarations, names and end
// as ovSchemaPropertyEnumerator and ovSchemaKeyEnumerator give, without
// walking the model again. As an nsISimpleEnumerator it yields the
// declarations, as an nsIUTF8StringEnumerator their names. It shares the
// immutable index; one thread uses one enumerator.
#ifndef OV_XML_BASE_SRC_OVSCHEMAINDEXENUMERATOR_H_
#define OV_XML_BASE_SRC_OVSCHEMAINDEXENUMERATOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "nsISimpleEnumerator.h"
#include "nsIUTF8StringEnumerator.h"

class ovSchemaTypeIndex;

class ovSchemaIndexEnumerator final : public nsISimpleEnumerator, public nsIUTF8StringEnumerator {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISIMPLEENUMERATOR
  NS_DECL_NSIUTF8STRINGENUMERATOR

  // aIndex has its properties listed (HasProperties) and set up.
  explicit ovSchemaIndexEnumerator(std::shared_ptr<const ovSchemaTypeIndex> aIndex);

 private:
  ~ovSchemaIndexEnumerator() = default;

  std::shared_ptr<const ovSchemaTypeIndex> mIndex;
  std::size_t mNext = 0;
  // The one the last HasMoreElements found; none before the first.
  std::size_t mCurrent = SIZE_MAX;
};

#endif  // OV_XML_BASE_SRC_OVSCHEMAINDEXENUMERATOR_H_
