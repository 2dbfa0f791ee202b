// One netstate conversation in one of three roles: the client asking a
// server to test it, the server answering a client, and the tester the
// server starts to connect back to the client. Calls arrive on the
// transports' threads and the network context's queue (the client's
// timeout, and the server's bound on a whole conversation, the quiet
// limit of the shared port); the lock guards the role, the callback, the
// packet protocol, the transport, the timer handle and what the request
// brought, and OnDiscover is always called after it is released. The fields without a
// guard are set by the Start call before the conversation is handed to
// any other thread and only read afterwards. The packet protocol holds the
// conversation until it is closed. A server holds its requester's place
// in the service's requesters from the request until the tester's verdict.
#ifndef OV_NETSTATE_SRC_OVNETSTATEPROTOCOL_H_
#define OV_NETSTATE_SRC_OVNETSTATEPROTOCOL_H_

// nsISupports first: NSPR's headers must follow the platform's PRUnichar.
#include "nsISupports.h"
#include <prio.h>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovIConnectionMechanism.h"
#include "ovINetStateCallback.h"
#include "ovINetworkContext.h"
#include "ovIPeerIdentification.h"
#include "ovISocketTransport.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

#include <memory>
#include <string>

class ovIBencodedDictionary;
class ovISocketWrapper;
class ovNetStateRequesters;

#define OV_NETSTATE_SIGNATURE "@ovelandi/02:netstate"
#define OV_NETSTATE_SIGNATURE_LENGTH 21u
#define OV_NETSTATE_SESSIONS_LIMIT_PREF "ovelandi.netstate_sessions_limit"
// How long the client waits for the reply after sending the identifier.
#define OV_NETSTATE_REPLY_TIMEOUT_MS 30000u

// The two messages as they arrive from outside. A request without an
// integer "p" and a reply without an integer "o" or a numeric "a" are
// refused.
nsresult OV_NetStateReadRequest(ovIBencodedDictionary* aPacket, PRInt32* aPort);
nsresult OV_NetStateReadReply(ovIBencodedDictionary* aPacket, PRInt32* aAccessible, PRNetAddr* aGlobal);

class ovNetStateProtocol final : public ovIBinaryPacketProtocolListener,
                                 public ovIConnectionMechanismListener,
                                 public ovINetStateCallback,
                                 public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBINARYPACKETPROTOCOLLISTENER
  OV_DECL_OVICONNECTIONMECHANISMLISTENER
  OV_DECL_OVINETSTATECALLBACK
  OV_DECL_OVITIMERCALLBACK

  enum Role { kIdle = 0, kClient = 1, kServer = 2, kTester = 3 };

  ovNetStateProtocol() = default;

  // aTimeoutMs: the client's wait for the reply (tests shorten it).
  nsresult StartClient(ovINetworkContext* aContext, const nsACString& aServerName, ovINetStateCallback* aCallback,
                       PRUint32 aTimeoutMs = OV_NETSTATE_REPLY_TIMEOUT_MS);
  // Takes the accepted connection over; refuses it beyond the sessions limit.
  // aRequesters: the peers with a test running, shared by the service's
  // servers (null: no bound).
  nsresult StartServer(ovINetworkContext* aContext, ovISocketWrapper* aSocketWrapper,
                       std::shared_ptr<ovNetStateRequesters> aRequesters = nullptr);
  nsresult StartTester(ovINetworkContext* aContext, const PRNetAddr& aObserved, PRInt32 aPort,
                       ovIPeerIdentification* aPeer, ovINetStateCallback* aCallback);
  void Close(nsresult aStatus);

  Role GetRole();

 private:
  ~ovNetStateProtocol() override;

  nsresult CreateProtocol(ovISocketWrapper* aWrapper, bool aIncoming);
  nsresult OnRequest(ovIBencodedDictionary* aPacket);
  nsresult OnReply(ovIBencodedDictionary* aPacket);
  nsresult SendReply(PRInt32 aAccessible);
  nsresult Publish(const PRNetAddr& aLocal, PRInt32 aAccessible, const PRNetAddr& aGlobal);
  nsresult CheckReachedPeer();

  // Takes the role from idle; false when a role was taken already.
  bool TakeRole(Role aRole);
  // (Re)arms the one timer: the client's wait for the reply, the server's
  // bound on the whole conversation.
  nsresult ScheduleTimer(PRUint32 aMilliseconds);
  nsCOMPtr<ovISocketTransport> Transport();
  void ReleaseRequester();

  ovMutex mLock;
  Role mRole OV_GUARDED_BY(mLock) = kIdle;
  // Set before start.
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCString mServerName;
  PRUint32 mTimeoutMs = OV_NETSTATE_REPLY_TIMEOUT_MS;
  // How long a server conversation may last (the preference
  // "ovelandi.unauthenticated_idle_limit", the bound on quiet connections).
  PRUint32 mServerLimitMs = 0;
  PRInt32 mAdvertisedPort = -1;
  PRInt32 mListeningPort = -1;
  std::shared_ptr<ovNetStateRequesters> mRequesters;

  nsCOMPtr<ovINetStateCallback> mCallback OV_GUARDED_BY(mLock);
  // The server's and client's from the start; the tester's once its
  // connection is made.
  nsCOMPtr<ovISocketTransport> mTransport OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBinaryPacketProtocol> mBinaryProtocol OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIPeerIdentification> mRemotePeerIdentification OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mTimer OV_GUARDED_BY(mLock);
  PRNetAddr mObserved OV_GUARDED_BY(mLock){};
  PRInt32 mTestedPort OV_GUARDED_BY(mLock) = -1;
  // The requester whose place this server holds (empty: none).
  std::string mHeldRequester OV_GUARDED_BY(mLock);
};

#endif  // OV_NETSTATE_SRC_OVNETSTATEPROTOCOL_H_
