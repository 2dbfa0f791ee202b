/*
 * Builds the single string by which a namespace and local name are looked up together.
 */
#include "xml/base/src/ovQualifiedName.h"

ovQualifiedName::ovQualifiedName(const nsACString& aNamespace, const nsACString& aLocalName)
    : mNamespace(aNamespace), mLocalName(aLocalName) {
  MakeKey(aNamespace, aLocalName, mKey);
}

void ovQualifiedName::MakeKey(const nsACString& aNamespace, const nsACString& aLocalName, nsCString& aKey) {
  // aKey is emptied first, so it must not be either input.
  aKey.Truncate();
  // Two more for the braces: "urn:a" and "b" take 5 + 1 + 2 = 8.
  aKey.SetCapacity(aNamespace.Length() + aLocalName.Length() + 2);
  aKey.Append('{');
  aKey.Append(aNamespace);
  aKey.Append('}');
  aKey.Append(aLocalName);
}
