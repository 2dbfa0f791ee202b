/*
 * Records what is known of one transport while it lives and keeps it readable after the transport
 * is gone. Init ties the snapshot to a transport by weak reference, Update then moves it through
 * the statuses and copies values from the transport and its socket wrapper. Getters for texts and
 * byte counts combine those stored copies with live values from a transport that still exists.
 * mStatus doubles as the initialisation marker, which most getters check before answering.
 */
#include "network/core/src/ovSocketTransportSnapshot.h"

#include <prprf.h>
#include <prtime.h>

#include "core/static/ovInstanceHelpers.h"
#include "nsIWeakReferenceUtils.h"
#include "ovIPeerIdentification.h"
#include "ovISocketTransport.h"
#include "ovISocketTransportRegistry.h"
#include "ovISocketWrapper.h"
#include "ovLog.h"

#define OV_LOG_MODULE "sockettransportregistry"

// Reads mStatus, so mLock must be held where this is used. It returns from the enclosing method,
// which therefore has to return nsresult.
#define OV_ENSURE_SNAPSHOT_INITED()                                                               \
  NS_ENSURE_TRUE_LOGGED(mStatus != NS_ERROR_NOT_INITIALIZED,                                       \
                        "!(mStatus == (((nsresult) 0xC1F30000) + 1))", NS_ERROR_NOT_INITIALIZED)

NS_IMPL_ISUPPORTS(ovSocketTransportSnapshot, ovISocketTransportSnapshot)

nsCOMPtr<ovISocketTransport> ovSocketTransportSnapshot::Live() {
  // Takes mLock itself, so callers must have released it. The weak reference is copied under the
  // lock and resolved outside it; the result is a strong reference, or null once the transport is
  // gone or before Init.
  nsCOMPtr<nsIWeakReference> weak;
  {
    ovMutexLock lock(mLock);
    weak = mTransport;
  }
  nsCOMPtr<ovISocketTransport> transport = do_QueryReferent(weak);
  return transport;
}

NS_IMETHODIMP ovSocketTransportSnapshot::Init(ovISocketTransport* aTransport, PRUint32 aID) {
  NS_ENSURE_TRUE(aTransport, NS_ERROR_INVALID_POINTER);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mStatus == NS_ERROR_NOT_INITIALIZED, NS_ERROR_ALREADY_INITIALIZED);
  // Weak, so that statistics do not keep a transport alive.
  mTransport = do_GetWeakReference(aTransport);
  mID = aID;
  mTimeOfCreation = PR_Now();
  // The error code serves as a state here: initialised, but no status reported yet. Update relies
  // on it to tell an accepted transport from one that reported CREATED first.
  mStatus = NS_ERROR_ALREADY_INITIALIZED;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Snapshot inited, ID==%u", unsigned(aID));
  return NS_OK;
}

// Texts are fetched only while still empty: the first value obtained stays, and one that failed is
// tried again at the next refresh. What was stored on connecting thus survives a close that finds
// no wrapper. Byte counts are asked for anew each time. A failure is logged and does not stop the
// status change. The transport and wrapper are called with mLock held, so they must not call back
// into this snapshot from here.
void ovSocketTransportSnapshot::RefreshLocked(ovISocketTransport* aTransport) {
  nsCOMPtr<ovISocketWrapper> wrapper;
  aTransport->GetFileDesc(getter_AddRefs(wrapper));
  if (wrapper) {
    nsresult rv;
    if (mConnectionFashion.IsEmpty() && NS_FAILED(rv = wrapper->GetConnectionFashion(mConnectionFashion)))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unable to retrieve connection fashion for %p, with 0x%08x",
                     static_cast<void*>(aTransport), unsigned(rv));
    if (mRelayHostname.IsEmpty() && NS_FAILED(rv = wrapper->GetRelayHostname(mRelayHostname)))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unable to retrieve relay hostname for %p, with 0x%08x",
                     static_cast<void*>(aTransport), unsigned(rv));
    if (mRemoteHostname.IsEmpty()) {
      PRNetAddr addr;
      rv = wrapper->GetPeerAddr(&addr);
      if (NS_SUCCEEDED(rv)) mRemoteHostname = OV_NetAddrToText(addr, true);
      // Covers both a failed address query and an address that gives no text; in the second case
      // the logged code is a success code.
      if (mRemoteHostname.IsEmpty()) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unable to retrieve remote hostname for %p, with 0x%08x",
                       static_cast<void*>(aTransport), unsigned(rv));
      }
    }
    if (mRemotePeerUserID.IsEmpty()) {
      nsCOMPtr<ovIPeerIdentification> identification;
      rv = wrapper->GetPeerIdentification(getter_AddRefs(identification));
      // Success with a null identification counts as unavailable too.
      if (NS_SUCCEEDED(rv) && identification) {
        identification->GetPeerId(mRemotePeerUserID);
      } else {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unable to retrieve remote peer user ID for %p, with 0x%08x",
                       static_cast<void*>(aTransport), unsigned(rv));
      }
    }
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "No socket, some snapshots not made");
  }
  nsresult rv = aTransport->GetBytesRead(&mBytesRead);
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unable to retrieve amount of bytes read for %p, with 0x%08x",
                   static_cast<void*>(aTransport), unsigned(rv));
  rv = aTransport->GetBytesWritten(&mBytesWritten);
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unable to retrieve amount of bytes written for %p, with 0x%08x",
                   static_cast<void*>(aTransport), unsigned(rv));
}

