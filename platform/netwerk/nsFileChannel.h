// The channel of a file: URL (see nsIFileChannel.h).
#ifndef OV_PLATFORM_NETWERK_NSFILECHANNEL_H_
#define OV_PLATFORM_NETWERK_NSFILECHANNEL_H_

#include "nsBaseChannel.h"
#include "nsIFile.h"
#include "nsIFileChannel.h"

class nsFileChannel final : public nsBaseChannel<nsIFileChannel> {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_DECL_NSIFILECHANNEL

  nsFileChannel() = default;
  // aURI must be a file: URL naming a local file.
  nsresult Init(nsIURI* aURI);

 private:
  ~nsFileChannel() override = default;

  nsresult OpenContentStream(nsIInputStream** aStream) override;
  void FindContentType() override;

  nsCOMPtr<nsIFile> mFile;
};

#endif  // OV_PLATFORM_NETWERK_NSFILECHANNEL_H_
