// The packet channel service (see ovIPacketChannelService.h): the channel
// protocol's receiving handlers and the weak tables of channels.
#ifndef OV_NETWORK_SESSION_SRC_OVPACKETCHANNELSERVICE_H_
#define OV_NETWORK_SESSION_SRC_OVPACKETCHANNELSERVICE_H_

#include <atomic>
#include <string>
#include <unordered_map>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIWeakReference.h"
#include "ovINetworkContext.h"
#include "ovIPacketChannelService.h"

class ovPacketInputChannel;
class ovPacketOutputChannel;
class ovISession;
class ovIPeerIdentification;

class ovPacketChannelService final : public ovIPacketChannelService, public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  NS_IMETHOD OpenChannel(const nsACString& aPeerName, PRBool aKeepOnline, ovIPacketOutputChannel** aResult) override;

  ovPacketChannelService() = default;

  // A new id, entered for the channel in the accept table; the channel then
  // sends Connect with it.
  nsresult ConnectChannel(ovPacketOutputChannel* aChannel);
  // Asks the service registered under aNamespace to accept the channel.
  static nsresult ConnectService(ovINetworkContext* aContext, const nsACString& aNamespace,
                                 ovPacketInputChannel* aChannel);
  // A received property as text: missing is empty and no failure.
  static nsresult ReadText(ovIXmlPacket* aPacket, const char* aName, nsACString& aResult);
  static nsresult WriteText(ovIXmlPacket* aPacket, const char* aName, const nsACString& aValue);
  // Entries of the two tables, dead ones included.
  size_t InputEntries();
  size_t AcceptEntries();

 private:
  ~ovPacketChannelService() = default;
  struct InputEntry {
    nsCOMPtr<nsIWeakReference> mChannel;
    std::string mPeerId;
  };
  nsCOMPtr<ovINetworkContext> Context();
  nsresult NextId(nsACString& aId);
  // Input channels are keyed by their peer and id together: a peer finds
  // only its own, whatever ids another peer's channels have.
  static std::string InputKey(const std::string& aPeerId, const nsACString& aId);
  static nsresult PeerKey(ovIPeerIdentification* aPeer, std::string& aResult);
  // aPeerId's live channel aId, or the weak reference's failure with the
  // key removed.
  nsresult LookupInput(const std::string& aPeerId, const nsACString& aId, ovPacketInputChannel** aResult);
  nsresult LookupOutput(const nsACString& aId, ovPacketOutputChannel** aResult);
  // Also removes the keys of channels that are gone.
  nsresult CountOpenInputs(const std::string& aPeerId, PRUint32* aResult);
  // OV_ERROR_TOO_MANY_CHANNELS once aPeerId holds the most open input
  // channels a peer may.
  nsresult CheckPeerLimit(const std::string& aPeerId);
  void SweepAccepts();

  nsresult OnConnect(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult OnCall(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult OnAccept(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult OnClose(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult OnSequence(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);

  std::atomic<PRUint32> mCounter{0};
  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
  nsCString mNamespace OV_GUARDED_BY(mLock);
  ovMutex mInputLock;
  // By InputKey.
  std::unordered_map<std::string, InputEntry> mInputs OV_GUARDED_BY(mInputLock);
  ovMutex mAcceptLock;
  std::unordered_map<std::string, nsCOMPtr<nsIWeakReference>> mAccepts OV_GUARDED_BY(mAcceptLock);
};

#endif  // OV_NETWORK_SESSION_SRC_OVPACKETCHANNELSERVICE_H_
