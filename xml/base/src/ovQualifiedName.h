// A namespace and a local name with their key, "{" namespace "}" name (an
// empty namespace gives "{}" name): the key of child-document groups and
// of annotations. Plain value; construction cannot fail.
#ifndef OV_XML_BASE_SRC_OVQUALIFIEDNAME_H_
#define OV_XML_BASE_SRC_OVQUALIFIEDNAME_H_

#include "nsString.h"

class ovQualifiedName {
 public:
  ovQualifiedName(const nsACString& aNamespace, const nsACString& aLocalName);

  // The key alone, into aKey.
  static void MakeKey(const nsACString& aNamespace, const nsACString& aLocalName, nsCString& aKey);

  const nsCString& Key() const { return mKey; }
  const nsCString& Namespace() const { return mNamespace; }
  const nsCString& LocalName() const { return mLocalName; }

 private:
  nsCString mKey;
  nsCString mNamespace;
  nsCString mLocalName;
};

#endif  // OV_XML_BASE_SRC_OVQUALIFIEDNAME_H_
