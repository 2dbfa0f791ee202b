// Resources in order from ids or appended objects
// (ovIResourceListEnumerator.h). One thread at a time.
#ifndef OV_RESOURCE_SRC_OVRESOURCELISTENUMERATOR_H_
#define OV_RESOURCE_SRC_OVRESOURCELISTENUMERATOR_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIResource.h"
#include "ovIResourceListEnumerator.h"

class ovResourceListEnumerator final : public ovIResourceListEnumerator {
 public:
  NS_DECL_ISUPPORTS
  ovResourceListEnumerator() = default;

  NS_IMETHOD HasMoreElements(PRBool* aResult) override;
  NS_IMETHOD GetNext(nsISupports** aResult) override;
  NS_IMETHOD HasPrevious(PRBool* aResult) override;
  NS_IMETHOD GetPrevious(nsISupports** aResult) override;
  NS_IMETHOD SeekTo(ovIResource* aResource) override;
  NS_IMETHOD GetItemCount(PRUint32* aResult) override;
  NS_IMETHOD GetPosition(PRInt32* aResult) override;
  NS_IMETHOD InitWithIds(PRUint32 aCount, const char** aIds) override;
  NS_IMETHOD AppendResources(nsISimpleEnumerator* aResources) override;

 private:
  ~ovResourceListEnumerator() = default;
  // The element at the index (cached or loaded), null when it no longer
  // exists.
  nsresult ElementAt(PRInt32 aIndex, nsCOMPtr<ovIResource>& aResult);
  // The first element from aFrom in aStep's direction into the pending
  // slot and its index.
  nsresult Walk(PRInt32 aFrom, PRInt32 aStep, nsCOMPtr<ovIResource>& aPending, PRInt32& aPendingIndex);
  PRInt32 Count() const;

  std::vector<nsCString> mIds;
  // By index of the ids (null where not loaded yet), or the appended ones.
  std::vector<nsCOMPtr<ovIResource>> mObjects;
  PRInt32 mPosition = -1;
  nsCOMPtr<ovIResource> mNext;
  PRInt32 mNextIndex = -1;
  nsCOMPtr<ovIResource> mPrevious;
  PRInt32 mPreviousIndex = -1;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCELISTENUMERATOR_H_
