// The uploads list, `@ovelandi/peer/transfer-upload-datasource;1`: one
// anonymous node per (uploaded resource, receiving peer), asserted in the
// store's data source with a Peer and a Resource arc; a receiver that is
// no stored contact gets a placeholder Peer with its common name. Each
// listing retracts the nodes of the one before. Progress and ProgressText
// come from the peer's upload, StrippedCommonName from a CommonName. See
// ovTransferDataSource.h.
#ifndef OV_PEER_SHARE_OVTRANSFERUPLOADDATASOURCE_H_
#define OV_PEER_SHARE_OVTRANSFERUPLOADDATASOURCE_H_

#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"
#include "ovIResourceUploadManager.h"
#include "peer/share/ovTransferDataSource.h"

class ovIResourceUploaderPeer;

class ovTransferUploadDataSource final : public ovTransferDataSource {
 public:
  nsresult GetDynamicTarget(nsIRDFResource* aNode, const nsACString& aName, nsIRDFNode** aTarget) override;
  nsresult GetChildren(std::vector<nsCOMPtr<nsISupports>>& aList) override;
  nsresult IsDynamicProperty(const nsACString& aName, bool* aResult) override;
  nsresult InitView(nsACString& aURI, nsACString& aRootURI) override;

 private:
  ~ovTransferUploadDataSource() override;
  nsresult RemoveDelegates();
  // The resource behind the target of aNode's aArc in the store.
  nsresult ArcResource(nsIRDFResource* aNode, nsIRDFResource* aArc, ovIResource** aResult);
  nsresult FindPeerUpload(nsIRDFResource* aNode, ovIResourceUploader** aUploader, ovIResourceUploaderPeer** aPeer);
  nsresult StrippedCommonName(nsIRDFResource* aNode, nsIRDFNode** aTarget);

  nsCOMPtr<ovIResourceFactory> mFactory;
  nsCOMPtr<ovIResourceDesc> mPeerDesc;
  nsCOMPtr<ovIResourceUploadManager> mUploads;
  nsCOMPtr<nsIRDFResource> mPeerArc;
  nsCOMPtr<nsIRDFResource> mResourceArc;
  std::vector<nsCOMPtr<nsIRDFResource>> mDelegates;
};

#endif  // OV_PEER_SHARE_OVTRANSFERUPLOADDATASOURCE_H_
