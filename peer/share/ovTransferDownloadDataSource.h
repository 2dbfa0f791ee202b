// The downloads list, `@ovelandi/peer/transfer-download-datasource;1`: the
// root's children are the downloads but the cancelling, cancelled and
// hidden finished ones; Progress, State, Status and ProgressText come from
// each resource's downloader. See ovTransferDataSource.h.
#ifndef OV_PEER_SHARE_OVTRANSFERDOWNLOADDATASOURCE_H_
#define OV_PEER_SHARE_OVTRANSFERDOWNLOADDATASOURCE_H_

#include "ovIResourceDownloadManager.h"
#include "peer/share/ovTransferDataSource.h"

class ovTransferDownloadDataSource final : public ovTransferDataSource {
 public:
  // Every status bit but cancelling, cancelled and finished-and-hidden.
  static constexpr PRUint32 kListedStatuses = 0xFFFFF4FFu;

  nsresult GetDynamicTarget(nsIRDFResource* aNode, const nsACString& aName, nsIRDFNode** aTarget) override;
  nsresult GetChildren(std::vector<nsCOMPtr<nsISupports>>& aList) override;
  nsresult IsDynamicProperty(const nsACString& aName, bool* aResult) override;
  nsresult InitView(nsACString& aURI, nsACString& aRootURI) override;

 private:
  ~ovTransferDownloadDataSource() override = default;
  nsCOMPtr<ovIResourceDownloadManager> mDownloads;
};

#endif  // OV_PEER_SHARE_OVTRANSFERDOWNLOADDATASOURCE_H_
