// One leg of a callback conversation (binary packets after
// "@ovelandi/02:callback"), in one of its roles:
//   requester  S -> hub H, "req" on a "mux" channel;
//   accepted   a leg the shared port started (at H it takes "req", at D
//              "fwd", at S "conn");
//   forward    H -> D on a channel of D's tunnel, "fwd";
//   call-back  D -> S on a direct connection, "conn".
// A failure travels back along the legs as "st". Every accepted leg needs
// an authenticated remote: a connection nobody proved is closed. A "fwd" is
// taken only from this host's own hub, on a channel of the tunnel to it. A
// leg that finished closes whatever connection still arrives for it,
// sending nothing.
//
// Callbacks come on the network context's socket thread (binary packets,
// connection results, host information answers); members are guarded by
// mLock, which is never held while another object is called.
#ifndef OV_P2P_TCP_CALLBACK_OVCALLBACKPROTOCOL_H_
#define OV_P2P_TCP_CALLBACK_OVCALLBACKPROTOCOL_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovICallbackService.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"
#include "ovISocketTransport.h"

class ovIBencodedDictionary;
class ovIIPAddress;

// What a callback dictionary says, read as the legs read it: "cmd" is
// required; "peer" may be missing; without "GIP" both addresses are empty
// (the destination then resolves the requester itself); an "st" whose
// "rv" is missing or no failure counts as NS_ERROR_FAILURE, since only
// failures are ever sent.
struct ovCallbackMessage {
  nsCString mCommand;
  bool mHasPeer = false;
  nsCString mPeer;
  nsCString mLocal;
  nsCString mGlobal;
  nsresult mStatus = NS_ERROR_FAILURE;

  nsresult Read(ovIBencodedDictionary* aPacket);
};

// An address text (host, or host:port) as the IP address object reads it.
nsresult OV_CallbackParseAddress(const nsACString& aText, ovIIPAddress** aAddress);

class ovCallbackProtocol final : public ovIBinaryPacketProtocolListener,
                                 public ovICallbackService,
                                 public ovIConnectionMechanismListener,
                                 public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBINARYPACKETPROTOCOLLISTENER
  OV_DECL_OVICALLBACKSERVICE
  OV_DECL_OVICONNECTIONMECHANISMLISTENER
  OV_DECL_OVIOPERATIONLISTENER

  enum State : PRUint32 {
    kAccepted = 0,
    kForwarding = 1,
    kAnswered = 2,
    kRequester = 3,
    kHubForward = 4,
    kCallingBack = 5,
    kAcceptor = 6,
  };

  ovCallbackProtocol() = default;

  nsresult StartRequester(ovINetworkContext* aNetworkContext, const nsACString& aHub, const nsACString& aTarget,
                          ovICallbackService* aService);
  nsresult StartAccepted(ovISocketWrapper* aWrapper, ovINetworkContext* aNetworkContext,
                         ovICallbackService* aService);
  nsresult StartHubForward(ovINetworkContext* aNetworkContext, const nsACString& aSource,
                           const nsACString& aDestination, const nsACString& aLocal, const nsACString& aGlobal,
                           ovICallbackService* aPrevious);
  nsresult StartCallBack(ovINetworkContext* aNetworkContext, const nsACString& aRequester,
                         const nsACString& aLocal, const nsACString& aGlobal, ovICallbackService* aPrevious);
  void Finish(nsresult aStatus);
  // The request this leg served is done: nothing it hears goes anywhere.
  void ForgetService();

  PRUint32 GetState();

 private:
  ~ovCallbackProtocol() override = default;

  nsresult OnRequest(const ovCallbackMessage& aMessage);
  nsresult OnForward(const ovCallbackMessage& aMessage);
  nsresult OnConnected();
  nsresult OnAck();
  nsresult OnStatus(const ovCallbackMessage& aMessage);
  // The peer id the connection's remote proved ("" when none).
  nsCString AuthenticatedPeer();
  // The name of this host's own hub ("" when unknown).
  nsCString OwnHub();
  nsresult CallBack(ovIHostInfoStructure* aRequester);
  nsresult Send(ovIBencodedDictionary* aPacket);
  nsresult NewPacket(const char* aCommand, nsCOMPtr<class ovIBencodedDictionaryMutable>& aPacket);
  bool Finished();

  ovMutex mLock;
  nsCOMPtr<ovISocketTransport> mTransport OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBinaryPacketProtocol> mBinary OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCOMPtr<ovICallbackService> mService OV_GUARDED_BY(mLock);
  nsRefPtr<ovCallbackProtocol> mSubsequentProtocol OV_GUARDED_BY(mLock);
  nsCString mPeerId OV_GUARDED_BY(mLock);
  nsCString mSourcePeerId OV_GUARDED_BY(mLock);
  nsCString mLocalText OV_GUARDED_BY(mLock);
  nsCString mGlobalText OV_GUARDED_BY(mLock);
  PRUint32 mState OV_GUARDED_BY(mLock) = kAccepted;
  bool mFinished OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_P2P_TCP_CALLBACK_OVCALLBACKPROTOCOL_H_
