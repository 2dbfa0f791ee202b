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

class ovXmlChildList final : public ovIXmlChildList {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIXMLCHILDLIST

  ovXmlChildList() = default;

 private:
  ~ovXmlChildList() = default;

  struct Group {
    nsCString key;
    std::vector<nsCOMPtr<ovIXmlDocument>> documents;
  };

  static nsresult KeyOf(ovIXmlDocument* aDocument, nsCString& aKey);
  Group* Find(const nsCString& aKey) OV_REQUIRES(mLock);

  ovMutex mLock;
  // Few groups per document: a search of this vector beats hashing.
  std::vector<Group> mGroups OV_GUARDED_BY(mLock);
};

#endif  // OV_XML_BASE_SRC_OVXMLCHILDLIST_H_
