// What every local channel shares: the attributes of nsIChannel, opening
// once, and AsyncOpen through an input-stream pump whose events the
// channel passes on with itself as the request. A subclass supplies the
// content stream (and may fill in the content type when asked for it) and
// implements QueryInterface. Iface is the channel interface it exposes
// (nsIFileChannel, nsIInputStreamChannel); the listener side is internal.
// A channel lives on the thread that opens it.
#ifndef OV_PLATFORM_NETWERK_NSBASECHANNEL_H_
#define OV_PLATFORM_NETWERK_NSBASECHANNEL_H_

#include "nsCOMPtr.h"
#include "nsIChannel.h"
#include "nsIInputStream.h"
#include "nsIInputStreamPump.h"
#include "nsIInterfaceRequestor.h"
#include "nsIStreamListener.h"
#include "nsIURI.h"

template <class Iface>
class nsBaseChannel : public Iface, public nsIStreamListener {
 public:
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ++mRefCnt; }
  NS_IMETHOD_(nsrefcnt) Release() override {
    nsrefcnt count = --mRefCnt;
    if (count == 0) {
      mRefCnt = 1;
      delete this;
    }
    return count;
  }

  NS_DECL_NSIREQUEST
  NS_DECL_NSICHANNEL
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER

 protected:
  nsBaseChannel() = default;
  ~nsBaseChannel() override = default;

  // The stream Open hands out and AsyncOpen pumps; fails when the
  // resource cannot be read at all.
  virtual nsresult OpenContentStream(nsIInputStream** aStream) = 0;
  // Called by GetContentType while no type is known.
  virtual void FindContentType() {}
  // For the subclass's QueryInterface.
  nsISupports* FindBaseInterface(REFNSIID aIID);

  nsAutoRefCnt mRefCnt;
  nsCOMPtr<nsIURI> mURI;
  nsCOMPtr<nsIURI> mOriginalURI;
  nsCString mContentType;
  nsCString mContentCharset;
  PRInt32 mContentLength = -1;

  // Pumps aStream to the listener of AsyncOpen (set beforehand) with
  // this channel as the request, aSegmentSize bytes at most per call
  // (0: the pump's own).
  nsresult StartPump(nsIInputStream* aStream, PRUint32 aSegmentSize = 0);

  // Shared with a subclass that makes its own AsyncOpen.
  nsresult mStatus = NS_OK;
  bool mOpened = false;
  bool mPending = false;
  nsCOMPtr<nsIInputStreamPump> mPump;
  nsCOMPtr<nsIStreamListener> mListener;
  nsCOMPtr<nsISupports> mListenerContext;

 private:
  nsCOMPtr<nsISupports> mOwner;
  nsCOMPtr<nsIInterfaceRequestor> mCallbacks;
  // The platform has no load group type yet: kept for the getter, not held.
  nsILoadGroup* mLoadGroup = nullptr;
  nsLoadFlags mLoadFlags = nsIRequest::LOAD_NORMAL;
};

#endif  // OV_PLATFORM_NETWERK_NSBASECHANNEL_H_
