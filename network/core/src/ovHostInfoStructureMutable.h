// The cached, editable host information of one host. Owns the master copy
// and forwards every setter to it. Plain setters take no lock; the
// host information service's editors (ovLockedHostInfoView) hold mLock for
// a whole edit, and the expiry operations take it too, so a thread holding
// an editor must not call them.
#ifndef OV_NETWORK_CORE_SRC_OVHOSTINFOSTRUCTUREMUTABLE_H_
#define OV_NETWORK_CORE_SRC_OVHOSTINFOSTRUCTUREMUTABLE_H_

#include <atomic>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIHostInfoStructure.h"
#include "prinrval.h"

class ovHostInfoRecord;
class ovLockedHostInfoView;

class ovHostInfoStructureMutable final : public ovIHostInfoStructureMutable {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTINFOSTRUCTUREMUTABLE

  // aService is the owning host information service (kept until the end).
  ovHostInfoStructureMutable(nsISupports* aService, const nsACString& aPeerId);

  bool IsPersistent() const { return mPersistent; }
  // A locked editor; with aRestore an edit that sets no network
  // information leaves the unresolved flag as it was.
  nsresult CreateEditor(bool aRestore, ovIHostInfoStructureMutable** aView);
  // A snapshot taken under the lock, for readers that may meet an editor
  // on another thread (a thread holding an editor must not call it).
  nsresult LockedSnapshot(ovIHostInfoStructure** aStructure);
  void GetExpiry(bool* aInvalidated, bool* aExpired);
  void StartExpiry(PRUint32 aIntervalMs);
  void ClearExpiry();

  // The master copy, for the snapshot code and tests of this folder.
  ovHostInfoRecord* MasterCopy() const { return mMasterCopy; }

 private:
  friend class ovLockedHostInfoView;
  ~ovHostInfoStructureMutable();

  nsresult SetAddress(nsCOMPtr<ovIIPAddress>& aField, ovIIPAddress* aAddress);
  nsresult ReadAddress(ovIBencodedDictionary* aDictionary, const char* aKey, const char* aAccessibleKey,
                       nsCOMPtr<ovIIPAddress>& aField);
  nsresult ReadCertificate(ovIBencodedDictionary* aDictionary);

  nsCOMPtr<nsISupports> mService;
  ovMutex mLock;
  nsCOMPtr<ovHostInfoRecord> mMasterCopy;
  bool mPersistent = false;
  // Read without the lock (Deserialize runs under an editor's lock and
  // clears the expiry); StartExpiry's check-and-set takes it.
  std::atomic<PRIntervalTime> mExpiryStart{0};
  std::atomic<PRUint32> mExpiryIntervalMs{0};
};

#endif  // OV_NETWORK_CORE_SRC_OVHOSTINFOSTRUCTUREMUTABLE_H_
