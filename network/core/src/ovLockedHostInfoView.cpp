/*
 * Makes one edit of a host information structure last as long as a view object. Bind takes the
 * structure's lock and marks its master copy unresolved, the setters pass straight on to the
 * structure, and dropping the last reference unlocks it, putting the old mark back if asked. Until
 * Bind has succeeded nothing is forwarded, and the last Release belongs on the thread that called
 * Bind, which holds the lock.
 */
#include "network/core/src/ovLockedHostInfoView.h"

#include "network/core/src/ovHostInfoRecord.h"
#include "network/core/src/ovHostInfoStructureMutable.h"

#define OV_LOG_MODULE "hostinfo"

NS_INTERFACE_MAP_BEGIN(ovLockedHostInfoView)
  NS_INTERFACE_MAP_ENTRY(ovIHostInfoStructureMutable)
  NS_INTERFACE_MAP_ENTRY(nsISupports)
NS_INTERFACE_MAP_END

NS_IMETHODIMP_(nsrefcnt) ovLockedHostInfoView::AddRef() { return ++mRefCnt; }

NS_IMETHODIMP_(nsrefcnt) ovLockedHostInfoView::Release() {
  // Kept in a local, as mRefCnt is gone once the object has deleted itself.
  nsrefcnt count = --mRefCnt;
  if (count == 0) delete this;
  return count;
}

nsresult ovLockedHostInfoView::Bind(ovHostInfoStructureMutable* aStructure) OV_NO_THREAD_SAFETY_ANALYSIS {
  // The checks come before the lock: a failed first Bind leaves mStructure null, which tells the
  // destructor that there is nothing to unlock. A second Bind is refused, so one view locks once.
  NS_ENSURE_TRUE(!mStructure, NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE(aStructure && aStructure->mMasterCopy, NS_ERROR_NULL_POINTER);
  mStructure = aStructure;
  mStructure->mLock.Lock();
  mSavedUnresolved = mStructure->mMasterCopy->mUnresolved;
  mStructure->mMasterCopy->mUnresolved = PR_TRUE;
  return NS_OK;
}

// The lock taken in Bind is released here, at the end of the edit.
ovLockedHostInfoView::~ovLockedHostInfoView() OV_NO_THREAD_SAFETY_ANALYSIS {
  if (!mStructure) return;
  ovHostInfoRecord* master = mStructure->mMasterCopy;
  // The saved value returns only while the mark is still set, so an edit that cleared it wins.
  // With mRestore, a flag that was false becomes true in Bind and false again here; without it the
  // flag stays true.
  if (mRestore && master && master->mUnresolved) master->mUnresolved = mSavedUnresolved;
  mStructure->mLock.Unlock();
}

// Returns from the method that uses it, so a statement placed after it would not run.
#define OV_FORWARD(_call)                           \
  NS_ENSURE_TRUE(mStructure, NS_ERROR_NOT_INITIALIZED); \
  return mStructure->_call;

NS_IMETHODIMP ovLockedHostInfoView::Deserialize(ovIBencodedDictionary* a) { OV_FORWARD(Deserialize(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetPeerIdentification(ovIPeerIdentification* a) {
  OV_FORWARD(SetPeerIdentification(a))
}
NS_IMETHODIMP ovLockedHostInfoView::SetLocalAddress(ovIIPAddress* a) { OV_FORWARD(SetLocalAddress(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetGlobalAddress(ovIIPAddress* a) { OV_FORWARD(SetGlobalAddress(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetLocalUDPAddress(ovIIPAddress* a) { OV_FORWARD(SetLocalUDPAddress(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetGlobalUDPAddress(ovIIPAddress* a) { OV_FORWARD(SetGlobalUDPAddress(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetRandevueServer(const nsACString& a) { OV_FORWARD(SetRandevueServer(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetServerHost(PRBool a) { OV_FORWARD(SetServerHost(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetAddressHost(PRBool a) { OV_FORWARD(SetAddressHost(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetHttpsTunneling(PRBool a) { OV_FORWARD(SetHttpsTunneling(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetPreferredMechanism(const char* a) { OV_FORWARD(SetPreferredMechanism(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetUnresolved(PRBool a) { OV_FORWARD(SetUnresolved(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetPersistent(PRBool a) { OV_FORWARD(SetPersistent(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetNATType(PRUint16 a) { OV_FORWARD(SetNATType(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetVersion(const nsACString& a) { OV_FORWARD(SetVersion(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetAgentLocale(const nsACString& a) { OV_FORWARD(SetAgentLocale(a)) }
NS_IMETHODIMP ovLockedHostInfoView::SetIsDR(PRBool a) { OV_FORWARD(SetIsDR(a)) }
NS_IMETHODIMP ovLockedHostInfoView::GetHostInfoStructure(ovIHostInfoStructure** a) {
  OV_FORWARD(GetHostInfoStructure(a))
}
NS_IMETHODIMP ovLockedHostInfoView::SetHostInfoStructure(ovIHostInfoStructure* a) {
  OV_FORWARD(SetHostInfoStructure(a))
}
