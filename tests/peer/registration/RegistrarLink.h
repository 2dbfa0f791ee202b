// The client's session with the registrar service running in the same
// process: what the client sends reaches the registrar's handler, and the
// registrar's answers, its refusal in the packet's status and its closing
// of the session come back, each on a worker thread as the socket thread
// would deliver them. Shared by the account clients' tests and fuzz
// targets. Made and stopped on the test thread.
#ifndef OV_TESTS_PEER_REGISTRATION_REGISTRARLINK_H_
#define OV_TESTS_PEER_REGISTRATION_REGISTRARLINK_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsISupportsImpl.h"
#include "nsString.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPacketSender.h"
#include "ovIPeerIdentification.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovIXmlPacket.h"

namespace registrationtest {

// Hands each packet to the listener of its namespace.
class NamespaceRouter final : public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER
  void Add(const char* aNamespace, ovIPacketReceiveListener* aListener);

 private:
  ~NamespaceRouter() = default;
  std::mutex mLock;
  std::vector<std::pair<std::string, nsCOMPtr<ovIPacketReceiveListener>>> mRoutes;
};

// One thread running jobs in order.
class Worker {
 public:
  Worker();
  ~Worker();
  void Post(std::function<void()> aJob);
  // Until every job posted so far has run.
  void Flush();

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  std::deque<std::function<void()>> mJobs;
  bool mStopping = false;
  bool mBusy = false;
  std::thread mThread;
};

class RegistrarLink;

// One end of the link; a session kept after the link stopped goes nowhere.
class LinkSession final : public ovISession {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETSENDER
  OV_DECL_OVISESSION
  LinkSession(RegistrarLink* aLink, bool aClientSide) : mLink(aLink), mClientSide(aClientSide) {}

 private:
  ~LinkSession() = default;
  nsRefPtr<RegistrarLink> mLink;  // the link's Stop breaks the cycle
  bool mClientSide;
};

class RegistrarLink final : public ovISessionService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSessionOpened(ovISession*) override { return NS_OK; }
  NS_IMETHOD OnSessionClosed(ovISession*, nsresult) override { return NS_OK; }
  NS_IMETHOD GetSessionCount(PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Shutdown() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetXmlProtocolFactory(ovIXmlProtocolFactory*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Only the registrar's identity; each call a fresh session.
  NS_IMETHOD GetSession(const nsACString& aPeerId, ovISession** aResult) override;
  NS_IMETHOD FindSession(const nsACString&, ovISession**) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD CloseAllSessions() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddSessionListener(ovISessionListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveSessionListener(ovISessionListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }

  // aRegistrar takes what the client sends; aClient what the registrar
  // sends back, from aRegistrarPeer.
  RegistrarLink(ovIPacketReceiveListener* aRegistrar, ovIPacketReceiveListener* aClient);
  // Drops both listeners once the worker is idle.
  void Stop();
  // Sends fail with OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE, as with the
  // registrar stopped.
  void SetUnreachable(bool aUnreachable) { mUnreachable = aUnreachable; }
  // Who the client appears as to the registrar (null: no certificate).
  void SetClientPeer(ovIPeerIdentification* aPeer);
  // The client shows the certificate stored under aNickname, when there is
  // one at the time it sends, as its handshake would.
  void SetClientNickname(const nsACString& aNickname);
  std::vector<nsCOMPtr<ovIXmlPacket>> SentByClient();
  void Flush() { mWorker.Flush(); }
  // The client's end of the aIndex-th session GetSession made.
  nsCOMPtr<ovISession> ClientSide(size_t aIndex);
  Worker& GetWorker() { return mWorker; }

  // Called by the sessions.
  nsresult Send(LinkSession* aFrom, bool aClientSide, ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener);
  void Close(bool aClientSide);
  void AddListener(ovISessionListener* aListener);
  void RemoveListener(ovISessionListener* aListener);

 private:
  ~RegistrarLink();
  std::mutex mLock;
  nsCOMPtr<ovIPacketReceiveListener> mRegistrar, mClient;
  nsCOMPtr<ovIPeerIdentification> mClientPeer, mRegistrarPeer;
  nsCOMPtr<ovISession> mClientSide, mRegistrarSide;
  std::vector<nsCOMPtr<ovISessionListener>> mListeners;
  std::vector<nsCOMPtr<ovIXmlPacket>> mSent;
  std::vector<nsCOMPtr<ovISession>> mClientSides;
  bool mUnreachable = false;
  nsCString mClientNickname;
  Worker mWorker;
};

}  // namespace registrationtest

#endif  // OV_TESTS_PEER_REGISTRATION_REGISTRARLINK_H_
