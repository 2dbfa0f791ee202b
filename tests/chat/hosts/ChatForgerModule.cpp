// A module for real hosts that speaks chat as a hostile peer would: once
// the contact that "ovelandi.test.forge_to" names (a common name) is seen
// online it opens a chat channel to it and sends, in order, a "Message"
// packet around each element of the file "ovelandi.test.forge_file": one
// a line, its name in the resource namespace, then its property names and
// values, all separated by tabs. For each it prints
//   "forged N acknowledged 0xSTATUS"
// when its final status came (N counts from 1), or "forging failed 0xRV"
// when the channel or a packet could not be sent at all.
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/static/ovObserveSubscriber.h"
#include "host/console/ovConsoleOutput.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIGenericFactory.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIProxyObjectManager.h"
#include "nsIRunnable.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIPacketChannelService.h"
#include "ovIPacketSender.h"
#include "ovIPresenceService.h"
#include "ovIResource.h"
#include "ovIResourceFactory.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacket.h"

namespace {

#define CHAT_FORGER_CID \
  { 0x7e3a51c2, 0x90d4, 0x4b17, { 0xa6, 0x2f, 0x15, 0xc8, 0x3e, 0x70, 0x9d, 0x42 } }
#define CHAT_FORGER_CONTRACTID "@ovelandi/test/chat-forger;1"

const char kChatNamespace[] = "urn:Ovelandi:Chat.Protocol.1";
const char kResourceNamespace[] = "http://www.ovelandi.org/schemas/resource";
// Acknowledged, as the chat protocol sends its messages.
const PRUint32 kReliability = 0x10003;

std::string Pref(const char* aName) {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  char* value = nullptr;
  if (!prefs || NS_FAILED(prefs->GetCharPref(aName, &value)) || !value) return std::string();
  std::string text = value;
  nsMemory::Free(value);
  return text;
}

std::string Hex(nsresult aCode) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", unsigned(aCode));
  return text;
}

// Final statuses of the sent packets, reported on the channel's thread.
class ForgedStatus final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETSTATUSLISTENER

  void Sent(ovIXmlPacket* aPacket, int aNumber) {
    std::lock_guard<std::mutex> lock(mLock);
    mNumbers[aPacket] = aNumber;
  }

 private:
  ~ForgedStatus() = default;
  std::mutex mLock;
  std::map<ovIXmlPacket*, int> mNumbers;
};

NS_IMPL_ISUPPORTS(ForgedStatus, ovIPacketStatusListener)

NS_IMETHODIMP ForgedStatus::OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) {
  int number = 0;
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto found = mNumbers.find(aPacket);
    if (found == mNumbers.end()) return NS_OK;
    number = found->second;
    mNumbers.erase(found);
  }
  ovConsoleSay("forged " + std::to_string(number) + " acknowledged " + Hex(aStatus));
  return NS_OK;
}

// Sends the file's packets once the party is seen online: before that
// they would only go to the offline storage.
class PartyOnline final : public ovIPresenceListener, public nsIRunnable {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPRESENCELISTENER
  NS_IMETHOD Run() override;

  // Open until the host quits: closing it would end the packets still
  // waiting for their acknowledgements.
  nsCOMPtr<ovIPacketOutputChannel> mChannel;

 private:
  ~PartyOnline() = default;
  nsresult Forge();
  std::mutex mLock;
  bool mSent = false;
};

NS_IMPL_ISUPPORTS(PartyOnline, ovIPresenceListener, nsIRunnable)

NS_IMETHODIMP PartyOnline::OnPresenceChanged(ovIPeerPresence* aPresence) {
  PRInt32 status = 0;
  nsCString name;
  if (!aPresence || NS_FAILED(aPresence->GetPeerPresenceStatus(&status)) || status != 3 ||
      NS_FAILED(aPresence->GetPeerCommonName(name)) || Pref("ovelandi.test.forge_to") != name.get())
    return NS_OK;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mSent) return NS_OK;
    mSent = true;
  }
  // Presence calls on the network's thread, which opening a channel waits
  // for: the packets go from the main thread, as the chat's own do.
  nsCOMPtr<nsIRunnable> proxy;
  nsresult rv = NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(nsIRunnable), static_cast<nsIRunnable*>(this),
                                     PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
  if (NS_SUCCEEDED(rv)) rv = proxy->Run();
  if (NS_FAILED(rv)) ovConsoleSay("forging failed " + Hex(rv));
  return NS_OK;
}

