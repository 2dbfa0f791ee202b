// The names (UTF-8) of the element declarations that a wrapped enumerator
// yields. One thread.
#ifndef OV_XML_BASE_SRC_OVSCHEMAKEYENUMERATOR_H_
#define OV_XML_BASE_SRC_OVSCHEMAKEYENUMERATOR_H_

#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"
#include "nsIUTF8StringEnumerator.h"

class ovSchemaKeyEnumerator final : public nsIUTF8StringEnumerator {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIUTF8STRINGENUMERATOR

  explicit ovSchemaKeyEnumerator(nsISimpleEnumerator* aElements) : mElements(aElements) {}

 private:
  ~ovSchemaKeyEnumerator() = default;

  nsCOMPtr<nsISimpleEnumerator> mElements;
};

#endif  // OV_XML_BASE_SRC_OVSCHEMAKEYENUMERATOR_H_
