// The HTTP plug-in of the protocol server (see ovIHttpServer.h). mLock
// guards the sink, the dispatch queue and the channel attribute.
#ifndef OV_HTTP_SRC_OVHTTPSERVER_H_
#define OV_HTTP_SRC_OVHTTPSERVER_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovIHttpServer.h"
#include "ovIHttpServerEventSink.h"
#include "ovIProtocolServer.h"

class ovHttpServer final : public ovIHttpServer, public ovIProtocolServerListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHTTPSERVER
  OV_DECL_OVIPROTOCOLSERVERLISTENER

  ovHttpServer() = default;

  // The verdict on a connection's first bytes.
  static PRUint32 RecognizeBytes(const char* aBytes, PRUint32 aLength);

 private:
  ~ovHttpServer() override = default;

  ovMutex mLock;
  nsCOMPtr<ovIHttpServerEventSink> mSink OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mQueue OV_GUARDED_BY(mLock);
  PRInt32 mAttribute OV_GUARDED_BY(mLock) = -1;
};

#endif  // OV_HTTP_SRC_OVHTTPSERVER_H_
