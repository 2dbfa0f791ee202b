#include "ChatDoubles.h"

#include <algorithm>
#include <atomic>

#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsISimpleEnumerator.h"
#include "nsXPCOM.h"
#include "ovIPropertySetter.h"
#include "ovIResourceDesc.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"

namespace chattest {

std::string Str(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

void Journal::Add(const std::string& aLine) {
  std::lock_guard<std::mutex> lock(mLock);
  mLines.push_back(aLine);
}

std::vector<std::string> Journal::Lines() {
  std::lock_guard<std::mutex> lock(mLock);
  return mLines;
}

std::vector<std::string> Journal::With(const std::string& aPrefix) {
  std::lock_guard<std::mutex> lock(mLock);
  std::vector<std::string> out;
  for (const std::string& line : mLines)
    if (line.compare(0, aPrefix.size(), aPrefix) == 0) out.push_back(line);
  return out;
}

void Journal::Clear() {
  std::lock_guard<std::mutex> lock(mLock);
  mLines.clear();
}

// --- channels ---

NS_IMPL_ISUPPORTS(OutputChannelDouble, ovIPacketOutputChannel, ovIPacketSender)

NS_IMETHODIMP OutputChannelDouble::Send(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener,
                                        PRUint32 aReliability) {
  if (NS_FAILED(mSendResult)) return mSendResult;
  nsCString ns, name;
  aPacket->GetNamespace(ns);
  aPacket->GetName(name);
  mJournal.Add("Send " + Str(ns) + " " + Str(name) + " " + std::to_string(aReliability));
  std::lock_guard<std::mutex> lock(mLock);
  mSent.push_back({aPacket, aListener, aReliability});
  return NS_OK;
}

NS_IMETHODIMP OutputChannelDouble::Call(const nsACString& aNamespace) {
  mJournal.Add("Call " + Str(aNamespace));
  return NS_OK;
}

NS_IMETHODIMP OutputChannelDouble::Close(nsresult aResult) {
  mJournal.Add("Close " + std::to_string(unsigned(aResult)));
  return NS_OK;
}

NS_IMETHODIMP OutputChannelDouble::GetPeerName(nsACString& aResult) {
  aResult.Assign(mPeer.c_str());
  return NS_OK;
}

std::vector<OutputChannelDouble::Sent> OutputChannelDouble::SentPackets() {
  std::lock_guard<std::mutex> lock(mLock);
  return mSent;
}

nsresult OutputChannelDouble::Acknowledge(size_t aIndex, nsresult aStatus) {
  Sent sent;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (aIndex >= mSent.size()) return NS_ERROR_INVALID_ARG;
    sent = mSent[aIndex];
  }
  if (!sent.mListener) return NS_ERROR_NOT_AVAILABLE;
  return sent.mListener->OnPacketStatus(this, sent.mPacket, aStatus);
}

NS_IMPL_ISUPPORTS(ChannelServiceDouble, ovIPacketChannelService, ovINetworkService)

NS_IMETHODIMP ChannelServiceDouble::GetNamespace(nsACString& aResult) {
  aResult.AssignLiteral(OV_CHANNEL_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ChannelServiceDouble::OpenChannel(const nsACString& aPeerName, PRBool,
                                                ovIPacketOutputChannel** aResult) {
  if (NS_FAILED(mOpenResult)) return mOpenResult;
  nsCOMPtr<OutputChannelDouble> channel = new OutputChannelDouble(Str(aPeerName));
  {
    std::lock_guard<std::mutex> lock(mLock);
    mOpened.push_back(channel);
  }
  *aResult = channel.forget().take();
  return NS_OK;
}

std::vector<nsCOMPtr<OutputChannelDouble>> ChannelServiceDouble::Opened() {
  std::lock_guard<std::mutex> lock(mLock);
  return mOpened;
}

void OutputChannelDouble::Forget() {
  std::vector<Sent> dropped;
  std::lock_guard<std::mutex> lock(mLock);
  dropped.swap(mSent);
}

void ChannelServiceDouble::Clear() {
  std::vector<nsCOMPtr<OutputChannelDouble>> opened;
  {
    std::lock_guard<std::mutex> lock(mLock);
    opened.swap(mOpened);
  }
  for (auto& channel : opened) channel->Forget();
  std::lock_guard<std::mutex> lock(mLock);
  mOpenResult = NS_OK;
}

NS_IMPL_ISUPPORTS(InputChannelDouble, ovIPacketInputChannel)

NS_IMETHODIMP InputChannelDouble::AddListener(ovIPacketChannelListener* aListener, const nsACString& aNamespace) {
  std::lock_guard<std::mutex> lock(mLock);
  mListener = aListener;
  mNamespace = Str(aNamespace);
  return NS_OK;
}

NS_IMETHODIMP InputChannelDouble::GetPeerId(nsACString& aResult) {
  aResult.Assign(mPeer.c_str());
  return NS_OK;
}

nsCOMPtr<ovIPacketChannelListener> InputChannelDouble::Listener() {
  std::lock_guard<std::mutex> lock(mLock);
  return mListener;
}

// --- versions ---

NS_IMPL_ISUPPORTS(VersionDouble, ovIHostVersionService)

NS_IMETHODIMP VersionDouble::GetVersion(const char* aPeer, PRInt32* aMajor, PRInt32* aMinor, nsACString& aRest) {
  std::lock_guard<std::mutex> lock(mLock);
  auto found = mVersions.find(aPeer ? aPeer : "");
  if (found == mVersions.end()) return NS_ERROR_NOT_AVAILABLE;
  *aMajor = found->second.first;
  *aMinor = found->second.second;
  aRest.Truncate();
  return NS_OK;
}

NS_IMETHODIMP VersionDouble::IsOlderThan(const char*, PRInt32, PRInt32, PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP VersionDouble::IsHisOlderThan(ovIHostInfoStructure*, PRInt32, PRInt32, PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

void VersionDouble::Set(const std::string& aPeer, PRInt32 aMajor, PRInt32 aMinor) {
  std::lock_guard<std::mutex> lock(mLock);
  mVersions[aPeer] = {aMajor, aMinor};
}

void VersionDouble::Clear() {
  std::lock_guard<std::mutex> lock(mLock);
  mVersions.clear();
}

// --- messages ---

NS_IMPL_ISUPPORTS(MessageDouble, ovIChatMessage)

MessageDouble::MessageDouble() = default;

NS_IMETHODIMP MessageDouble::SetResource(ovIResource* aResource) {
  if (!aResource) return NS_ERROR_NULL_POINTER;
  nsCString value;
  aResource->GetProperty(nsCString("ChatEventType"), value);
  mType = Str(value);
  aResource->GetProperty(nsCString("ChatBody"), value);
  mBody = Str(value);
  aResource->GetProperty(nsCString("OwnerId"), value);
  mOwner = Str(value);
  aResource->GetProperty(nsCString("ParentId"), value);
  mParent = Str(value);
  aResource->GetProperty(nsCString("ChatTimestamp"), value);
  mTimestamp = value.IsEmpty() ? 0 : PRTime(std::stoll(Str(value)));
  mCreated = true;
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::Create(const nsACString& aEventType, const nsACString& aOwnerPeerId,
                                    const nsACString& aPartyPeerId) {
  mCreated = true;
  mType = Str(aEventType);
  mOwner = Str(aOwnerPeerId);
  const std::string party = Str(aPartyPeerId);
  mParent = mOwner < party ? mOwner + "$" + party : party + "$" + mOwner;
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::FromElement(ovIXmlDocument*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP MessageDouble::ToElement(ovIXmlDocument** aResult) {
  if (!mCreated) return NS_ERROR_NOT_INITIALIZED;
  nsresult rv;
  nsCOMPtr<ovIXmlDocument> element = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  rv = element->Init(nsCString(OV_RESOURCE_NS), nsCString("ChatEvent"));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  setter->Init(element);
  setter->SetPropertyAsString(nsCString("ChatEventType"), nsCString(mType.c_str()));
  setter->SetPropertyAsString(nsCString("ChatBody"), nsCString(mBody.c_str()));
  setter->SetPropertyAsString(nsCString("OwnerId"), nsCString(mOwner.c_str()));
  setter->SetPropertyAsString(nsCString("ParentId"), nsCString(mParent.c_str()));
  *aResult = element.forget().take();
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::GetResource(ovIResource** aResult) {
  if (!mCreated) return NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<ResourceDouble> resource = new ResourceDouble("chat:" + mBody);
  resource->SetProperty(nsCString("ChatEventType"), nsCString(mType.c_str()));
  resource->SetProperty(nsCString("ChatBody"), nsCString(mBody.c_str()));
  resource->SetProperty(nsCString("OwnerId"), nsCString(mOwner.c_str()));
  resource->SetProperty(nsCString("ParentId"), nsCString(mParent.c_str()));
  resource->SetProperty(nsCString("ChatTimestamp"), nsCString(std::to_string(mTimestamp).c_str()));
  *aResult = resource.forget().take();
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::IsLocal(PRBool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = mOwner == sLocalId ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::GetEventType(nsACString& aResult) {
  aResult.Assign(mType.c_str());
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::GetBody(nsACString& aResult) {
  aResult.Assign(mBody.c_str());
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::SetBody(const nsACString& aBody) {
  mBody = Str(aBody);
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::GetOwnerId(nsACString& aResult) {
  aResult.Assign(mOwner.c_str());
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::GetParty(nsACString& aResult) {
  aResult.Assign(mShare.empty() ? "" : mShare[0].c_str());
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::SetParty(const nsACString& aPeerId) {
  mShare.push_back(Str(aPeerId));
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::GetTimestamp(PRTime* aResult) {
  *aResult = mTimestamp;
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::SetTimestamp(PRTime aTime) {
  mTimestamp = aTime;
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::GetListener(ovIChatProtocolListener** aResult) {
  if (!aResult) return NS_ERROR_INVALID_ARG;
  *aResult = mListener;
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

NS_IMETHODIMP MessageDouble::SetListener(ovIChatProtocolListener* aListener) {
  mListener = aListener;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(MessageFactory, nsIFactory)

NS_IMETHODIMP MessageFactory::CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<MessageDouble> message = new MessageDouble();
  {
    std::lock_guard<std::mutex> lock(mLock);
    mMade.push_back(message);
  }
  return message->QueryInterface(aIID, aResult);
}

std::vector<nsCOMPtr<MessageDouble>> MessageFactory::Made() {
  std::lock_guard<std::mutex> lock(mLock);
  return mMade;
}

void MessageFactory::Clear() {
  std::lock_guard<std::mutex> lock(mLock);
  mMade.clear();
}

// --- listener ---

NS_IMPL_ISUPPORTS(ListenerDouble, ovIChatProtocolListener)

NS_IMETHODIMP ListenerDouble::OnMessageStatus(ovIChatMessage* aMessage, nsresult aStatus) {
  char status[16];
  snprintf(status, sizeof status, "0x%08x", unsigned(aStatus));
  mJournal.Add(std::string("status ") + status);
  return NS_OK;
}

NS_IMETHODIMP ListenerDouble::OnProtocolClosed(ovIChatProtocol*, nsresult aStatus) {
  char status[16];
  snprintf(status, sizeof status, "0x%08x", unsigned(aStatus));
  mJournal.Add(std::string("closed ") + status);
  return NS_OK;
}

NS_IMETHODIMP ListenerDouble::OnOnlineStatus(PRBool aOnline) {
  mJournal.Add(aOnline ? "online" : "offline");
  return NS_OK;
}

NS_IMETHODIMP ListenerDouble::OnMessageReceived(ovIChatMessage* aMessage) {
  mJournal.Add("received");
  mReceived.push_back(aMessage);
  return mReceiveResult;
}

// --- window, user interface, history ---

NS_IMPL_ISUPPORTS(WindowDouble, ovIChatWindow)

namespace {
std::string Flag(PRBool aFlag) { return aFlag ? "true" : "false"; }
}  // namespace

NS_IMETHODIMP WindowDouble::Close() {
  mJournal.Add("Close");
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::Open(const nsACString& aPartyCommonName, const nsACString& aPartyName,
                                 ovIChatWindowListener* aListener) {
  ++mOpened;
  mListener = aListener;
  mJournal.Add("Open " + Str(aPartyCommonName) + " " + Str(aPartyName));
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::AddLink(const nsACString& aText, PRUint16 aLinkId, PRBool aAtEnd) {
  mJournal.Add("AddLink " + std::to_string(aLinkId) + " " + Flag(aAtEnd));
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::AddChatLine(const nsACString& aSender, const nsACString&, const nsACString& aBody,
                                        PRBool aAtEnd) {
  mJournal.Add("AddChatLine " + Str(aSender) + ": " + Str(aBody) + " " + Flag(aAtEnd));
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::AddNotice(const nsACString& aKind, const nsACString&, const nsACString& aText,
                                      PRBool aAtEnd) {
  mJournal.Add("AddNotice " + Str(aKind) + " " + Str(aText) + " " + Flag(aAtEnd));
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::RemoveLink(PRUint16 aLinkId) {
  mJournal.Add("RemoveLink " + std::to_string(aLinkId));
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::HideHistory(PRUint16 aLinkId) {
  mJournal.Add("HideHistory " + std::to_string(aLinkId));
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::SetLinkEnabled(PRUint16 aLinkId, PRBool aEnabled) {
  mJournal.Add("SetLinkEnabled " + std::to_string(aLinkId) + " " + Flag(aEnabled));
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::Refresh(PRBool aAtEnd) {
  mJournal.Add("Refresh " + Flag(aAtEnd));
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::Clear() {
  mJournal.Add("Clear");
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::ClearInput() {
  mJournal.Add("ClearInput");
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::EnableSendButton(PRBool aEnable) {
  mJournal.Add("EnableSendButton " + Flag(aEnable));
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::EnableTopicChange(PRBool aEnable) {
  mJournal.Add("EnableTopicChange " + Flag(aEnable));
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::NotifyIncoming() {
  mJournal.Add("NotifyIncoming");
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::Unused15() { return NS_OK; }
NS_IMETHODIMP WindowDouble::SetTopic(const nsACString& aTopic) {
  mJournal.Add("SetTopic " + Str(aTopic));
  return NS_OK;
}
NS_IMETHODIMP WindowDouble::SetTitle(const nsACString& aTitle) {
  mJournal.Add("SetTitle " + Str(aTitle));
  return NS_OK;
}

NS_IMPL_ISUPPORTS(WindowFactory, nsIFactory)

NS_IMETHODIMP WindowFactory::CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<WindowDouble> window = new WindowDouble();
  {
    std::lock_guard<std::mutex> lock(mLock);
    mMade.push_back(window);
  }
  return window->QueryInterface(aIID, aResult);
}

std::vector<nsCOMPtr<WindowDouble>> WindowFactory::Made() {
  std::lock_guard<std::mutex> lock(mLock);
  return mMade;
}

void WindowFactory::Clear() {
  std::lock_guard<std::mutex> lock(mLock);
  mMade.clear();
}

NS_IMPL_ISUPPORTS(UIServiceDouble, ovIChatUIService)

NS_IMETHODIMP UIServiceDouble::Init() {
  ++mInits;
  return mInitResult;
}

NS_IMETHODIMP UIServiceDouble::PropagateLinkClick(const nsACString&, PRInt32) { return NS_OK; }

NS_IMPL_ISUPPORTS(HistoryDouble, ovIChatHistory)

NS_IMETHODIMP HistoryDouble::Init(const nsACString& aMyPeerId, const nsACString& aPartyPeerId) {
  mOwn = Str(aMyPeerId);
  mParty = Str(aPartyPeerId);
  return NS_OK;
}

NS_IMETHODIMP HistoryDouble::AddMessage(ovIChatMessage* aMessage) {
  if (!aMessage) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<ovIResource> resource;
  nsresult rv = aMessage->GetResource(getter_AddRefs(resource));
  if (NS_FAILED(rv)) return rv;
  mStored.push_back(resource);
  return NS_OK;
}

NS_IMETHODIMP HistoryDouble::RemoveMessagesUpTo(PRUint32 aCount) {
  if (aCount > mStored.size()) return NS_OK;
  mStored.erase(mStored.begin(), mStored.begin() + aCount);
  return NS_OK;
}

namespace {

nsresult Slice(const std::vector<nsCOMPtr<ovIResource>>& aAll, PRUint32 aFrom, PRUint32 aCount, PRUint16 aOrdering,
               nsISimpleEnumerator** aResult) {
  std::vector<nsCOMPtr<ovIResource>> ordered = aAll;
  if (aOrdering == OV_CHAT_HISTORY_DESCENDING) std::reverse(ordered.begin(), ordered.end());
  std::vector<nsCOMPtr<nsISupports>> out;
  for (size_t i = aFrom; i < ordered.size() && (aCount == 0 || out.size() < aCount); ++i) out.push_back(nsCOMPtr<nsISupports>(ordered[i].get()));
  return NS_NewArrayEnumerator(aResult, std::move(out));
}

}  // namespace

NS_IMETHODIMP HistoryDouble::GetMessages(PRUint32 aFrom, PRUint32 aCount, PRUint16 aOrdering,
                                         nsISimpleEnumerator** aResult) {
  return Slice(mStored, aFrom, aCount, aOrdering, aResult);
}

NS_IMETHODIMP HistoryDouble::GetMessagesByType(const nsACString& aType, PRUint32 aFrom, PRUint32 aCount,
                                               PRUint16 aOrdering, nsISimpleEnumerator** aResult) {
  std::vector<nsCOMPtr<ovIResource>> typed;
  for (const auto& resource : mStored) {
    nsCString type;
    resource->GetProperty(nsCString("ChatEventType"), type);
    if (type.Equals(aType)) typed.push_back(resource);
  }
  return Slice(typed, aFrom, aCount, aOrdering, aResult);
}

NS_IMETHODIMP HistoryDouble::GetMessageCount(PRUint32* aResult) {
  *aResult = PRUint32(mStored.size());
  return NS_OK;
}

NS_IMPL_ISUPPORTS(HistoryFactory, nsIFactory)

NS_IMETHODIMP HistoryFactory::CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<HistoryDouble> history = new HistoryDouble();
  {
    std::lock_guard<std::mutex> lock(mLock);
    mMade.push_back(history);
  }
  return history->QueryInterface(aIID, aResult);
}

std::vector<nsCOMPtr<HistoryDouble>> HistoryFactory::Made() {
  std::lock_guard<std::mutex> lock(mLock);
  return mMade;
}

void HistoryFactory::Clear() {
  std::lock_guard<std::mutex> lock(mLock);
  mMade.clear();
}

// --- contacts and presence ---

NS_IMPL_ISUPPORTS(ResourceDouble, ovIResource)

NS_IMETHODIMP ResourceDouble::GetId(nsACString& aResult) {
  aResult.Assign(mId.c_str());
  return NS_OK;
}

NS_IMETHODIMP ResourceDouble::GetMetadata(ovIResource** aResult) {
  *aResult = mMetadata;
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

NS_IMETHODIMP ResourceDouble::GetProperty(const nsACString& aName, nsACString& aResult) {
  std::lock_guard<std::mutex> lock(mLock);
  auto found = mProperties.find(Str(aName));
  aResult.Assign(found == mProperties.end() ? "" : found->second.c_str());
  return NS_OK;
}

NS_IMETHODIMP ResourceDouble::SetProperty(const nsACString& aName, const nsACString& aValue) {
  std::lock_guard<std::mutex> lock(mLock);
  mProperties[Str(aName)] = Str(aValue);
  return NS_OK;
}

NS_IMPL_ISUPPORTS(PeerAdapterDouble, ovIPeerAdapter, ovIResourceAdapter)

NS_IMETHODIMP PeerAdapterDouble::IsEmailOnly(ovIResource* aPeer, PRBool* aResult) {
  nsCString name, email;
  aPeer->GetProperty(nsCString("Name"), name);
  aPeer->GetProperty(nsCString("Email"), email);
  *aResult = name.Equals(email) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP PeerAdapterDouble::GetMyPeer(ovIResource** aResult) {
  if (!mMe) return NS_ERROR_NOT_AVAILABLE;
  NS_ADDREF(*aResult = mMe);
  return NS_OK;
}

NS_IMETHODIMP PeerAdapterDouble::GetPeerByCommonName(const nsACString& aCommonName, ovIResource** aResult) {
  std::lock_guard<std::mutex> lock(mLock);
  auto found = mPeers.find(Str(aCommonName));
  if (found == mPeers.end()) return NS_ERROR_NOT_AVAILABLE;
  NS_ADDREF(*aResult = found->second);
  return NS_OK;
}

nsCOMPtr<ResourceDouble> PeerAdapterDouble::Add(const std::string& aCommonName, const std::string& aId,
                                                const std::string& aName, const std::string& aRelation) {
  nsCOMPtr<ResourceDouble> peer = new ResourceDouble(aId);
  peer->SetProperty(nsCString("CommonName"), nsCString(aCommonName.c_str()));
  peer->SetProperty(nsCString("Name"), nsCString(aName.c_str()));
  peer->SetProperty(nsCString("Email"), nsCString((aCommonName + ".mail").c_str()));
  peer->mMetadata = new ResourceDouble(aId + ".meta");
  peer->mMetadata->SetProperty(nsCString("RelationStatus"), nsCString(aRelation.c_str()));
  std::lock_guard<std::mutex> lock(mLock);
  mPeers[aCommonName] = peer;
  return peer;
}

void PeerAdapterDouble::Remove(const std::string& aCommonName) {
  std::lock_guard<std::mutex> lock(mLock);
  mPeers.erase(aCommonName);
}

void PeerAdapterDouble::Clear() {
  std::lock_guard<std::mutex> lock(mLock);
  mPeers.clear();
}

namespace {

class PresenceValue final : public ovIPeerPresence {
 public:
  NS_DECL_ISUPPORTS
  PresenceValue(const std::string& aName, PRInt32 aStatus) : mName(aName), mStatus(aStatus) {}
  NS_IMETHOD GetPeerCommonName(nsACString& aResult) override {
    aResult.Assign(mName.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetPeerPresenceStatus(PRInt32* aResult) override {
    *aResult = mStatus;
    return NS_OK;
  }
  NS_IMETHOD GetPeerPreviousPresenceStatus(PRInt32* aResult) override {
    *aResult = OV_PRESENCE_UNDETERMINED;
    return NS_OK;
  }
  NS_IMETHOD GetPeerPresenceStatusDescription(nsACString& aResult) override {
    aResult.Truncate();
    return NS_OK;
  }
  NS_IMETHOD GetPeer(ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~PresenceValue() = default;
  std::string mName;
  PRInt32 mStatus;
};
NS_IMPL_ISUPPORTS(PresenceValue, ovIPeerPresence)

}  // namespace

NS_IMPL_ISUPPORTS(PresenceDouble, ovIPresenceService, ovINetworkService)

NS_IMETHODIMP PresenceDouble::GetNamespace(nsACString& aResult) {
  aResult.AssignLiteral(OV_PRESENCE_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP PresenceDouble::AddPresenceListener(const nsACString&, ovIPresenceListener* aListener) {
  std::lock_guard<std::mutex> lock(mLock);
  mListeners.push_back(aListener);
  return NS_OK;
}

NS_IMETHODIMP PresenceDouble::RemovePresenceListener(const nsACString&, ovIPresenceListener* aListener) {
  std::lock_guard<std::mutex> lock(mLock);
  for (auto it = mListeners.begin(); it != mListeners.end(); ++it)
    if (*it == aListener) {
      mListeners.erase(it);
      return NS_OK;
    }
  return NS_ERROR_INVALID_ARG;
}

NS_IMETHODIMP PresenceDouble::GetPeerPresenceByResource(ovIResource* aPeer, ovIPresenceListener*,
                                                        ovIPeerPresence** aResult) {
  nsCString name;
  aPeer->GetProperty(nsCString("CommonName"), name);
  return GetPeerPresence(name, nullptr, aResult);
}

NS_IMETHODIMP PresenceDouble::GetPeerPresence(const nsACString& aCommonName, ovIPresenceListener*,
                                              ovIPeerPresence** aResult) {
  PRInt32 status = OV_PRESENCE_UNDETERMINED;
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto found = mStatus.find(Str(aCommonName));
    if (found != mStatus.end()) status = found->second;
  }
  *aResult = Presence(Str(aCommonName), status).forget().take();
  return NS_OK;
}

void PresenceDouble::Set(const std::string& aCommonName, PRInt32 aStatus) {
  std::lock_guard<std::mutex> lock(mLock);
  mStatus[aCommonName] = aStatus;
}

nsCOMPtr<ovIPeerPresence> PresenceDouble::Presence(const std::string& aCommonName, PRInt32 aStatus) {
  return new PresenceValue(aCommonName, aStatus);
}

size_t PresenceDouble::ListenerCount() {
  std::lock_guard<std::mutex> lock(mLock);
  return mListeners.size();
}

void PresenceDouble::Clear() {
  std::lock_guard<std::mutex> lock(mLock);
  mStatus.clear();
  mListeners.clear();
}

nsresult RegisterFactory(const char* aContractID, nsIFactory* aFactory) {
  static std::atomic<PRUint32> sNext{0};
  nsCOMPtr<nsIComponentRegistrar> registrar;
  nsresult rv = NS_GetComponentRegistrar(getter_AddRefs(registrar));
  if (NS_FAILED(rv)) return rv;
  nsCID cid = {0x6c4a0000u + sNext++, 0x3b1e, 0x4f27, {0x91, 0x5d, 0x0a, 0x7e, 0x2c, 0x48, 0x13, 0x66}};
  return registrar->RegisterFactory(cid, "chat test double", aContractID, aFactory);
}

namespace {

class SingletonFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit SingletonFactory(nsISupports* aObject) : mObject(aObject) {}
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override {
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    return mObject->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~SingletonFactory() = default;
  nsCOMPtr<nsISupports> mObject;
};
NS_IMPL_ISUPPORTS(SingletonFactory, nsIFactory)

}  // namespace

nsresult RegisterService(const char* aContractID, nsISupports* aObject) {
  nsCOMPtr<nsIFactory> factory = new SingletonFactory(aObject);
  return RegisterFactory(aContractID, factory);
}

nsCOMPtr<ovIXmlPacket> ChatPacket(const std::map<std::string, std::string>& aProperties, const char* aElementName) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet || NS_FAILED(packet->Init(nsCString(OV_CHAT_NAMESPACE), nsCString(OV_CHAT_MESSAGE_ELEMENT))))
    return nullptr;
  nsCOMPtr<ovIXmlDocument> element = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  if (!element || NS_FAILED(element->Init(nsCString(OV_RESOURCE_NS), nsCString(aElementName)))) return nullptr;
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
  if (!setter || NS_FAILED(setter->Init(element))) return nullptr;
  for (const auto& [name, value] : aProperties)
    setter->SetPropertyAsString(nsCString(name.c_str()), nsCString(value.c_str()));
  nsCOMPtr<ovIXmlChildList> children;
  packet->GetChildren(getter_AddRefs(children));
  if (!children) return nullptr;
  children->Add(element);
  return packet;
}

}  // namespace chattest