NS_IMETHODIMP PartyOnline::Run() {
  const nsresult rv = Forge();
  if (NS_FAILED(rv)) ovConsoleSay("forging failed " + Hex(rv));
  return NS_OK;
}

nsresult PartyOnline::Forge() {
  const std::string party = Pref("ovelandi.test.forge_to"), file = Pref("ovelandi.test.forge_file");
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  nsresult rv;
  nsCOMPtr<ovIPacketChannelService> channels = do_GetService(OV_PACKETCHANNELSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIPacketOutputChannel> channel;
  rv = channels->OpenChannel(nsCString(party.c_str()), PR_TRUE, getter_AddRefs(channel));
  if (NS_FAILED(rv)) return rv;
  if (!channel) return NS_ERROR_UNEXPECTED;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mChannel = channel;
  }
  rv = channel->Call(nsCString(kChatNamespace));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ForgedStatus> status = new ForgedStatus();
  for (size_t i = 0; i < lines.size(); ++i) {
    // Made as the chat protocol makes its own, from a resource with the
    // properties as given.
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
      const size_t tab = lines[i].find('\t', at);
      fields.push_back(lines[i].substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    nsCOMPtr<ovIResource> resource;
    rv = factory->CreateResourceByName(nsCString(kResourceNamespace), nsCString(fields[0].c_str()),
                                       getter_AddRefs(resource));
    if (NS_FAILED(rv)) return rv;
    if (!resource) return NS_ERROR_UNEXPECTED;
    for (size_t f = 1; f + 1 < fields.size(); f += 2) {
      rv = resource->SetProperty(nsCString(fields[f].c_str()), nsCString(fields[f + 1].c_str()));
      if (NS_FAILED(rv)) return rv;
    }
    nsCOMPtr<ovIXmlDocument> element;
    rv = factory->ToXml(resource, getter_AddRefs(element));
    if (NS_FAILED(rv)) return rv;
    if (!element) return NS_ERROR_UNEXPECTED;
    nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    rv = packet->Init(nsCString(kChatNamespace), nsCString("Message"));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<ovIXmlChildList> children;
    rv = packet->GetChildren(getter_AddRefs(children));
    if (NS_FAILED(rv)) return rv;
    if (!children) return NS_ERROR_UNEXPECTED;
    rv = children->Add(element);
    if (NS_FAILED(rv)) return rv;
    status->Sent(packet, int(i + 1));
    rv = channel->Send(packet, status, kReliability);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

class ChatForger final : public ovObserveSubscriber {
 public:
  ChatForger() {
    Subscribe("ovelandi-network-up", this, &OnNetworkUp);
    Subscribe("xpcom-shutdown", this, &OnShutdown);
  }

 private:
  ~ChatForger() = default;

  static nsCOMPtr<PartyOnline>& Listener() {
    static nsCOMPtr<PartyOnline> sListener;
    return sListener;
  }

  static nsresult OnNetworkUp(void*, nsISupports*, const char*, const PRUnichar*) {
    const std::string party = Pref("ovelandi.test.forge_to");
    if (party.empty() || Pref("ovelandi.test.forge_file").empty() || Listener()) return NS_OK;
    nsresult rv;
    nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) {
      Listener() = new PartyOnline();
      rv = presence->AddPresenceListener(nsCString(party.c_str()), Listener());
    }
    if (NS_FAILED(rv)) ovConsoleSay("forging failed " + Hex(rv));
    return NS_OK;
  }

  static nsresult OnShutdown(void*, nsISupports*, const char*, const PRUnichar*) {
    nsCOMPtr<PartyOnline> listener = Listener().forget();
    nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID);
    if (listener && presence)
      presence->RemovePresenceListener(nsCString(Pref("ovelandi.test.forge_to").c_str()), listener);
    if (listener) listener->mChannel = nullptr;
    return NS_OK;
  }
};

NS_GENERIC_FACTORY_CONSTRUCTOR(ChatForger)

const nsModuleComponentInfo kComponents[] = {
    {"Chat Forger", CHAT_FORGER_CID, CHAT_FORGER_CONTRACTID, ChatForgerConstructor, &ovObserveSubscriber::RegisterSelf,
     &ovObserveSubscriber::UnregisterSelf},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovChatForgerModule, kComponents)
