// The process's schemas by target namespace and the cached child-element
// lists of complex types (see ovIXmlSchemaCache.h). mSchemaLock guards the
// schema map; mLock the child-element lists, and is held while a list is
// built.
#ifndef OV_XML_BASE_SRC_OVXMLSCHEMACACHE_H_
#define OV_XML_BASE_SRC_OVXMLSCHEMACACHE_H_

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIMutableArray.h"
#include "nsISchema.h"
#include "nsISchemaLoader.h"
#include "ovIXmlSchemaCache.h"

// Answers QueryInterface for the object itself: documents look their
// schema up in UTF-8 without the interface's UTF-16 text.
#define OV_XMLSCHEMACACHE_IMPL_IID \
  { 0x5d0c9a3e, 0x41b7, 0x4f62, { 0x9b, 0x8e, 0x27, 0xc4, 0x61, 0xd0, 0x3a, 0x95 } }

class ovXmlSchemaCache final : public ovIXmlSchemaCache {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_XMLSCHEMACACHE_IMPL_IID)
  NS_DECL_ISUPPORTS
  OV_DECL_OVIXMLSCHEMACACHE

  ovXmlSchemaCache() = default;
  // Takes the platform's schema loader.
  nsresult Init();
  // GetSchema by the namespace's UTF-8 text, which is how the map keeps
  // it: nothing is converted or allocated. NS_ERROR_NOT_AVAILABLE when no
  // schema has that namespace. Any thread.
  nsresult SchemaOfUTF8(const nsACString& aNamespace, nsCOMPtr<nsISchema>& aSchema);

 private:
  ~ovXmlSchemaCache() = default;

  nsresult SchemaOf(const nsAString& aNamespace, nsCOMPtr<nsISchema>& aSchema);
  nsresult BuildChildElements(nsISchemaComplexType* aType, nsIMutableArray* aList);

  struct ChildList {
    nsCOMPtr<nsISchemaComplexType> type;  // keeps the key's identity alive
    nsCOMPtr<nsIMutableArray> elements;
  };

  ovMutex mSchemaLock;
  // Found by a string_view of the UTF-8 text as well as by a key.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view aKey) const { return std::hash<std::string_view>()(aKey); }
  };
  std::unordered_map<std::string, nsCOMPtr<nsISchema>, KeyHash, std::equal_to<>> mSchemas
      OV_GUARDED_BY(mSchemaLock);
  nsCOMPtr<nsISchemaLoader> mLoader;
  ovMutex mLock;
  std::unordered_map<nsISupports*, ChildList> mChildLists OV_GUARDED_BY(mLock);
};

#endif  // OV_XML_BASE_SRC_OVXMLSCHEMACACHE_H_
