/*
 * Keeps the one editable record of a peer, together with its expiry mark. The setters,
 * GetHostInfoStructure and Deserialize work on mMasterCopy without locking, so callers must hold
 * mLock around them, usually through the view from CreateEditor; LockedSnapshot takes the lock
 * itself. Readers are given separate records filled from the master. Deserialize loads a hub's
 * dictionary into the master field by field and ends any expiry that is running.
 */
#include "network/core/src/ovHostInfoStructureMutable.h"

#include <new>

#include "core/src/ovIntervalClock.h"
#include "core/static/ovInstanceHelpers.h"
#include "network/core/src/ovHostInfoRecord.h"
#include "network/core/src/ovLockedHostInfoView.h"
#include "network/core/src/ovPeerIdentification.h"
#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIBencodedDictionary.h"
#include "ovICertificate.h"
#include "ovINetworkContext.h"
#include "ovITrustDomainManager.h"
#include "ovLog.h"

#define OV_LOG_MODULE "hostinfo"

// The constructor cannot report a failed allocation, so a null mMasterCopy shows up here instead.
// The macro returns from the calling method, which must therefore return nsresult.
#define OV_ENSURE_MASTER() NS_ENSURE_TRUE(mMasterCopy, NS_ERROR_NOT_INITIALIZED)

NS_IMPL_ISUPPORTS(ovHostInfoStructureMutable, ovIHostInfoStructureMutable)

ovHostInfoStructureMutable::ovHostInfoStructureMutable(nsISupports* aService, const nsACString& aPeerId)
    : mService(aService), mMasterCopy(new (std::nothrow) ovHostInfoRecord(nullptr, aPeerId)) {}

ovHostInfoStructureMutable::~ovHostInfoStructureMutable() = default;

