/*
 * Keeps child documents in groups, one for each qualified-name key, and answers additions, lookups
 * and removals on those groups. A call that needs a key works it out before taking mLock, then
 * searches the groups under the lock. Documents are asked for their names, and enumerators are
 * built, while the lock is not held. An enumerator runs over a copy of the references, so later
 * changes to the list don't show in one already handed out.
 */
#include "xml/base/src/ovXmlChildList.h"

#include <algorithm>

#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsIMutableArray.h"
#include "nsISimpleEnumerator.h"
#include "ovIArrayThreadsafe.h"
#include "xml/base/src/ovQualifiedName.h"

#define OV_LOG_MODULE "xmldocument"

NS_IMPL_ISUPPORTS(ovXmlChildList, ovIXmlChildList, ovXmlChildList)

namespace {

nsresult EnumeratorOver(const std::vector<nsCOMPtr<ovIXmlDocument>>& aDocuments, nsISimpleEnumerator** aResult) {
  nsresult rv;
  nsCOMPtr<nsIMutableArray> array = do_CreateInstance(OV_ARRAYTHREADSAFE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  for (const auto& document : aDocuments) {
    // PR_FALSE asks for a strong reference, so the array keeps its documents alive even if the
    // list drops them meanwhile.
    rv = array->AppendElement(document, PR_FALSE);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_NewArrayEnumerator(aResult, array);
}

}  // namespace

// The names are read from the document on every call, so Contains and Remove look only in the
// group for the name it has at that moment.
nsresult ovXmlChildList::KeyOf(ovIXmlDocument* aDocument, nsCString& aKey) {
  nsCString ns, name;
  nsresult rv = aDocument->GetNamespace(ns);
  if (NS_FAILED(rv)) return rv;
  rv = aDocument->GetName(name);
  if (NS_FAILED(rv)) return rv;
  ovQualifiedName::MakeKey(ns, name, aKey);
  return NS_OK;
}

// The pointer leads into mGroups: it holds only while the lock is kept and no group is added or
// erased.
ovXmlChildList::Group* ovXmlChildList::Find(const nsCString& aKey) {
  for (Group& group : mGroups)
    if (group.key == aKey) return &group;
  return nullptr;
}

std::vector<nsCOMPtr<ovIXmlDocument>> ovXmlChildList::Documents() {
  std::vector<nsCOMPtr<ovIXmlDocument>> all;
  ovMutexLock lock(mLock);
  // Order is by group, then by arrival within it: documents 1, 2 and 3 added under keys A, B and A
  // come out as 1, 3, 2.
  for (const Group& group : mGroups) all.insert(all.end(), group.documents.begin(), group.documents.end());
  return all;
}

NS_IMETHODIMP ovXmlChildList::Enumerate(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  return EnumeratorOver(Documents(), aResult);
}

NS_IMETHODIMP ovXmlChildList::Add(ovIXmlDocument* aDocument) {
  NS_ENSURE_TRUE(aDocument, NS_ERROR_NULL_POINTER);
  nsCString key;
  nsresult rv = KeyOf(aDocument, key);
  if (NS_FAILED(rv)) return rv;
  return AddWithKey(aDocument, key);
}

nsresult ovXmlChildList::AddNamed(ovIXmlDocument* aDocument, const nsACString& aNamespace, const nsACString& aName) {
  NS_ENSURE_TRUE(aDocument, NS_ERROR_NULL_POINTER);
  nsCString key;
  ovQualifiedName::MakeKey(aNamespace, aName, key);
  return AddWithKey(aDocument, key);
}

nsresult ovXmlChildList::AddWithKey(ovIXmlDocument* aDocument, const nsCString& aKey) {
  const nsCString& key = aKey;
  ovMutexLock lock(mLock);
  Group* group = Find(key);
  if (!group) {
    mGroups.push_back(Group{key, {}});
    // Taken after push_back, which may move all the groups to new storage.
    group = &mGroups.back();
  }
  // Duplicates are kept: a document added twice is listed twice, and each Remove takes out one
  // occurrence.
  group->documents.emplace_back(aDocument);
  return NS_OK;
}

NS_IMETHODIMP ovXmlChildList::AddAll(nsISimpleEnumerator* aDocuments) {
  NS_ENSURE_ARG(aDocuments);
  for (;;) {
    PRBool more = PR_FALSE;
    nsresult rv = aDocuments->HasMoreElements(&more);
    if (NS_FAILED(rv)) return rv;
    if (!more) return NS_OK;
    nsCOMPtr<nsISupports> next;
    rv = aDocuments->GetNext(getter_AddRefs(next));
    if (NS_FAILED(rv)) return rv;
    // A null element fails here as well as one of another type. Documents added before the failure
    // stay in the list.
    nsCOMPtr<ovIXmlDocument> document = do_QueryInterface(next, &rv);
    if (NS_FAILED(rv)) return rv;
    rv = Add(document);
    if (NS_FAILED(rv)) return rv;
  }
}

NS_IMETHODIMP ovXmlChildList::Contains(ovIXmlDocument* aDocument, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  NS_ENSURE_ARG(aDocument);
  nsCString key;
  nsresult rv = KeyOf(aDocument, key);
  if (NS_FAILED(rv)) return rv;
  ovMutexLock lock(mLock);
  Group* group = Find(key);
  if (group && std::find(group->documents.begin(), group->documents.end(), aDocument) != group->documents.end())
    *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovXmlChildList::GetFirst(const nsACString& aNamespace, const nsACString& aName,
                                       ovIXmlDocument** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovQualifiedName name(aNamespace, aName);
  ovMutexLock lock(mLock);
  Group* group = Find(name.Key());
  // Remove can leave a group with no documents, so finding the group is not enough.
  if (!group || group->documents.empty()) return NS_ERROR_NOT_AVAILABLE;
  *aResult = nsCOMPtr<ovIXmlDocument>(group->documents.front()).forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovXmlChildList::GetAll(const nsACString& aNamespace, const nsACString& aName,
                                     nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovQualifiedName name(aNamespace, aName);
  std::vector<nsCOMPtr<ovIXmlDocument>> documents;
  {
    ovMutexLock lock(mLock);
    // An unknown name leaves the copy empty, and the caller gets an enumerator without elements
    // instead of an error.
    if (Group* group = Find(name.Key())) documents = group->documents;
  }
  return EnumeratorOver(documents, aResult);
}

NS_IMETHODIMP ovXmlChildList::Remove(ovIXmlDocument* aDocument) {
  NS_ENSURE_ARG(aDocument);
  nsCString key;
  nsresult rv = KeyOf(aDocument, key);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIXmlDocument> removed;  // released after the lock
  ovMutexLock lock(mLock);
  Group* group = Find(key);
  if (!group) return NS_ERROR_NOT_AVAILABLE;
  auto found = std::find(group->documents.begin(), group->documents.end(), aDocument);
  if (found == group->documents.end()) return NS_ERROR_NOT_AVAILABLE;
  removed = *found;
  // The group stays even when this empties it, so the key keeps its place in the order if a
  // document with it is added again. RemoveAll erases the group, and the key then starts anew at
  // the end.
  group->documents.erase(found);
  return NS_OK;
}

NS_IMETHODIMP ovXmlChildList::RemoveAll(const nsACString& aNamespace, const nsACString& aName) {
  ovQualifiedName name(aNamespace, aName);
  // Declared before the lock and so destroyed after it: releasing a last reference can run a
  // document's destructor, which should not happen while mLock is held.
  std::vector<Group> removed;
  ovMutexLock lock(mLock);
  auto found = std::find_if(mGroups.begin(), mGroups.end(), [&](const Group& g) { return g.key == name.Key(); });
  if (found != mGroups.end()) {
    removed.push_back(std::move(*found));
    mGroups.erase(found);
  }
  return NS_OK;
}

NS_IMETHODIMP ovXmlChildList::Clear() {
  std::vector<Group> removed;
  ovMutexLock lock(mLock);
  removed.swap(mGroups);
  return NS_OK;
}
