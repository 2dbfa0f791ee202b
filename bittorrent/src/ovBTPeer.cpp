/*
 * Records what is known of one peer and starts connections to it through the connector. Init or
 * InitAnonymous must come first and works once; Identify later gives an anonymous peer its id.
 * Connect itself changes no field: OnConnected, OnDisconnected and OnConnectFailed record the
 * outcome in mConnected and mLastFailure. Nothing here locks, so the callers must keep to one
 * thread.
 */
#include "bittorrent/src/ovBTPeer.h"

#include <cstring>

#include "bittorrent/src/ovBTClock.h"
#include "nsDebug.h"
#include "ovBTErrors.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {
const char kInternetSuffix[] = "@internet";
// Less the closing NUL, which leaves 9 characters.
const PRUint32 kInternetSuffixLength = sizeof(kInternetSuffix) - 1;
}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS1(ovBTPeer, ovIBTPeer)

bool ovBTPeer::IsInternetAddress(const nsACString& aContactID) {
  const nsCString id(aContactID);
  // Must come before the comparison, or its start would lie ahead of the text. For "ab@internet"
  // (11 characters) the comparison starts at 2; "@internet" alone also matches, and case matters.
  if (id.Length() < kInternetSuffixLength) return false;
  return std::memcmp(id.get() + id.Length() - kInternetSuffixLength, kInternetSuffix, kInternetSuffixLength) == 0;
}

NS_IMETHODIMP ovBTPeer::GetPeerID(nsACString& aPeerID) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  // An anonymous peer has no id to give until Identify supplies one.
  NS_ENSURE_TRUE_LOGGED(!mAnonymous, "(!mAnonymous)", NS_ERROR_UNEXPECTED);
  aPeerID = mPeerID;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::GetContactID(nsACString& aContactID) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  if (!mHasContactID) return OV_ERROR_BT_NO_CONTACT_ID;
  aContactID = mContactID;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::SetContactID(const nsACString& aContactID) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  mContactID = aContactID;
  // Kept apart from the text, so an empty contact id still counts as set.
  mHasContactID = true;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::GetIsConnected(PRBool* aIsConnected) {
  NS_ENSURE_ARG(aIsConnected);
  *aIsConnected = mConnected;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::GetIsAnonymous(PRBool* aIsAnonymous) {
  NS_ENSURE_ARG(aIsAnonymous);
  *aIsAnonymous = mAnonymous;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::GetLastConnectionFailureTimestamp(PRTime* aLastConnectionFailureTimestamp) {
  NS_ENSURE_ARG(aLastConnectionFailureTimestamp);
  *aLastConnectionFailureTimestamp = mLastFailure;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::GetDoNotUse(PRBool* aDoNotUse) {
  NS_ENSURE_ARG(aDoNotUse);
  *aDoNotUse = mDoNotUse;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::SetDoNotUse(PRBool aDoNotUse) {
  mDoNotUse = aDoNotUse;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::Init(const nsACString& aPeerID) {
  NS_ENSURE_TRUE_LOGGED(!mInitialized, "(!mInitialized)", NS_ERROR_ALREADY_INITIALIZED);
  mPeerID = aPeerID;
  mAnonymous = false;
  mInitialized = true;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::InitAnonymous() {
  NS_ENSURE_TRUE_LOGGED(!mInitialized, "(!mInitialized)", NS_ERROR_ALREADY_INITIALIZED);
  mAnonymous = true;
  mInitialized = true;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::HasContactID(PRBool* _retval) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_ARG(_retval);
  *_retval = mHasContactID;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::Identify(const nsACString& aPeerID) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(mAnonymous, "mAnonymous", NS_ERROR_UNEXPECTED);
  mPeerID = aPeerID;
  // Makes this a single change: a second Identify finds a named peer and fails.
  mAnonymous = false;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::Connect(nsIEventTarget* aTarget, nsISupports* aTorrentContext) {
  NS_ENSURE_TRUE_LOGGED(aTarget, "aTarget", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  // Tested before the connector is touched, so a peer marked this way starts no network work.
  if (mDoNotUse) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Connect called (peer %s) although DoNotUse set.", mPeerID.get());
    return NS_ERROR_NOT_AVAILABLE;
  }
  PRBool has = PR_FALSE;
  nsresult rv = HasContactID(&has);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!has) return OV_ERROR_BT_NO_CONTACT_ID;
  NS_ENSURE_TRUE_LOGGED(mConnector, "connHandler", NS_ERROR_OUT_OF_MEMORY);
  // Must be done before StartOutgoing, and a failure gives up the attempt.
  if (IsInternetAddress(mContactID)) {
    rv = mConnector->MarkDirectlyReachable(mContactID);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // For an anonymous peer mPeerID is still empty here. NS_OK means that the handshake was started,
  // not that the peer is connected.
  rv = mConnector->StartOutgoing(mContactID, mPeerID, mAnonymous, aTarget, aTorrentContext);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::OnConnected() {
  // The three outcome calls check the state they start from, so a repeated or misplaced call fails
  // and leaves the record as it was.
  NS_ENSURE_TRUE_LOGGED(!mConnected, "!mConnected", NS_ERROR_UNEXPECTED);
  mConnected = true;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::OnDisconnected() {
  NS_ENSURE_TRUE_LOGGED(mConnected, "mConnected", NS_ERROR_UNEXPECTED);
  mConnected = false;
  // The end of a working connection sets the same time as a failed attempt, so readers of the
  // timestamp cannot tell the two apart.
  mLastFailure = ovBTClock::Get()->Now();
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::OnConnectFailed() {
  NS_ENSURE_TRUE_LOGGED(!mConnected, "!mConnected", NS_ERROR_UNEXPECTED);
  mLastFailure = ovBTClock::Get()->Now();
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::MarkForRemoval() {
  // One way: nothing in this class clears the mark.
  mMarkedForRemoval = true;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeer::IsMarkedForRemoval(PRBool* _retval) {
  NS_ENSURE_TRUE_LOGGED(_retval, "_retval", NS_ERROR_INVALID_ARG);
  *_retval = mMarkedForRemoval;
  return NS_OK;
}
