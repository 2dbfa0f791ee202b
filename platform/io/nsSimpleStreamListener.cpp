/*
 * Copies a request's incoming bytes into an output stream and passes its start and stop on to an
 * optional observer. Init must supply the sink before data arrives, since OnDataAvailable fails
 * without one. The observer's result codes go back to whoever delivers the request, but the
 * observer is not told of the data calls.
 */
#include "nsSimpleStreamListener.h"

#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "simplelistener"

NS_IMPL_ISUPPORTS(nsSimpleStreamListener, nsISimpleStreamListener, nsIStreamListener, nsIRequestObserver)

NS_IMETHODIMP nsSimpleStreamListener::Init(nsIOutputStream* aSink, nsIRequestObserver* aObserver) {
  NS_ENSURE_ARG_POINTER(aSink);
  mSink = aSink;
  mObserver = aObserver;
  return NS_OK;
}

NS_IMETHODIMP nsSimpleStreamListener::OnStartRequest(nsIRequest* aRequest, nsISupports* aContext) {
  return mObserver ? mObserver->OnStartRequest(aRequest, aContext) : NS_OK;
}

NS_IMETHODIMP nsSimpleStreamListener::OnStopRequest(nsIRequest* aRequest, nsISupports* aContext,
                                                    nsresult aStatusCode) {
  // The local reference keeps the observer alive through the call, even if Init is called again
  // meanwhile and replaces mObserver.
  nsCOMPtr<nsIRequestObserver> observer = mObserver;
  return observer ? observer->OnStopRequest(aRequest, aContext, aStatusCode) : NS_OK;
}

NS_IMETHODIMP nsSimpleStreamListener::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aInputStream,
                                                      PRUint32, PRUint32 aCount) {
  NS_ENSURE_ARG_POINTER(aInputStream);
  NS_ENSURE_STATE(mSink);
  PRUint32 left = aCount;
  while (left > 0) {
    PRUint32 written = 0;
    // The sink may take only part: of 10 bytes with 6 taken, left becomes 4 and the next pass
    // offers those.
    nsresult rv = mSink->WriteFrom(aInputStream, left, &written);
    if (NS_FAILED(rv)) return rv;
    // A sink that takes nothing would lose the rest of the data.
    if (written == 0) return NS_ERROR_FAILURE;
    left -= written;
  }
  return NS_OK;
}

nsresult NS_NewSimpleStreamListener(nsIStreamListener** aResult, nsIOutputStream* aSink,
                                    nsIRequestObserver* aObserver) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISimpleStreamListener> listener = new nsSimpleStreamListener();
  // Init refuses a null sink; the new listener is then released on return and the caller's result
  // stays null.
  nsresult rv = listener->Init(aSink, aObserver);
  if (NS_FAILED(rv)) return rv;
  *aResult = listener.forget().take();
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsSimpleStreamListener)
NS_PLATFORM_COMPONENT(SimpleStreamListener, "Simple Stream Listener", NS_SIMPLESTREAMLISTENER_CID,
                      NS_SIMPLESTREAMLISTENER_CONTRACTID, nsSimpleStreamListenerConstructor);
