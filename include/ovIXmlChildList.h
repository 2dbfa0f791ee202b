// The child documents of an XML document, grouped by the qualified-name key
// ("{" namespace "}" name) of each child. Groups enumerate in the order in
// which their key was first added, documents within a group in the order
// they were added, so the order never depends on hashing. Children are
// held by reference (one child may be in several lists). Any thread; every
// operation runs under the list's lock.
#ifndef OV_INCLUDE_OVIXMLCHILDLIST_H_
#define OV_INCLUDE_OVIXMLCHILDLIST_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISimpleEnumerator;
class ovIXmlDocument;

#define OV_IXMLCHILDLIST_IID \
  { 0xa307e871, 0x33f7, 0x4e5e, { 0xba, 0x78, 0x19, 0x95, 0xb5, 0x16, 0x90, 0x7a } }

class ovIXmlChildList : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IXMLCHILDLIST_IID)

  // A snapshot of all children.
  NS_IMETHOD Enumerate(nsISimpleEnumerator** aResult) = 0;
  // A null document is NS_ERROR_NULL_POINTER.
  NS_IMETHOD Add(ovIXmlDocument* aDocument) = 0;
  // Stops at the first failure (an element that is not a document).
  NS_IMETHOD AddAll(nsISimpleEnumerator* aDocuments) = 0;
  NS_IMETHOD Contains(ovIXmlDocument* aDocument, PRBool* aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE when there is none.
  NS_IMETHOD GetFirst(const nsACString& aNamespace, const nsACString& aName, ovIXmlDocument** aResult) = 0;
  NS_IMETHOD GetAll(const nsACString& aNamespace, const nsACString& aName, nsISimpleEnumerator** aResult) = 0;
  // This very object; NS_ERROR_NOT_AVAILABLE when absent.
  NS_IMETHOD Remove(ovIXmlDocument* aDocument) = 0;
  NS_IMETHOD RemoveAll(const nsACString& aNamespace, const nsACString& aName) = 0;
  NS_IMETHOD Clear() = 0;
};

#define OV_DECL_OVIXMLCHILDLIST                                                                                    \
  NS_IMETHOD Enumerate(nsISimpleEnumerator** aResult) override;                                                    \
  NS_IMETHOD Add(ovIXmlDocument* aDocument) override;                                                              \
  NS_IMETHOD AddAll(nsISimpleEnumerator* aDocuments) override;                                                     \
  NS_IMETHOD Contains(ovIXmlDocument* aDocument, PRBool* aResult) override;                                        \
  NS_IMETHOD GetFirst(const nsACString& aNamespace, const nsACString& aName, ovIXmlDocument** aResult) override;   \
  NS_IMETHOD GetAll(const nsACString& aNamespace, const nsACString& aName, nsISimpleEnumerator** aResult) override; \
  NS_IMETHOD Remove(ovIXmlDocument* aDocument) override;                                                           \
  NS_IMETHOD RemoveAll(const nsACString& aNamespace, const nsACString& aName) override;                            \
  NS_IMETHOD Clear() override;

#endif  // OV_INCLUDE_OVIXMLCHILDLIST_H_
