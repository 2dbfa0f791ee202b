/*
 * Shows each pairing of an uploaded resource and a receiving peer as one row. A row has no stored
 * object of its own, so GetChildren makes an anonymous node, the delegate, and asserts a Peer and
 * a Resource arc from it in the store. GetDynamicTarget follows these arcs back through
 * FindPeerUpload to reach the live upload. mDelegates remembers the nodes, and RemoveDelegates
 * takes their arcs out again before the next listing and on destruction.
 */
#include "peer/share/ovTransferUploadDataSource.h"

#include "database/src/ovRDFDataSource.h"
#include "nsComponentManagerUtils.h"
#include "nsIRDFLiteral.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseDataSource.h"
#include "ovIResource.h"
#include "ovIResourceDescManager.h"
#include "ovIUserNameUtil.h"
#include "ovLog.h"

#define OV_LOG_MODULE "transfer_data_source"

// The arcs sit in the store and would outlast this object if they were not withdrawn here. A
// destructor can't return an error, so a failure is only logged.
ovTransferUploadDataSource::~ovTransferUploadDataSource() {
  nsresult rv = RemoveDelegates();
  if (NS_FAILED(rv)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "RemoveDelegates(..) failed with 0x%08x", unsigned(rv));
}

nsresult ovTransferUploadDataSource::InitView(nsACString& aURI, nsACString& aRootURI) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Initializing upload data source");
  nsresult rv;
  mFactory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDescManager> descs = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = descs->GetDescription(nsCString("Peer"), getter_AddRefs(mPeerDesc));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mPeerDesc, NS_ERROR_UNEXPECTED);
  mUploads = do_GetService(OV_RESOURCEUPLOADMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The two arcs are fetched once and used for asserting, following and removing alike, so the
  // three always agree on the property. This needs mRDF, which Init has set by now.
  rv = mRDF->GetResource(nsCString(OV_RDF_PROPERTY_NS "Peer"), getter_AddRefs(mPeerArc));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mRDF->GetResource(nsCString(OV_RDF_PROPERTY_NS "Resource"), getter_AddRefs(mResourceArc));
  NS_ENSURE_SUCCESS(rv, rv);
  aURI.AssignLiteral("ov:rdf:peer:upload-transfers");
  aRootURI.AssignLiteral("ov:rdf:peer-uploads-root");
  return NS_OK;
}

nsresult ovTransferUploadDataSource::IsDynamicProperty(const nsACString& aName, bool* aResult) {
  *aResult = aName.EqualsLiteral("Progress") || aName.EqualsLiteral("ProgressText") ||
             aName.EqualsLiteral("StrippedCommonName");
  return NS_OK;
}

// Withdraws both arcs of each remembered node. A failure ends the work on that arc only: it is
// logged, the remaining arcs and nodes are still handled, and the method returns success, so a
// listing is not blocked by leftovers.
nsresult ovTransferUploadDataSource::RemoveDelegates() {
  // The store is null when Init was not called or failed early, and the destructor still comes
  // through here.
  if (!mStore) return NS_OK;
  for (const nsCOMPtr<nsIRDFResource>& node : mDelegates) {
    nsCString uri;
    node->GetValueUTF8(uri);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Unasserting delegate resource %s", uri.get());
    struct Arc {
      nsIRDFResource* arc;
      const char* name;
    } arcs[] = {{mPeerArc, "peer"}, {mResourceArc, "resource"}};
    for (const Arc& arc : arcs) {
      nsCOMPtr<nsISimpleEnumerator> targets;
      // The targets are read back from the store, since mDelegates keeps only the nodes and not
      // what each pointed to.
      nsresult rv = mStore->GetTargets(node, arc.arc, PR_TRUE, getter_AddRefs(targets));
      PRBool more = PR_FALSE;
      while (NS_SUCCEEDED(rv) && targets && NS_SUCCEEDED(rv = targets->HasMoreElements(&more)) && more) {
        nsCOMPtr<nsISupports> next;
        rv = targets->GetNext(getter_AddRefs(next));
        nsCOMPtr<nsIRDFNode> target = do_QueryInterface(next);
        if (NS_SUCCEEDED(rv) && target) rv = mStore->Unassert(node, arc.arc, target);
      }
      if (NS_FAILED(rv))
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "UnassertDelegate(.., %s) failed with 0x%08x", arc.name,
                       unsigned(rv));
    }
  }
  // The list is emptied even after a failed removal, so that removal is not tried again.
  mDelegates.clear();
  return NS_OK;
}

