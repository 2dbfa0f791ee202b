// A channel over a stream the caller gives (see nsIInputStreamChannel.h).
#ifndef OV_PLATFORM_NETWERK_NSINPUTSTREAMCHANNEL_H_
#define OV_PLATFORM_NETWERK_NSINPUTSTREAMCHANNEL_H_

#include "nsBaseChannel.h"
#include "nsIInputStreamChannel.h"
#include "nsNetCID.h"

// The base template supplies the channel behaviour; this class adds the stream and answers
// OpenContentStream with it.
class nsInputStreamChannel final : public nsBaseChannel<nsIInputStreamChannel> {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_DECL_NSIINPUTSTREAMCHANNEL

  nsInputStreamChannel() = default;

 private:
  ~nsInputStreamChannel() override = default;

  nsresult OpenContentStream(nsIInputStream** aStream) override;

  // Null until SetContentStream is called; while it is null, OpenContentStream fails with
  // NS_ERROR_NOT_INITIALIZED.
  nsCOMPtr<nsIInputStream> mContentStream;
};

#endif  // OV_PLATFORM_NETWERK_NSINPUTSTREAMCHANNEL_H_
