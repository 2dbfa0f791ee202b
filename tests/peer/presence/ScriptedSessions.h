// Sessions as the peer services see them, scripted by the test: each
// records what is sent on it (packet, listener, flags) and whether it was
// kept alive; the test answers a packet's status and closes a session when
// it wants. The service hands out one session per peer id until it is
// closed. Any thread; no lock is held while a listener is called.
#ifndef OV_TESTS_PEER_PRESENCE_SCRIPTEDSESSIONS_H_
#define OV_TESTS_PEER_PRESENCE_SCRIPTEDSESSIONS_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovIXmlPacket.h"

namespace peertest {

class ScriptedSession final : public ovISession {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETSENDER
  OV_DECL_OVISESSION
  explicit ScriptedSession(const std::string& aPeerId) : mPeerId(aPeerId) {}

  struct Sent {
    nsCOMPtr<ovIXmlPacket> mPacket;
    nsCOMPtr<ovIPacketStatusListener> mListener;
    PRUint32 mFlags;
  };
  std::vector<Sent> SentPackets();
  size_t SentCount();
  // Tells the listener of the aIndex-th packet sent its status.
  void Answer(size_t aIndex, nsresult aStatus);
  // Every listener hears the close; the session is used no more.
  void CloseWith(nsresult aReason);
  int ListenerCount();
  bool KeptAlive();
  // SendPacket fails with this when set.
  nsresult mRefuse = NS_OK;

 private:
  ~ScriptedSession() = default;
  std::mutex mLock;
  std::string mPeerId;
  std::vector<Sent> mSent;
  std::vector<nsCOMPtr<ovISessionListener>> mListeners;
  bool mKeep = false;
};

class ScriptedSessionService final : public ovISessionService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSessionOpened(ovISession*) override { return NS_OK; }
  NS_IMETHOD OnSessionClosed(ovISession*, nsresult) override { return NS_OK; }
  NS_IMETHOD GetSessionCount(PRUint32* aResult) override;
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD SetXmlProtocolFactory(ovIXmlProtocolFactory*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetSession(const nsACString& aPeerId, ovISession** aResult) override;
  NS_IMETHOD FindSession(const nsACString& aPeerId, ovISession** aResult) override;
  NS_IMETHOD CloseAllSessions() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddSessionListener(ovISessionListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveSessionListener(ovISessionListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }

  // The session with aPeerId (made when there is none).
  nsCOMPtr<ScriptedSession> Session(const std::string& aPeerId);
  // The next GetSession makes a new one.
  void Forget(const std::string& aPeerId);
  // Drops every session with what it holds.
  void Clear();

 private:
  ~ScriptedSessionService() = default;
  std::mutex mLock;
  std::map<std::string, nsCOMPtr<ScriptedSession>> mSessions;
};

}  // namespace peertest

#endif  // OV_TESTS_PEER_PRESENCE_SCRIPTEDSESSIONS_H_
