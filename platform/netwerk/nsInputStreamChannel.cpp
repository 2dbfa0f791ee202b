/*
 * Serves channel reads from a stream the caller hands in: SetURI and SetContentStream must both
 * have run before OpenContentStream can give that stream to the base class.
 */
#include "nsInputStreamChannel.h"

#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "netwerk"

NS_IMETHODIMP nsInputStreamChannel::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  NS_ENSURE_ARG_POINTER(aInstancePtr);
  nsISupports* found = FindBaseInterface(aIID);
  if (!found && aIID.Equals(NS_GET_IID(nsIInputStreamChannel)))
    found = static_cast<nsIInputStreamChannel*>(this);
  return ns_impl::FinishQuery(found, aInstancePtr);
}

NS_IMETHODIMP nsInputStreamChannel::SetURI(nsIURI* aURI) {
  NS_ENSURE_ARG_POINTER(aURI);
  mURI = aURI;
  // This overwrites an original URI set earlier, so a caller that wants a different one has to set
  // it after SetURI.
  mOriginalURI = aURI;
  return NS_OK;
}

NS_IMETHODIMP nsInputStreamChannel::GetContentStream(nsIInputStream** aContentStream) {
  NS_ENSURE_ARG_POINTER(aContentStream);
  return mContentStream.CopyTo(aContentStream);
}

NS_IMETHODIMP nsInputStreamChannel::SetContentStream(nsIInputStream* aContentStream) {
  mContentStream = aContentStream;
  return NS_OK;
}

nsresult nsInputStreamChannel::OpenContentStream(nsIInputStream** aStream) {
  NS_ENSURE_TRUE(mURI, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(mContentStream, NS_ERROR_NOT_INITIALIZED);
  // The member keeps its own reference, so opening again hands out the same stream object, at
  // whatever position it has reached.
  return mContentStream.CopyTo(aStream);
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsInputStreamChannel)
NS_PLATFORM_COMPONENT(InputStreamChannel, "Input Stream Channel", NS_INPUTSTREAMCHANNEL_CID,
                      NS_INPUTSTREAMCHANNEL_CONTRACTID, nsInputStreamChannelConstructor);