// Checks the order of statuses before storing one; a rejected status leaves mStatus as it was.
// CREATED is valid only straight after Init, and CONNECTED only after Init or CREATED, so a second
// CONNECTED fails. CLOSED and DESTROYED have no such check, since a transport may end at any
// stage.
nsresult ovSocketTransportSnapshot::Update(ovISocketTransport* aTransport, PRUint32 aStatus) {
  ovMutexLock lock(mLock);
  switch (aStatus) {
    case OV_TRANSPORT_STATUS_CREATED:
      NS_ENSURE_TRUE(mStatus == NS_ERROR_ALREADY_INITIALIZED, NS_ERROR_UNEXPECTED);
      mWasAccepted = PR_FALSE;
      break;
    case OV_TRANSPORT_STATUS_CONNECTED:
      // No CREATED came before, so the connection was accepted. Example: Init, CONNECTED sets
      // mWasAccepted to PR_TRUE; Init, CREATED, CONNECTED leaves it PR_FALSE.
      if (mStatus == NS_ERROR_ALREADY_INITIALIZED)
        mWasAccepted = PR_TRUE;
      else
        NS_ENSURE_TRUE(mStatus == nsresult(OV_TRANSPORT_STATUS_CREATED), NS_ERROR_UNEXPECTED);
      RefreshLocked(aTransport);
      break;
    case OV_TRANSPORT_STATUS_CLOSED:
    case OV_TRANSPORT_STATUS_DESTROYED:
      // The first of the two statuses sets the time. With CLOSED followed by DESTROYED, the time
      // of CLOSED is kept.
      if (mTimeOfClosing == 0) mTimeOfClosing = PR_Now();
      RefreshLocked(aTransport);
      break;
    default:
      return NS_ERROR_UNEXPECTED;
  }
  mStatus = nsresult(aStatus);
  return NS_OK;
}

nsresult ovSocketTransportSnapshot::SetDescription(ovISocketTransport*, const nsACString& aText) {
  ovMutexLock lock(mLock);
  // Before Init the text is dropped, yet the call still succeeds.
  if (mStatus != NS_ERROR_NOT_INITIALIZED) mDescription.Assign(aText);
  return NS_OK;
}

// Gives the time of day in GMT without the date. PRTime counts microseconds, so 3661000000 becomes
// 01:01:01. The eight characters and the terminator fit in the buffer.
void ovSocketTransportSnapshot::FormatTime(PRInt64 aTime, nsACString& aText) {
  PRExplodedTime exploded;
  PR_ExplodeTime(aTime, PR_GMTParameters, &exploded);
  char text[16];
  PR_snprintf(text, sizeof(text), "%02d:%02d:%02d", exploded.tm_hour, exploded.tm_min, exploded.tm_sec);
  aText.Assign(text);
}

NS_IMETHODIMP ovSocketTransportSnapshot::GetTransport(ovISocketTransport** aTransport) {
  NS_ENSURE_TRUE(aTransport, NS_ERROR_INVALID_POINTER);
  {
    // The scope ends before Live is called, because Live takes mLock again. A transport that is
    // gone gives null with NS_OK, which the registry reads as a different owner.
    ovMutexLock lock(mLock);
    OV_ENSURE_SNAPSHOT_INITED();
  }
  *aTransport = Live().forget().take();
  return NS_OK;
}

// Generates getters for values that are copied straight from a member, with no look at the live
// transport. The name is also turned into the logged argument name, so ID logs "aID".
#define OV_SNAPSHOT_GETTER(_name, _type, _member)                  \
  NS_IMETHODIMP ovSocketTransportSnapshot::Get##_name(_type* aOut) { \
    NS_ENSURE_TRUE_LOGGED(aOut, "a" #_name, NS_ERROR_INVALID_POINTER); \
    ovMutexLock lock(mLock);                                       \
    OV_ENSURE_SNAPSHOT_INITED();                                   \
    *aOut = _member;                                               \
    return NS_OK;                                                  \
  }

