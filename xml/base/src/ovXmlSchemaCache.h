// The process's schemas by target namespace and the cached child-element
// lists of complex types (see ovIXmlSchemaCache.h). mSchemaLock guards the
// schema map; mLock the child-element lists, and is held while a list is
// built.
#ifndef OV_XML_BASE_SRC_OVXMLSCHEMACACHE_H_
#define OV_XML_BASE_SRC_OVXMLSCHEMACACHE_H_

#include <string>
#include <unordered_map>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIMutableArray.h"
#include "nsISchema.h"
#include "nsISchemaLoader.h"
#include "ovIXmlSchemaCache.h"

class ovXmlSchemaCache final : public ovIXmlSchemaCache {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIXMLSCHEMACACHE

  ovXmlSchemaCache() = default;
  // Takes the platform's schema loader.
  nsresult Init();

 private:
  ~ovXmlSchemaCache() = default;

  nsresult SchemaOf(const nsAString& aNamespace, nsCOMPtr<nsISchema>& aSchema);
  nsresult BuildChildElements(nsISchemaComplexType* aType, nsIMutableArray* aList);

  struct ChildList {
    nsCOMPtr<nsISchemaComplexType> type;  // keeps the key's identity alive
    nsCOMPtr<nsIMutableArray> elements;
  };

  ovMutex mSchemaLock;
  std::unordered_map<std::string, nsCOMPtr<nsISchema>> mSchemas OV_GUARDED_BY(mSchemaLock);
  nsCOMPtr<nsISchemaLoader> mLoader;
  ovMutex mLock;
  std::unordered_map<nsISupports*, ChildList> mChildLists OV_GUARDED_BY(mLock);
};

#endif  // OV_XML_BASE_SRC_OVXMLSCHEMACACHE_H_
