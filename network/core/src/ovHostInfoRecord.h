// The data record of a host information structure: a master copy inside
// its mutable structure, or a snapshot copied from one (then never changed
// again, so readable from any thread).
#ifndef OV_NETWORK_CORE_SRC_OVHOSTINFORECORD_H_
#define OV_NETWORK_CORE_SRC_OVHOSTINFORECORD_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovIPeerIdentification.h"

class ovHostInfoStructureMutable;

class ovHostInfoRecord final : public ovIHostInfoStructure {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTINFOSTRUCTURE

  // aOwner is the structure a snapshot is taken from, null for a master copy.
  ovHostInfoRecord(ovHostInfoStructureMutable* aOwner, const nsACString& aPeerId);

  // Fills this record from aSource through its read interface; failed
  // getters leave their field empty. Addresses are shared, not cloned.
  void CopyFrom(ovIHostInfoStructure* aSource);

 private:
  friend class ovHostInfoStructureMutable;
  friend class ovLockedHostInfoView;
  ~ovHostInfoRecord();

  nsCOMPtr<nsISupports> mOwner;
  ovHostInfoStructureMutable* mOwnerStructure = nullptr;
  nsCString mPeerId;
  nsCOMPtr<ovIPeerIdentification> mPeerIdent;
  nsCOMPtr<ovIIPAddress> mLocalAddress;
  nsCOMPtr<ovIIPAddress> mGlobalAddress;
  nsCOMPtr<ovIIPAddress> mLocalUDPAddress;
  nsCOMPtr<ovIIPAddress> mGlobalUDPAddress;
  nsCString mRandevueServer;
  nsCString mVersion;
  nsCString mAgentLocale;
  const char* mPreferredMechanism = nullptr;
  PRBool mServerHost = PR_FALSE;
  PRBool mAddressHost = PR_FALSE;
  PRBool mUnresolved = PR_FALSE;
  PRBool mHttpsTunneling = PR_FALSE;
  PRBool mIsDR = PR_FALSE;
  PRUint16 mNATType = 0;
};

#endif  // OV_NETWORK_CORE_SRC_OVHOSTINFORECORD_H_
