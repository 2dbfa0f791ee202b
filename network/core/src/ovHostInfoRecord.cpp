/*
 * Keeps the host information of one peer in fields and serves it through the getters of
 * ovIHostInfoStructure. CopyFrom fills the fields through the same getters of another structure,
 * and Serialize writes a part of them to a bencoded dictionary. GetMutable and GetPersistent go to
 * the owning mutable structure instead. Nothing here takes a lock, so CopyFrom must not run while
 * another thread reads the record.
 */
#include "network/core/src/ovHostInfoRecord.h"

#include <cstring>

#include "nsComponentManagerUtils.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsIStorageStream.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovICertificate.h"
#include "ovIUserNameUtil.h"

#define OV_LOG_MODULE "hostinfo"

namespace {

nsresult ReturnAddress(ovIIPAddress* aAddress, ovIIPAddress** aResult) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = aAddress;
  // An address that is not set gives an error as well as a null result, so callers can test
  // either.
  if (!aAddress) return NS_ERROR_NOT_AVAILABLE;
  NS_ADDREF(aAddress);
  return NS_OK;
}

nsresult WriteAddress(ovIBencodedDictionaryMutable* aDictionary, ovIIPAddress* aAddress, const char* aKey,
                      const char* aAccessibleKey) {
  NS_ENSURE_NO_OBJECT;
  // With no address neither key is written, so a reader can tell an unknown address from one that
  // is not accessible.
  if (!aAddress) return NS_OK;
  nsCString text;
  nsresult rv = aAddress->ToString(text);
  NS_ENSURE_SUCCESS(rv, rv);
  // Both values are fetched before the first key is set, so a failing getter leaves no address
  // without its flag.
  PRBool accessible = PR_FALSE;
  rv = aAddress->GetAccessible(&accessible);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aDictionary->SetString(nsCString(aKey), text);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aDictionary->SetBool(nsCString(aAccessibleKey), accessible ? PR_TRUE : PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovHostInfoRecord, ovIHostInfoStructure)

ovHostInfoRecord::ovHostInfoRecord(ovHostInfoStructureMutable* aOwner, const nsACString& aPeerId)
    : mOwner(aOwner ? static_cast<ovIHostInfoStructureMutable*>(aOwner) : nullptr),
      mOwnerStructure(aOwner),
      mPeerId(aPeerId) {}

ovHostInfoRecord::~ovHostInfoRecord() = default;

// Results are ignored on purpose of the loop-free copy: an address the source lacks simply ends up
// null here, while a plain field keeps its old value if the getter fails without writing it.
void ovHostInfoRecord::CopyFrom(ovIHostInfoStructure* aSource) {
  aSource->GetPeerIdentification(getter_AddRefs(mPeerIdent));
  aSource->GetLocalAddress(getter_AddRefs(mLocalAddress));
  aSource->GetGlobalAddress(getter_AddRefs(mGlobalAddress));
  aSource->GetLocalUDPAddress(getter_AddRefs(mLocalUDPAddress));
  aSource->GetGlobalUDPAddress(getter_AddRefs(mGlobalUDPAddress));
  aSource->GetRandevueServer(mRandevueServer);
  aSource->GetServerHost(&mServerHost);
  // If the source is a record like this one, its getter has already applied the accessibility
  // rule. A set flag beside an inaccessible global address is therefore copied as false.
  aSource->GetHttpsTunneling(&mHttpsTunneling);
  aSource->GetPeerId(mPeerId);
  aSource->GetUnresolved(&mUnresolved);
  aSource->GetAddressHost(&mAddressHost);
  // Only the pointer is copied, not the text, so the name must outlive this record.
  aSource->GetPreferredMechanism(&mPreferredMechanism);
  aSource->GetNATType(&mNATType);
  aSource->GetVersion(mVersion);
  aSource->GetAgentLocale(mAgentLocale);
  aSource->GetIsDR(&mIsDR);
}

NS_IMETHODIMP ovHostInfoRecord::GetPeerId(nsACString& aPeerId) {
  aPeerId.Assign(mPeerId);
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::GetPeerIdentification(ovIPeerIdentification** aIdentification) {
  NS_ENSURE_TRUE(aIdentification, NS_ERROR_INVALID_ARG);
  *aIdentification = mPeerIdent;
  if (mPeerIdent) NS_ADDREF(mPeerIdent.get());
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::GetLocalAddress(ovIIPAddress** aAddress) {
  return ReturnAddress(mLocalAddress, aAddress);
}
NS_IMETHODIMP ovHostInfoRecord::GetLocalUDPAddress(ovIIPAddress** aAddress) {
  return ReturnAddress(mLocalUDPAddress, aAddress);
}
NS_IMETHODIMP ovHostInfoRecord::GetGlobalAddress(ovIIPAddress** aAddress) {
  return ReturnAddress(mGlobalAddress, aAddress);
}
NS_IMETHODIMP ovHostInfoRecord::GetGlobalUDPAddress(ovIIPAddress** aAddress) {
  return ReturnAddress(mGlobalUDPAddress, aAddress);
}

NS_IMETHODIMP ovHostInfoRecord::GetRandevueServer(nsACString& aServer) {
  aServer.Assign(mRandevueServer);
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::GetServerHost(PRBool* aServerHost) {
  NS_ENSURE_TRUE(aServerHost, NS_ERROR_INVALID_ARG);
  *aServerHost = mServerHost;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::GetHttpsTunneling(PRBool* aTunneling) {
  NS_ENSURE_TRUE(aTunneling, NS_ERROR_INVALID_ARG);
  // Tunneling is reported only if the global address is accessible or not known at all. With the
  // flag set and an inaccessible address the answer is PR_FALSE, though mHttpsTunneling itself
  // stays set.
  if (mGlobalAddress) {
    PRBool accessible = PR_FALSE;
    nsresult rv = mGlobalAddress->GetAccessible(&accessible);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!accessible) {
      *aTunneling = PR_FALSE;
      return NS_OK;
    }
  }
  *aTunneling = mHttpsTunneling;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::GetAddressHost(PRBool* aAddressHost) {
  NS_ENSURE_TRUE(aAddressHost, NS_ERROR_INVALID_ARG);
  *aAddressHost = mAddressHost;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::GetUnresolved(PRBool* aUnresolved) {
  NS_ENSURE_TRUE(aUnresolved, NS_ERROR_INVALID_ARG);
  *aUnresolved = mUnresolved;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::GetPreferredMechanism(const char** aName) {
  NS_ENSURE_TRUE(aName, NS_ERROR_INVALID_ARG);
  *aName = mPreferredMechanism;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::IsPreferredMechanism(const char* aName, PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = mPreferredMechanism && aName && std::strcmp(mPreferredMechanism, aName) == 0;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::GetVersion(nsACString& aVersion) {
  aVersion.Assign(mVersion);
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::GetAgentLocale(nsACString& aLocale) {
  aLocale.Assign(mAgentLocale);
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::IsInDomain(const nsACString& aDomain, PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The peer id is parsed anew on each call. One that does not parse is returned as an error, not
  // as "not in the domain".
  rv = names->Parse(mPeerId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = names->IsInDomain(aDomain);
  // NS_ERROR_FAILURE is the utility's "no"; no domain at all is a failure.
  if (rv == NS_ERROR_FAILURE) {
    *aResult = PR_FALSE;
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::GetMutable(ovIHostInfoStructureMutable** aMutable) {
  NS_ENSURE_TRUE(aMutable, NS_ERROR_NULL_POINTER);
  *aMutable = nullptr;
  // The constructor accepts a null owner; such a record fails here with aMutable already null.
  NS_ENSURE_TRUE(mOwnerStructure, NS_ERROR_UNEXPECTED);
  NS_ADDREF(*aMutable = mOwnerStructure);
  return NS_OK;
}

// Stops at the first failure, and keys set before it stay in the dictionary. The peer id, the
// preferred mechanism and the server host, address host and unresolved flags are not written.
NS_IMETHODIMP ovHostInfoRecord::Serialize(ovIBencodedDictionaryMutable* aDictionary) {
  NS_ENSURE_TRUE(aDictionary, NS_ERROR_NULL_POINTER);
  nsresult rv = WriteAddress(aDictionary, mLocalAddress, "LocalAddress", "LocalAccessible");
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteAddress(aDictionary, mGlobalAddress, "GlobalAddress", "GlobalAccessible");
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteAddress(aDictionary, mLocalUDPAddress, "LocalUDPAddress", "LocalUDPAccessible");
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteAddress(aDictionary, mGlobalUDPAddress, "GlobalUDPAddress", "GlobalUDPAccessible");
  NS_ENSURE_SUCCESS(rv, rv);
  // The stored flag is written, not the answer of GetHttpsTunneling, so true can stand beside a
  // GlobalAccessible of false.
  rv = aDictionary->SetBool(nsCString("HttpsTunneling"), mHttpsTunneling ? PR_TRUE : PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  // Written only when true, so a reader must take a missing key as false.
  if (mIsDR) {
    rv = aDictionary->SetBool(nsCString("IsDR"), PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Written even when 0, unlike the strings below, which are left out when empty.
  rv = aDictionary->SetUint16(nsCString("NATType"), mNATType);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!mRandevueServer.IsEmpty()) {
    rv = aDictionary->SetString(nsCString("RandevueServer"), mRandevueServer);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!mVersion.IsEmpty()) {
    rv = aDictionary->SetString(nsCString("Version"), mVersion);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!mAgentLocale.IsEmpty()) {
    rv = aDictionary->SetString(nsCString("AgentLocale"), mAgentLocale);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (mPeerIdent) {
    nsCOMPtr<ovICertificate> certificate;
    // A peer without a certificate is no error and just gets no "Cert" key, but a certificate that
    // cannot be stored fails the whole call.
    if (NS_SUCCEEDED(mPeerIdent->GetCertificate(getter_AddRefs(certificate))) && certificate) {
      nsCOMPtr<nsIStorageStream> storage;
      rv = certificate->ToStorage(getter_AddRefs(storage));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = aDictionary->SetBinary(nsCString("Cert"), storage);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::GetNATType(PRUint16* aType) {
  NS_ENSURE_TRUE(aType, NS_ERROR_INVALID_ARG);
  *aType = mNATType;
  return NS_OK;
}

NS_IMETHODIMP ovHostInfoRecord::GetIsDR(PRBool* aIsDR) {
  NS_ENSURE_TRUE(aIsDR, NS_ERROR_INVALID_ARG);
  *aIsDR = mIsDR;
  return NS_OK;
}

// The flag lives on the mutable structure; a master copy is never handed
// to readers, so it answers false.
NS_IMETHODIMP ovHostInfoRecord::GetPersistent(PRBool* aPersistent) {
  NS_ENSURE_TRUE(aPersistent, NS_ERROR_INVALID_ARG);
  *aPersistent = mOwnerStructure && mOwnerStructure->IsPersistent() ? PR_TRUE : PR_FALSE;
  return NS_OK;
}