OV_SNAPSHOT_GETTER(ID, PRUint32, mID)
OV_SNAPSHOT_GETTER(TimeOfCreation, PRInt64, mTimeOfCreation)
OV_SNAPSHOT_GETTER(TimeOfClosing, PRInt64, mTimeOfClosing)
OV_SNAPSHOT_GETTER(WasAccepted, PRBool, mWasAccepted)

NS_IMETHODIMP ovSocketTransportSnapshot::GetStatus(nsresult* aStatus) {
  // Has no initialisation check: before Init it reports NS_ERROR_NOT_INITIALIZED as the status,
  // and between Init and the first Update NS_ERROR_ALREADY_INITIALIZED, while the call itself
  // succeeds.
  NS_ENSURE_TRUE_LOGGED(aStatus, "aStatus", NS_ERROR_INVALID_POINTER);
  ovMutexLock lock(mLock);
  *aStatus = mStatus;
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransportSnapshot::GetDescription(nsACString& aDescription) {
  ovMutexLock lock(mLock);
  OV_ENSURE_SNAPSHOT_INITED();
  aDescription.Assign(mDescription);
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransportSnapshot::GetTimeOfCreationText(nsACString& aText) {
  ovMutexLock lock(mLock);
  OV_ENSURE_SNAPSHOT_INITED();
  FormatTime(mTimeOfCreation, aText);
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransportSnapshot::GetTimeOfClosingText(nsACString& aText) {
  ovMutexLock lock(mLock);
  OV_ENSURE_SNAPSHOT_INITED();
  // A transport that has not closed has time 0, which reads as 00:00:00; GetTimeOfClosing tells
  // the two apart.
  FormatTime(mTimeOfClosing, aText);
  return NS_OK;
}

// The live value while the transport exists and nothing is stored yet.
#define OV_SNAPSHOT_TEXT(_name, _member, _live)                                \
  NS_IMETHODIMP ovSocketTransportSnapshot::Get##_name(nsACString& aText) {      \
    {                                                                          \
      ovMutexLock lock(mLock);                                                 \
      OV_ENSURE_SNAPSHOT_INITED();                                             \
      if (!_member.IsEmpty()) {                                                \
        aText.Assign(_member);                                                 \
        return NS_OK;                                                          \
      }                                                                        \
    }                                                                          \
    aText.Truncate();                                                          \
    nsCOMPtr<ovISocketTransport> transport = Live();                           \
    nsCOMPtr<ovISocketWrapper> wrapper;                                        \
    if (transport) transport->GetFileDesc(getter_AddRefs(wrapper));            \
    if (wrapper) _live;                                                        \
    return NS_OK;                                                              \
  }

// The last argument runs after mLock is released, with wrapper and aText in scope. Its result is
// ignored and not stored, so a failed live query still returns NS_OK. A comma in such a block must
// stand inside parentheses, or the preprocessor splits the argument.
OV_SNAPSHOT_TEXT(ConnectionFashion, mConnectionFashion, wrapper->GetConnectionFashion(aText))
OV_SNAPSHOT_TEXT(RelayHostname, mRelayHostname, wrapper->GetRelayHostname(aText))
OV_SNAPSHOT_TEXT(RemoteHostname, mRemoteHostname, {
  const nsCString text = OV_PeerAddrToText(wrapper, true);
  if (!text.IsEmpty()) aText.Assign(text);
})
OV_SNAPSHOT_TEXT(RemotePeerUserID, mRemotePeerUserID, {
  nsCOMPtr<ovIPeerIdentification> identification;
  if (NS_SUCCEEDED(wrapper->GetPeerIdentification(getter_AddRefs(identification))) && identification)
    identification->GetPeerId(aText);
})

NS_IMETHODIMP ovSocketTransportSnapshot::GetBytesRead(PRUint64* aBytesRead) {
  NS_ENSURE_TRUE_LOGGED(aBytesRead, "aBytesRead", NS_ERROR_INVALID_POINTER);
  {
    ovMutexLock lock(mLock);
    OV_ENSURE_SNAPSHOT_INITED();
    *aBytesRead = mBytesRead;
  }
  // The stored count is already in place as the fallback; a transport that still exists is asked
  // for its current one. Live needs mLock released.
  nsCOMPtr<ovISocketTransport> transport = Live();
  if (transport) transport->GetBytesRead(aBytesRead);
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransportSnapshot::GetBytesWritten(PRUint64* aBytesWrite) {
  NS_ENSURE_TRUE_LOGGED(aBytesWrite, "aBytesWrite", NS_ERROR_INVALID_POINTER);
  {
    ovMutexLock lock(mLock);
    OV_ENSURE_SNAPSHOT_INITED();
    *aBytesWrite = mBytesWritten;
  }
  // For a transport that is gone, the count from the last refresh stands.
  nsCOMPtr<ovISocketTransport> transport = Live();
  if (transport) transport->GetBytesWritten(aBytesWrite);
  return NS_OK;
}
