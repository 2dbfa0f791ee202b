/*
 * Counts files by a depth-first walk in which Visit judges one item and VisitEntries goes through
 * a folder's contents, calling Visit for each. Both work on one Count, whose results are written
 * straight into the caller's variables, so a walk that fails midway leaves a partial count there.
 */
#include "core/src/ovFileCounter.h"

#include <sys/stat.h>

#include <algorithm>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "nsIFile.h"
#include "nsISimpleEnumerator.h"

NS_IMPL_ISUPPORTS(ovFileCounter, ovIFileCounter)

// Platform failures are returned as they are, unlogged: the importer that
// asks decides what a failed count means.
NS_IMETHODIMP ovFileCounter::CountFiles(nsIFile* aStart, PRUint32 aLimit, PRBool aRecursive,
                                        PRBool* aHasSubdirectory, PRUint32* aCount) {
  if (!aStart || !aHasSubdirectory || !aCount) return NS_ERROR_NULL_POINTER;
  *aHasSubdirectory = PR_FALSE;
  *aCount = 0;
  Count count{aLimit, aRecursive != PR_FALSE, aHasSubdirectory, aCount, false, {}};
  return Visit(aStart, true, count);
}

nsresult ovFileCounter::Visit(nsIFile* aItem, bool aTopLevel, Count& aCount) {
  PRBool isDirectory = PR_FALSE;
  nsresult rv = aItem->IsDirectory(&isDirectory);
  // An entry that cannot be examined (a dangling link) holds no file.
  if (NS_FAILED(rv)) return aTopLevel ? rv : NS_OK;
  if (!isDirectory) {
    ++*aCount.count;
    return NS_OK;
  }
  // Without recursion a subfolder is only noted; the starting folder itself is still opened.
  if (!aTopLevel && !aCount.recursive) {
    *aCount.hasSubdirectory = PR_TRUE;
    return NS_OK;
  }
  nsCString path;
  struct stat info;
  // A folder that cannot be identified adds nothing and is no error, even at the top.
  if (NS_FAILED(aItem->GetNativePath(path)) || stat(path.get(), &info) != 0) return NS_OK;
  // stat follows links, so a link to a folder carries the identity of its target and a loop is
  // recognised. Only the current path is remembered: a folder reached by two separate routes is
  // counted twice.
  const std::pair<dev_t, ino_t> self(info.st_dev, info.st_ino);
  if (std::find(aCount.path.begin(), aCount.path.end(), self) != aCount.path.end()) return NS_OK;
  aCount.path.push_back(self);
  rv = VisitEntries(aItem, aCount);
  aCount.path.pop_back();
  return rv;
}

nsresult ovFileCounter::VisitEntries(nsIFile* aItem, Count& aCount) {
  nsresult rv;
  nsCOMPtr<nsISimpleEnumerator> entries;
  if (NS_FAILED(aItem->GetDirectoryEntries(getter_AddRefs(entries))) || !entries) return NS_OK;
  for (;;) {
    PRBool more = PR_FALSE;
    rv = entries->HasMoreElements(&more);
    if (NS_FAILED(rv)) return rv;
    if (!more) return NS_OK;
    nsCOMPtr<nsISupports> element;
    rv = entries->GetNext(getter_AddRefs(element));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIFile> entry = do_QueryInterface(element, &rv);
    if (NS_FAILED(rv)) return rv;
    rv = Visit(entry, false, aCount);
    if (NS_FAILED(rv)) return rv;
    // The limit is passed by one before stopping: with a limit of 10 the walk ends at 11, which
    // tells "more than 10" from "exactly 10". The stop flag then ends the loops of the outer
    // folders too.
    if (aCount.stop || *aCount.count > aCount.limit || (!aCount.recursive && *aCount.hasSubdirectory)) {
      aCount.stop = true;
      return NS_OK;
    }
  }
}
