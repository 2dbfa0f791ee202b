/*
 * Keeps categories of named string values in a map of maps and hands out copies, so callers never
 * hold pointers into it. One mutex guards both levels, and each public method takes it for its
 * access to the maps. The enumerating methods copy the names under the lock and build the
 * enumerator after letting go of it. An enumeration therefore shows one moment and does not follow
 * later changes.
 */
#include "nsCategoryManager.h"

#include <string_view>
#include <vector>

#include "nsEnumeratorUtils.h"
#include "nsIGenericFactory.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "categories"

namespace {

char* CloneString(const std::string& aText) {
  // The extra byte copies the terminator. The caller owns the result and frees it with
  // nsMemory::Free.
  return static_cast<char*>(nsMemory::Clone(aText.c_str(), aText.size() + 1));
}

nsresult EnumerateNames(std::vector<std::string>&& aNames, nsISimpleEnumerator** aResult) {
  std::vector<nsCOMPtr<nsISupports>> boxes;
  boxes.reserve(aNames.size());
  for (const std::string& name : aNames) {
    nsCOMPtr<nsISupportsCString> box;
    nsresult rv = NS_NewSupportsCString(nsCString(name), getter_AddRefs(box));
    // One failed box fails the whole enumeration, so that no shortened list is returned as
    // complete.
    NS_ENSURE_SUCCESS(rv, rv);
    boxes.emplace_back(box.get());
  }
  return NS_NewArrayEnumerator(aResult, std::move(boxes));
}

}  // namespace

NS_IMPL_ISUPPORTS(nsCategoryManager, nsICategoryManager)

NS_IMETHODIMP nsCategoryManager::GetCategoryEntry(const char* aCategory, const char* aEntry, char** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG_POINTER(aCategory);
  NS_ENSURE_ARG_POINTER(aEntry);
  std::lock_guard<std::mutex> lock(mLock);
  // The maps use std::less<>, so a string_view can be looked up without building a std::string
  // first.
  auto category = mCategories.find(std::string_view(aCategory));
  if (category == mCategories.end()) return NS_ERROR_NOT_AVAILABLE;
  auto entry = category->second.find(std::string_view(aEntry));
  if (entry == category->second.end()) return NS_ERROR_NOT_AVAILABLE;
  *aResult = CloneString(entry->second);
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP nsCategoryManager::AddCategoryEntry(const char* aCategory, const char* aEntry, const char* aValue,
                                                  PRBool, PRBool aReplace, char** aOldValue) {
  // Cleared before the argument checks, so the caller sees null unless a value is really replaced.
  if (aOldValue) *aOldValue = nullptr;
  NS_ENSURE_ARG_POINTER(aCategory);
  NS_ENSURE_ARG_POINTER(aEntry);
  NS_ENSURE_ARG_POINTER(aValue);
  std::lock_guard<std::mutex> lock(mLock);
  // Creates the category on first use; there is no separate call for it.
  Category& category = mCategories[std::string(aCategory)];
  // try_emplace leaves an existing value untouched and reports through inserted whether the name
  // was new.
  auto [entry, inserted] = category.try_emplace(std::string(aEntry), aValue);
  if (inserted) return NS_OK;
  // An existing entry stays unless the caller asked to replace it.
  if (!aReplace) return NS_ERROR_INVALID_ARG;
  if (aOldValue) {
    *aOldValue = CloneString(entry->second);
    // The old value is copied before the assignment, so running out of memory here leaves the
    // entry as it was.
    if (!*aOldValue) return NS_ERROR_OUT_OF_MEMORY;
  }
  entry->second = aValue;
  return NS_OK;
}

// Deleting what is not there succeeds, so callers need not check first. The last argument has no
// effect.
NS_IMETHODIMP nsCategoryManager::DeleteCategoryEntry(const char* aCategory, const char* aEntry, PRBool) {
  NS_ENSURE_ARG_POINTER(aCategory);
  NS_ENSURE_ARG_POINTER(aEntry);
  std::lock_guard<std::mutex> lock(mLock);
  auto category = mCategories.find(std::string_view(aCategory));
  if (category == mCategories.end()) return NS_OK;
  auto entry = category->second.find(std::string_view(aEntry));
  // Only the entry goes; a category that becomes empty stays in the map until DeleteCategory
  // removes it.
  if (entry != category->second.end()) category->second.erase(entry);
  return NS_OK;
}

NS_IMETHODIMP nsCategoryManager::DeleteCategory(const char* aCategory) {
  NS_ENSURE_ARG_POINTER(aCategory);
  std::lock_guard<std::mutex> lock(mLock);
  auto category = mCategories.find(std::string_view(aCategory));
  if (category != mCategories.end()) mCategories.erase(category);
  return NS_OK;
}

NS_IMETHODIMP nsCategoryManager::EnumerateCategory(const char* aCategory, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG_POINTER(aCategory);
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto category = mCategories.find(std::string_view(aCategory));
    // An unknown category is no error: names stays empty and the caller gets an enumerator without
    // elements.
    if (category != mCategories.end()) {
      names.reserve(category->second.size());
      for (const auto& [name, value] : category->second) names.push_back(name);
    }
  }
  return EnumerateNames(std::move(names), aResult);
}

NS_IMETHODIMP nsCategoryManager::EnumerateCategories(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(mLock);
    names.reserve(mCategories.size());
    // A category whose entries were all deleted is not listed.
    for (const auto& [name, entries] : mCategories)
      if (!entries.empty()) names.push_back(name);
  }
  // The lock is already released here, so creating the boxes and the enumerator does not hold up
  // other threads.
  return EnumerateNames(std::move(names), aResult);
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsCategoryManager)
NS_PLATFORM_COMPONENT(CategoryManager, "Category Manager", NS_CATEGORYMANAGER_CID, NS_CATEGORYMANAGER_CONTRACTID,
                      nsCategoryManagerConstructor);
