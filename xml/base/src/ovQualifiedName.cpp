#include "xml/base/src/ovQualifiedName.h"

ovQualifiedName::ovQualifiedName(const nsACString& aNamespace, const nsACString& aLocalName)
    : mNamespace(aNamespace), mLocalName(aLocalName) {
  mKey.SetCapacity(aNamespace.Length() + aLocalName.Length() + 2);
  mKey.Append('{');
  mKey.Append(aNamespace);
  mKey.Append('}');
  mKey.Append(aLocalName);
}
