// Process-wide table of categories, each a set of named string entries.
// Kept in memory only: the persist flags are accepted and have no effect.
#ifndef OV_PLATFORM_NSICATEGORYMANAGER_H_
#define OV_PLATFORM_NSICATEGORYMANAGER_H_

#include "nsISupports.h"

class nsISimpleEnumerator;

#define NS_ICATEGORYMANAGER_IID \
  { 0x3275b2cd, 0xaf6d, 0x429a, { 0x80, 0xd7, 0xf0, 0xc5, 0x12, 0x03, 0x42, 0xac } }

#define NS_CATEGORYMANAGER_CONTRACTID "@mozilla.org/categorymanager;1"
#define NS_CATEGORYMANAGER_CID \
  { 0x3ac495c6, 0x07f1, 0x44ed, { 0x92, 0x8b, 0xa5, 0xd2, 0xb2, 0x34, 0x34, 0x8c } }

class nsICategoryManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICATEGORYMANAGER_IID)

  // NS_ERROR_NOT_AVAILABLE when absent. *aResult freed with nsMemory.
  NS_IMETHOD GetCategoryEntry(const char* aCategory, const char* aEntry, char** aResult) = 0;
  // An existing entry is kept (NS_ERROR_INVALID_ARG) unless aReplace; then
  // the old value goes to *aOldValue (if given; null when there was none,
  // freed with nsMemory).
  NS_IMETHOD AddCategoryEntry(const char* aCategory, const char* aEntry, const char* aValue,
                              PRBool aPersist, PRBool aReplace, char** aOldValue) = 0;
  // Deleting an absent entry succeeds.
  NS_IMETHOD DeleteCategoryEntry(const char* aCategory, const char* aEntry, PRBool aPersist) = 0;
  NS_IMETHOD DeleteCategory(const char* aCategory) = 0;
  // nsISupportsCString entry names sorted by name (byte order); an unknown
  // category enumerates nothing.
  NS_IMETHOD EnumerateCategory(const char* aCategory, nsISimpleEnumerator** aResult) = 0;
  // nsISupportsCString category names, sorted.
  NS_IMETHOD EnumerateCategories(nsISimpleEnumerator** aResult) = 0;
};

#define NS_DECL_NSICATEGORYMANAGER                                                               \
  NS_IMETHOD GetCategoryEntry(const char* aCategory, const char* aEntry, char** aResult) override; \
  NS_IMETHOD AddCategoryEntry(const char* aCategory, const char* aEntry, const char* aValue,     \
                              PRBool aPersist, PRBool aReplace, char** aOldValue) override;      \
  NS_IMETHOD DeleteCategoryEntry(const char* aCategory, const char* aEntry, PRBool aPersist) override; \
  NS_IMETHOD DeleteCategory(const char* aCategory) override;                                     \
  NS_IMETHOD EnumerateCategory(const char* aCategory, nsISimpleEnumerator** aResult) override;   \
  NS_IMETHOD EnumerateCategories(nsISimpleEnumerator** aResult) override;

#endif  // OV_PLATFORM_NSICATEGORYMANAGER_H_
