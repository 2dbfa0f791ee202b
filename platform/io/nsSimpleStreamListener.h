// The simple stream listener: data into a sink, start and stop to an
// observer.
#ifndef OV_PLATFORM_IO_NSSIMPLESTREAMLISTENER_H_
#define OV_PLATFORM_IO_NSSIMPLESTREAMLISTENER_H_

#include "nsCOMPtr.h"
#include "nsIOutputStream.h"
#include "nsISimpleStreamListener.h"

class nsSimpleStreamListener final : public nsISimpleStreamListener {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER
  NS_DECL_NSISIMPLESTREAMLISTENER

  nsSimpleStreamListener() = default;

 private:
  ~nsSimpleStreamListener() = default;

  nsCOMPtr<nsIOutputStream> mSink;
  nsCOMPtr<nsIRequestObserver> mObserver;
};

#endif  // OV_PLATFORM_IO_NSSIMPLESTREAMLISTENER_H_
