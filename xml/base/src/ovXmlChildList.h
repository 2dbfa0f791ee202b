// The child documents of an XML document by qualified-name key (see
// ovIXmlChildList.h). Groups keep the order in which their key first came;
// signatures depend on it. mLock guards the groups.
#ifndef OV_XML_BASE_SRC_OVXMLCHILDLIST_H_
#define OV_XML_BASE_SRC_OVXMLCHILDLIST_H_

#include <string>
#include <utility>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"

// Answers QueryInterface for the object itself, so a document can read
// its own list without an enumerator.
#define OV_XMLCHILDLIST_IMPL_IID \
  { 0x5172863d, 0xa896, 0x45b0, { 0xa1, 0x52, 0xc6, 0xd2, 0xf1, 0x68, 0xc7, 0x4e } }

class ovXmlChildList final : public ovIXmlChildList {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_XMLCHILDLIST_IMPL_IID)
  NS_DECL_ISUPPORTS
  OV_DECL_OVIXMLCHILDLIST

  ovXmlChildList() = default;

  // Add, for a caller that knows the document's namespace and name.
  nsresult AddNamed(ovIXmlDocument* aDocument, const nsACString& aNamespace, const nsACString& aName);

  // The documents in the order Enumerate gives them.
  std::vector<nsCOMPtr<ovIXmlDocument>> Documents();

 private:
  ~ovXmlChildList() = default;

  struct Group {
    nsCString key;
    std::vector<nsCOMPtr<ovIXmlDocument>> documents;
  };

  static nsresult KeyOf(ovIXmlDocument* aDocument, nsCString& aKey);
  nsresult AddWithKey(ovIXmlDocument* aDocument, const nsCString& aKey);
  Group* Find(const nsCString& aKey) OV_REQUIRES(mLock);

  ovMutex mLock;
  // Few groups per document: a search of this vector beats hashing.
  std::vector<Group> mGroups OV_GUARDED_BY(mLock);
};

#endif  // OV_XML_BASE_SRC_OVXMLCHILDLIST_H_