// Stores a clone, so later changes to the caller's object do not reach the record. Null empties
// the field. If Clone fails, both the field and mUnresolved stay as they were.
nsresult ovHostInfoStructureMutable::SetAddress(nsCOMPtr<ovIIPAddress>& aField, ovIIPAddress* aAddress) {
  OV_ENSURE_MASTER();
  nsCOMPtr<ovIIPAddress> copy;
  if (aAddress) {
    nsresult rv = aAddress->Clone(getter_AddRefs(copy));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  aField = copy;
  mMasterCopy->mUnresolved = PR_FALSE;
  return NS_OK;
}

// Leaves mUnresolved as it stands, as do SetServerHost and SetPreferredMechanism, while the
// setters for addresses, server name, tunneling, NAT type, version and locale clear it.
NS_IMETHODIMP ovHostInfoStructureMutable::SetPeerIdentification(ovIPeerIdentification* aIdentification) {
  OV_ENSURE_MASTER();
  mMasterCopy->mPeerIdent = aIdentification;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoStructureMutable::SetLocalAddress(ovIIPAddress* aAddress) {
  // Needed although SetAddress checks too: the argument below already dereferences mMasterCopy.
  // The same holds for the next three setters.
  OV_ENSURE_MASTER();
  return SetAddress(mMasterCopy->mLocalAddress, aAddress);
}
NS_IMETHODIMP ovHostInfoStructureMutable::SetGlobalAddress(ovIIPAddress* aAddress) {
  OV_ENSURE_MASTER();
  return SetAddress(mMasterCopy->mGlobalAddress, aAddress);
}
NS_IMETHODIMP ovHostInfoStructureMutable::SetLocalUDPAddress(ovIIPAddress* aAddress) {
  OV_ENSURE_MASTER();
  return SetAddress(mMasterCopy->mLocalUDPAddress, aAddress);
}
NS_IMETHODIMP ovHostInfoStructureMutable::SetGlobalUDPAddress(ovIIPAddress* aAddress) {
  OV_ENSURE_MASTER();
  return SetAddress(mMasterCopy->mGlobalUDPAddress, aAddress);
}

NS_IMETHODIMP ovHostInfoStructureMutable::SetRandevueServer(const nsACString& aServer) {
  OV_ENSURE_MASTER();
  mMasterCopy->mRandevueServer.Assign(aServer);
  mMasterCopy->mUnresolved = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoStructureMutable::SetServerHost(PRBool aServerHost) {
  OV_ENSURE_MASTER();
  mMasterCopy->mServerHost = aServerHost;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoStructureMutable::SetAddressHost(PRBool aAddressHost) {
  OV_ENSURE_MASTER();
  mMasterCopy->mAddressHost = aAddressHost;
  mMasterCopy->mUnresolved = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoStructureMutable::SetHttpsTunneling(PRBool aTunneling) {
  OV_ENSURE_MASTER();
  mMasterCopy->mHttpsTunneling = aTunneling;
  mMasterCopy->mUnresolved = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoStructureMutable::SetPreferredMechanism(const char* aName) {
  OV_ENSURE_MASTER();
  mMasterCopy->mPreferredMechanism = aName;
  return NS_OK;
}

// Many other setters clear this flag, so a caller that wants it set must call this after them.
NS_IMETHODIMP ovHostInfoStructureMutable::SetUnresolved(PRBool aUnresolved) {
  OV_ENSURE_MASTER();
  mMasterCopy->mUnresolved = aUnresolved;
  return NS_OK;
}

// Kept on the structure and not in the record, so it needs no master copy and survives
// SetHostInfoStructure.
NS_IMETHODIMP ovHostInfoStructureMutable::SetPersistent(PRBool aPersistent) {
  mPersistent = aPersistent;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoStructureMutable::SetNATType(PRUint16 aType) {
  OV_ENSURE_MASTER();
  mMasterCopy->mNATType = aType;
  mMasterCopy->mUnresolved = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoStructureMutable::SetVersion(const nsACString& aVersion) {
  OV_ENSURE_MASTER();
  mMasterCopy->mVersion.Assign(aVersion);
  mMasterCopy->mUnresolved = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoStructureMutable::SetAgentLocale(const nsACString& aLocale) {
  OV_ENSURE_MASTER();
  mMasterCopy->mAgentLocale.Assign(aLocale);
  mMasterCopy->mUnresolved = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoStructureMutable::SetIsDR(PRBool aIsDR) {
  OV_ENSURE_MASTER();
  mMasterCopy->mIsDR = aIsDR;
  mMasterCopy->mUnresolved = PR_FALSE;
  return NS_OK;
}

// Hands out a new record, which the caller owns, so replacing or editing the master's fields later
// does not change it. Takes no lock; code that does not hold one uses LockedSnapshot.
NS_IMETHODIMP ovHostInfoStructureMutable::GetHostInfoStructure(ovIHostInfoStructure** aStructure) {
  OV_ENSURE_MASTER();
  NS_ENSURE_TRUE(aStructure, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovHostInfoRecord> snapshot = new (std::nothrow) ovHostInfoRecord(this, mMasterCopy->mPeerId);
  NS_ENSURE_TRUE(snapshot, NS_ERROR_OUT_OF_MEMORY);
  snapshot->CopyFrom(mMasterCopy);
  *aStructure = snapshot.forget().take();
  return NS_OK;
}

// Not for code that holds an editor, since the editor already has mLock.
nsresult ovHostInfoStructureMutable::LockedSnapshot(ovIHostInfoStructure** aStructure) {
  ovMutexLock lock(mLock);
  return GetHostInfoStructure(aStructure);
}

NS_IMETHODIMP ovHostInfoStructureMutable::SetHostInfoStructure(ovIHostInfoStructure* aStructure) {
  OV_ENSURE_MASTER();
  NS_ENSURE_TRUE(aStructure, NS_ERROR_INVALID_ARG);
  // The new record is created under this structure's own peer id and filled before it replaces the
  // master, so running out of memory leaves the old record in use.
  nsCOMPtr<ovHostInfoRecord> copy = new (std::nothrow) ovHostInfoRecord(nullptr, mMasterCopy->mPeerId);
  NS_ENSURE_TRUE(copy, NS_ERROR_OUT_OF_MEMORY);
  copy->CopyFrom(aStructure);
  mMasterCopy = copy;
  return NS_OK;
}

nsresult ovHostInfoStructureMutable::ReadAddress(ovIBencodedDictionary* aDictionary, const char* aKey,
                                                 const char* aAccessibleKey, nsCOMPtr<ovIIPAddress>& aField) {
  // Cleared first, so an address from an earlier load never outlives a dictionary that lacks it or
  // has an unreadable one.
  aField = nullptr;
  nsCString text;
  // This code means that the key is missing, and Deserialize logs on it alone; text that does not
  // parse returns the parser's error and leaves the field null.
  if (NS_FAILED(aDictionary->GetString(nsCString(aKey), text))) return NS_ERROR_NOT_AVAILABLE;
  PRInt32 accessible = 0;
  // A missing flag counts as not accessible; any nonzero value counts as accessible.
  if (NS_FAILED(aDictionary->GetInt32(nsCString(aAccessibleKey), &accessible))) accessible = 0;
  nsCOMPtr<ovIIPAddress> address;
  nsresult rv = OV_CreateIPAddressFromString(text, accessible ? PR_TRUE : PR_FALSE, getter_AddRefs(address));
  NS_ENSURE_SUCCESS(rv, rv);
  aField = address;
  return NS_OK;
}

// A certificate out of a peer's dictionary replaces the identification only
// when it names this peer and the authority of this peer's own domain
// issued it (the hubs' authority names no user): anyone can put any
// certificate into the dictionary.
nsresult ovHostInfoStructureMutable::ReadCertificate(ovIBencodedDictionary* aDictionary) {
  nsCOMPtr<nsIStorageStream> storage;
  // A missing, unreadable or refused certificate gives NS_OK: the present identification stays and
  // the rest of the dictionary still loads. Errors are left for a component that cannot be
  // created, a common name that cannot be read, or lack of memory, and they end Deserialize.
  if (NS_FAILED(aDictionary->GetBinary(nsCString("Cert"), getter_AddRefs(storage))) || !storage) return NS_OK;
  nsresult rv;
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (NS_FAILED(certificate->InitFromStorage(storage))) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Unreadable certificate in network info of peer %s",
                   mMasterCopy->mPeerId.get());
    return NS_OK;
  }
  nsCString commonName;
  rv = certificate->GetCommonName(commonName);
  NS_ENSURE_SUCCESS(rv, rv);
  // The whole name must match, including case: a certificate for "a" in the dictionary of peer "b"
  // is refused here, before its issuer is looked at.
  if (!commonName.Equals(mMasterCopy->mPeerId)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Refused certificate of %s in network info of peer %s",
                   commonName.get(), mMasterCopy->mPeerId.get());
    return NS_OK;
  }
  PRBool trusted = PR_FALSE;
  nsCOMPtr<nsIInterfaceRequestor> registry = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
  nsCOMPtr<ovITrustDomainManager> trust;
  if (registry) registry->GetInterface(NS_GET_IID(ovITrustDomainManager), getter_AddRefs(trust));
  // Refuses unless the check ran and said yes: no registry, no trust manager and a failing call
  // all end like an untrusted certificate.
  if (!trust || NS_FAILED(trust->IsTrustedAs(certificate, mMasterCopy->mPeerId, &trusted)) || !trusted) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Refused untrusted certificate in network info of peer %s",
                   mMasterCopy->mPeerId.get());
    return NS_OK;
  }
  nsCOMPtr<ovIPeerIdentification> identification = new (std::nothrow) ovPeerIdentification(commonName, certificate);
  NS_ENSURE_TRUE_LOGGED(identification, "mMasterCopy->mPeerIdent", NS_ERROR_OUT_OF_MEMORY);
  mMasterCopy->mPeerIdent = identification;
  return NS_OK;
}

// Writes straight into the master with no way back. If ReadCertificate fails, addresses, flags and
// server are already new while version, locale, mUnresolved and the expiry are still old, so the
// caller should discard the structure, as the resolver client does. Keys that are missing reset
// their fields instead of keeping earlier values.
NS_IMETHODIMP ovHostInfoStructureMutable::Deserialize(ovIBencodedDictionary* aDictionary) {
  OV_ENSURE_MASTER();
  NS_ENSURE_TRUE_LOGGED(aDictionary, "storage", NS_ERROR_NULL_POINTER);
  // The plain pointer stays valid because nothing called from here replaces mMasterCopy;
  // ReadCertificate changes only its mPeerIdent.
  ovHostInfoRecord* m = mMasterCopy;
  const char* peer = m->mPeerId.get();
  // Address failures never stop the load. A missing TCP address is logged as an error, a missing
  // UDP address only as a warning.
  if (ReadAddress(aDictionary, "LocalAddress", "LocalAccessible", m->mLocalAddress) == NS_ERROR_NOT_AVAILABLE)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Missing local tcp address in network info serialization of peer %s", peer);
  if (ReadAddress(aDictionary, "GlobalAddress", "GlobalAccessible", m->mGlobalAddress) == NS_ERROR_NOT_AVAILABLE)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Missing global tcp address in network info serialization of peer %s",
                 peer);
  if (ReadAddress(aDictionary, "LocalUDPAddress", "LocalUDPAccessible", m->mLocalUDPAddress) ==
      NS_ERROR_NOT_AVAILABLE)
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Missing local udp address in network info serialization of peer %s",
                   peer);
  if (ReadAddress(aDictionary, "GlobalUDPAddress", "GlobalUDPAccessible", m->mGlobalUDPAddress) ==
      NS_ERROR_NOT_AVAILABLE)
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH,
                   "Missing global udp address in network info serialization of peer %s", peer);
  PRBool flag = PR_FALSE;
  m->mHttpsTunneling = NS_SUCCEEDED(aDictionary->GetBool(nsCString("HttpsTunneling"), &flag)) && flag;
  // Reset so that the value read for HttpsTunneling cannot carry over into this one.
  flag = PR_FALSE;
  m->mIsDR = NS_SUCCEEDED(aDictionary->GetBool(nsCString("IsDR"), &flag)) && flag;
  PRUint16 nat = 0;
  m->mNATType = NS_SUCCEEDED(aDictionary->GetUint16(nsCString("NATType"), &nat)) ? nat : 0;
  if (NS_FAILED(aDictionary->GetString(nsCString("RandevueServer"), m->mRandevueServer)))
    m->mRandevueServer.Truncate();
  nsresult rv = ReadCertificate(aDictionary);
  NS_ENSURE_SUCCESS(rv, rv);
  if (NS_FAILED(aDictionary->GetString(nsCString("Version"), m->mVersion))) m->mVersion.Truncate();
  if (NS_FAILED(aDictionary->GetString(nsCString("AgentLocale"), m->mAgentLocale))) m->mAgentLocale.Truncate();
  // Only addresses count here: one global UDP address is enough for false, while a dictionary with
  // just a RandevueServer gives true.
  m->mUnresolved = !m->mLocalAddress && !m->mGlobalAddress && !m->mLocalUDPAddress && !m->mGlobalUDPAddress;
  // Not ClearExpiry(): an editor may hold the lock around this call.
  mExpiryIntervalMs.store(0);
  return NS_OK;
}

// The caller owns the view, and the structure stays locked while the view holds it. Release it
// before calling into the service, which takes structure locks under its own. When Bind fails,
// aView is not written.
nsresult ovHostInfoStructureMutable::CreateEditor(bool aRestore, ovIHostInfoStructureMutable** aView) {
  NS_ENSURE_TRUE(aView, NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovLockedHostInfoView> view = new (std::nothrow) ovLockedHostInfoView(aRestore);
  NS_ENSURE_TRUE(view, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = view->Bind(this);
  NS_ENSURE_SUCCESS(rv, rv);
  *aView = view.forget().take();
  return NS_OK;
}

void ovHostInfoStructureMutable::GetExpiry(bool* aInvalidated, bool* aExpired) {
  ovMutexLock lock(mLock);
  // Read once, so both results come from the same value; 0 means no expiry is running. With 1000
  // ms, 400 ms after the start gives invalidated but not expired, and expiry needs more than the
  // full interval. The unsigned difference stays right when the clock wraps: a start of 0xFFFFFFF0
  // and a present time of 0x10 give 32 ticks.
  PRUint32 interval = mExpiryIntervalMs.load();
  *aInvalidated = interval != 0;
  *aExpired = *aInvalidated &&
              PRIntervalTime(ovIntervalClock::Now() - mExpiryStart.load()) > ovIntervalClock::FromMilliseconds(interval);
}

void ovHostInfoStructureMutable::StartExpiry(PRUint32 aIntervalMs) {
  ovMutexLock lock(mLock);
  // A running expiry is not restarted, so repeated calls cannot put it off: 1000 ms followed 400
  // ms later by a call with 5000 still ends after the first 1000. An interval of 0 leaves the
  // structure unmarked.
  if (mExpiryIntervalMs.load() != 0) return;
  // The start goes in before the interval, because a nonzero interval is what makes the start
  // count.
  mExpiryStart.store(ovIntervalClock::Now());
  mExpiryIntervalMs.store(aIntervalMs);
}

// Takes mLock, so it must not be called while holding an editor. The old start may stay: it means
// nothing while the interval is 0, and StartExpiry writes a new one.
void ovHostInfoStructureMutable::ClearExpiry() {
  ovMutexLock lock(mLock);
  mExpiryIntervalMs.store(0);
}
