/*
 * Backs tests of a source provider with COM doubles that need no network. The context gives out
 * its resource and, through the same object, its peer side, whose calls land in one list of
 * strings that a test reads afterwards. Most getters here answer NS_ERROR_NOT_IMPLEMENTED, so a
 * code path that starts to depend on one sees a failure instead of an invented value.
 */
#include "SourceTestDoubles.h"

namespace sourcedoubles {

NS_IMPL_ISUPPORTS(FileDouble, ovIResource)
NS_IMPL_ISUPPORTS(ProviderDouble, ovISourceProvider)
NS_IMPL_ISUPPORTS(SourceServiceDouble, ovISourceService)

NS_IMPL_ISUPPORTS(PeerRecordingContext, ovITorrentContext, ovIBTPeerManagementService)
NS_IMETHODIMP PeerRecordingContext::GetDataRequestService(nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
// With mOffersPeers off, the context acts as one without a peer side. The explicit cast picks one
// of the two interface bases, since a plain conversion of this to nsISupports would be ambiguous.
// The caller receives its own reference.
NS_IMETHODIMP PeerRecordingContext::GetPeerManagementService(nsISupports** aService) {
  if (!mOffersPeers) return NS_ERROR_NO_INTERFACE;
  NS_ADDREF(*aService = static_cast<ovIBTPeerManagementService*>(this));
  return NS_OK;
}
NS_IMETHODIMP PeerRecordingContext::GetNetworkContext(ovINetworkContext**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerRecordingContext::GetEventQueue(nsIEventQueue**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerRecordingContext::GetPeerID(ovIBTBinaryData**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerRecordingContext::GetTorrent(ovITorrentFile**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerRecordingContext::GetTrackerURL(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerRecordingContext::SetTrackerURL(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerRecordingContext::GetIsSuspended(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
// Clearing mResource gives the case of a torrent with no resource, reported as
// NS_ERROR_NOT_AVAILABLE with aResource left untouched.
NS_IMETHODIMP PeerRecordingContext::GetResource(ovIResource** aResource) {
  if (!mResource) return NS_ERROR_NOT_AVAILABLE;
  NS_ADDREF(*aResource = mResource);
  return NS_OK;
}
NS_IMETHODIMP PeerRecordingContext::GetDataUploaded(PRUint64*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerRecordingContext::GetDataDownloaded(PRUint64*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerRecordingContext::GetDataToDownload(PRUint64*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerRecordingContext::GetStatus(nsresult*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerRecordingContext::OnProductPacket(const nsACString&, ovIBencodedDictionary*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP PeerRecordingContext::AddStatusListener(ovIDataTransferProtocolObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerRecordingContext::RemoveStatusListener(ovIDataTransferProtocolObserver*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP PeerRecordingContext::AddRegionOfInterest(PRUint64, PRUint64) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PeerRecordingContext::RemoveRegionOfInterest(PRUint64, PRUint64) { return NS_ERROR_NOT_IMPLEMENTED; }


}  // namespace sourcedoubles
