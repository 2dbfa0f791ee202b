// An editor of one mutable host information structure that holds the
// structure's lock for its whole life. Used by one thread only (its count
// is not atomic).
#ifndef OV_NETWORK_CORE_SRC_OVLOCKEDHOSTINFOVIEW_H_
#define OV_NETWORK_CORE_SRC_OVLOCKEDHOSTINFOVIEW_H_

#include "nsCOMPtr.h"
#include "ovIHostInfoStructure.h"

class ovHostInfoStructureMutable;

class ovLockedHostInfoView final : public ovIHostInfoStructureMutable {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override;
  NS_IMETHOD_(nsrefcnt) Release() override;
  const void* NS_EnsureObject() const { return this; }
  OV_DECL_OVIHOSTINFOSTRUCTUREMUTABLE

  explicit ovLockedHostInfoView(bool aRestore) : mRestore(aRestore) {}
  // Binds the view and takes the structure's lock.
  nsresult Bind(ovHostInfoStructureMutable* aStructure);

 private:
  ~ovLockedHostInfoView();

  nsrefcnt mRefCnt = 0;
  nsCOMPtr<ovHostInfoStructureMutable> mStructure;
  bool mRestore;
  PRBool mSavedUnresolved = PR_FALSE;
};

#endif  // OV_NETWORK_CORE_SRC_OVLOCKEDHOSTINFOVIEW_H_