// Replaces the previous listing: the old nodes lose their arcs first, so a row still held from
// then finds no upload and shows no progress. Two uploads with three peers each give six new rows.
// Rows are gathered in a local list and reach aList only if the whole listing succeeds.
nsresult ovTransferUploadDataSource::GetChildren(std::vector<nsCOMPtr<nsISupports>>& aList) {
  nsresult rv = RemoveDelegates();
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Getting uploads");
  nsCOMPtr<nsISimpleEnumerator> uploaders;
  rv = mUploads->GetUploaders(getter_AddRefs(uploaders));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCOMPtr<nsISupports>> list;
  // What this listing asserted or made, kept for the next one even when
  // it fails half-way.
  auto keep = [&]() {
    for (const nsCOMPtr<nsISupports>& node : list) mDelegates.emplace_back(do_QueryInterface(node));
  };
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(rv = uploaders->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = uploaders->GetNext(getter_AddRefs(next));
    // Errors break out of the loop instead of returning, because keep() must run first. Otherwise
    // arcs already asserted would never be withdrawn.
    if (NS_FAILED(rv)) break;
    nsCOMPtr<ovIResourceUploader> uploader = do_QueryInterface(next, &rv);
    if (NS_FAILED(rv)) break;
    nsCOMPtr<ovIResource> resource;
    rv = uploader->GetResource(getter_AddRefs(resource));
    if (NS_FAILED(rv)) break;
    nsCString resourceId;
    resource->GetId(resourceId);
    nsCOMPtr<nsIRDFResource> resourceNode;
    rv = source->GetRDFResource(resource, getter_AddRefs(resourceNode));
    if (NS_FAILED(rv)) break;
    nsCOMPtr<nsISimpleEnumerator> peers;
    rv = uploader->GetPeers(getter_AddRefs(peers));
    if (NS_FAILED(rv)) break;
    PRBool morePeers = PR_FALSE;
    while (NS_SUCCEEDED(rv = peers->HasMoreElements(&morePeers)) && morePeers) {
      nsCOMPtr<nsISupports> nextPeer;
      rv = peers->GetNext(getter_AddRefs(nextPeer));
      if (NS_FAILED(rv)) break;
      nsCOMPtr<ovIResourceUploaderPeer> peerUpload = do_QueryInterface(nextPeer, &rv);
      if (NS_FAILED(rv)) break;
      nsCString commonName;
      rv = peerUpload->GetCommonName(commonName);
      if (NS_FAILED(rv)) break;
      nsCOMPtr<ovIResource> peer;
      rv = peerUpload->GetPeer(getter_AddRefs(peer));
      nsCOMPtr<nsIRDFResource> peerNode;
      // Both answers mean that the receiver has no resource: the explicit code, or success with a
      // null peer. Any other error ends the listing.
      if (rv == NS_ERROR_NOT_AVAILABLE || (NS_SUCCEEDED(rv) && !peer)) {
        // Not a stored contact: a placeholder with the receiver's name.
        rv = mFactory->CreateResource(mPeerDesc, getter_AddRefs(peer));
        if (NS_FAILED(rv)) break;
        nsCString id;
        peer->GetId(id);
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Created dummy resource %s for peer %s", id.get(), commonName.get());
        rv = peer->SetProperty(nsCString("CommonName"), commonName);
        if (NS_FAILED(rv)) break;
        rv = source->GetRDFResource(peer, getter_AddRefs(peerNode));
        if (NS_FAILED(rv)) break;
        // The placeholder's node goes straight into mDelegates, which holds a reference to it
        // until the next listing. It is not put in the local list, so it does not become a row.
        mDelegates.emplace_back(peerNode);
      } else if (NS_SUCCEEDED(rv)) {
        rv = source->GetRDFResource(peer, getter_AddRefs(peerNode));
        if (NS_FAILED(rv)) break;
      } else {
        break;
      }
      nsCOMPtr<nsIRDFResource> delegate;
      // A fresh node is needed for each pair, because one resource may go to several peers and one
      // peer may receive several resources; neither could identify the row.
      rv = mRDF->GetAnonymousResource(getter_AddRefs(delegate));
      if (NS_FAILED(rv)) break;
      nsCString delegateUri, peerId;
      delegate->GetValueUTF8(delegateUri);
      peer->GetId(peerId);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Created delegate %s for peer %s, peer uploader %p, resource %s",
                  delegateUri.get(), peerId.get(), static_cast<void*>(peerUpload.get()), resourceId.get());
      rv = mStore->Assert(delegate, mPeerArc, peerNode, PR_TRUE);
      if (NS_SUCCEEDED(rv)) {
        // The node is listed as soon as its first arc is in the store. If the second Assert fails,
        // the half-made delegate is still remembered and cleaned up.
        list.emplace_back(delegate);
        rv = mStore->Assert(delegate, mResourceArc, resourceNode, PR_TRUE);
      }
      if (NS_FAILED(rv)) break;
    }
    // The inner break leaves only the peer loop; this passes its error on to the outer one.
    if (NS_FAILED(rv)) break;
  }
  // This has to come before the check below, which returns on failure.
  keep();
  NS_ENSURE_SUCCESS(rv, rv);
  aList.insert(aList.end(), list.begin(), list.end());
  return NS_OK;
}

// Follows one arc from a delegate to the resource behind its target node. A node without the arc
// has no target, and the query on null yields the "not available" answer. On success the caller
// owns a reference.
nsresult ovTransferUploadDataSource::ArcResource(nsIRDFResource* aNode, nsIRDFResource* aArc, ovIResource** aResult) {
  nsCOMPtr<nsIRDFNode> target;
  nsresult rv = mStore->GetTarget(aNode, aArc, PR_TRUE, getter_AddRefs(target));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIRDFResource> node = do_QueryInterface(target);
  if (!node) return NS_ERROR_NOT_AVAILABLE;  // no delegate of ours
  rv = node->GetDelegate("resource", NS_GET_IID(ovIResource), reinterpret_cast<void**>(aResult));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Goes from a row to its live upload: the Resource arc gives the uploader, and the Peer arc picks
// the receiver within it. Each step may find that the transfer has ended, and
// NS_ERROR_NOT_AVAILABLE is then returned ahead of NS_ENSURE_SUCCESS, which would warn about a
// normal event. aUploader may already be set when a later step fails, so callers must release it
// in either case.
nsresult ovTransferUploadDataSource::FindPeerUpload(nsIRDFResource* aNode, ovIResourceUploader** aUploader,
                                                    ovIResourceUploaderPeer** aPeer) {
  nsCOMPtr<ovIResource> resource;
  nsresult rv = ArcResource(aNode, mResourceArc, getter_AddRefs(resource));
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mUploads->GetUploader(resource, aUploader);
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  if (!*aUploader) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIResource> peer;
  rv = ArcResource(aNode, mPeerArc, getter_AddRefs(peer));
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  rv = (*aUploader)->GetPeer(peer, aPeer);
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  return *aPeer ? NS_OK : NS_ERROR_NOT_AVAILABLE;
}

nsresult ovTransferUploadDataSource::StrippedCommonName(nsIRDFResource* aNode, nsIRDFNode** aTarget) {
  nsCOMPtr<nsIRDFResource> arc;
  nsresult rv = mRDF->GetResource(nsCString(OV_RDF_PROPERTY_NS "CommonName"), getter_AddRefs(arc));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIRDFNode> target;
  // The name is read from the node itself, so aNode must be the peer's node and not the row's
  // delegate, which carries only the two arcs.
  rv = mStore->GetTarget(aNode, arc, PR_TRUE, getter_AddRefs(target));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIRDFLiteral> literal = do_QueryInterface(target, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  const PRUnichar* value = nullptr;
  rv = literal->GetValueConst(&value);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The helper keeps the parsed name between calls: Parse has to succeed before GetName, and a new
  // instance for each call keeps lookups apart.
  rv = names->Parse(NS_ConvertUTF16toUTF8(nsDependentString(value ? value : u"")));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString name;
  rv = names->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  return TextLiteral(name, aTarget);
}

nsresult ovTransferUploadDataSource::GetDynamicTarget(nsIRDFResource* aNode, const nsACString& aName,
                                                      nsIRDFNode** aTarget) {
  // This comes first because it needs no running upload; the names below are looked up through the
  // delegate's arcs.
  if (aName.EqualsLiteral("StrippedCommonName")) return StrippedCommonName(aNode, aTarget);
  // Other names leave the target null, and the store answers. That is how a row's own Peer and
  // Resource arcs are read.
  if (!aName.EqualsLiteral("Progress") && !aName.EqualsLiteral("ProgressText")) return NS_OK;
  nsCOMPtr<ovIResourceUploader> uploader;
  nsCOMPtr<ovIResourceUploaderPeer> peer;
  nsresult rv = FindPeerUpload(aNode, getter_AddRefs(uploader), getter_AddRefs(peer));
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;  // ended: no value, nothing logged
  NS_ENSURE_SUCCESS(rv, rv);
  if (aName.EqualsLiteral("Progress")) {
    PRInt32 percent = 0;
    rv = peer->GetPercent(&percent);
    NS_ENSURE_SUCCESS(rv, rv);
    return IntLiteral(percent, aTarget);
  }
  PRUint64 sent = 0, total = 0, speed = 0;
  PRInt32 timeLeft = -1;
  // The bytes sent, speed and time left belong to this one receiver, while the total is the
  // uploader's size, shared by all its receivers.
  rv = peer->GetProgress(&sent);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = uploader->GetSize(&total);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = peer->GetSpeed(&speed);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = peer->GetTimeLeft(&timeLeft);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString text;
  // The speed is unsigned here, but the formatter takes a signed one, as the download list passes
  // it.
  rv = mUtil->FormatProgressText(sent, total, PRInt64(speed), timeLeft, text);
  NS_ENSURE_SUCCESS(rv, rv);
  return TextLiteral(text, aTarget);
}
