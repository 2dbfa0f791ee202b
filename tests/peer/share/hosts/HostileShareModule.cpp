// A test module for a console host that shares like a hostile contact:
// once the contact named by the preference "ovelandi.test.hostile.to" is
// online it opens a share channel to it and sends, one "ShareResource"
// packet each, the resource documents 1.xml, 2.xml, ... of the folder in
// "ovelandi.test.hostile.dir", as written (no store of ours is read or
// changed). Each packet's outcome is a line on standard output:
//   hostile N: RESULT      (RESULT eight hex digits)
//   hostile done           (after the last outcome)
//   hostile failed: RESULT WHAT
#include <cstdio>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "core/static/ovObserveSubscriber.h"
#include "host/console/ovConsoleOutput.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIGenericFactory.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsIUTF8StringEnumerator.h"
#include "nsIVariant.h"
#include "nsString.h"
#include "ovIPacketChannelService.h"
#include "ovIPacketSender.h"
#include "ovIPresenceService.h"
#include "ovIResourceShareService.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacket.h"

namespace {

#define HOSTILE_SHARER_CID \
  { 0x3c81d6a2, 0x94e7, 0x4f10, { 0xa6, 0x2b, 0x5d, 0x19, 0xe0, 0x73, 0xc4, 0x8e } }
#define HOSTILE_SHARER_CONTRACTID "@ovelandi/test/hostile-sharer;1"

std::string Hex(nsresult aResult) {
  char hex[16];
  snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(aResult));
  return hex;
}

std::string Pref(const char* aName) {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  char* value = nullptr;
  if (!prefs || NS_FAILED(prefs->GetCharPref(aName, &value)) || !value) return "";
  std::string text(value);
  nsMemory::Free(value);
  return text;
}

// The documents 1.xml, 2.xml, ... up to the first missing one.
std::vector<std::string> Documents(const std::string& aDir) {
  std::vector<std::string> documents;
  for (int n = 1;; ++n) {
    std::ifstream in(aDir + "/" + std::to_string(n) + ".xml", std::ios::binary);
    if (!in) break;
    std::ostringstream text;
    text << in.rdbuf();
    documents.push_back(text.str());
  }
  return documents;
}

// A typed document writes every property of its type: one the text left
// out becomes an empty element (an empty list), as the product's own
// documents of a resource have it.
nsresult FillUnset(ovIXmlDocument* aDocument) {
  nsCOMPtr<nsIUTF8StringEnumerator> keys;
  nsresult rv = aDocument->GetKeyEnumerator(getter_AddRefs(keys));
  if (NS_FAILED(rv) || !keys) return rv;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(keys->HasMore(&more)) && more) {
    nsCString name;
    rv = keys->GetNext(name);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIVariant> value;
    if (NS_SUCCEEDED(aDocument->GetProperty(name, getter_AddRefs(value)))) continue;
    PRUint32 count = 0;
    if (NS_SUCCEEDED(aDocument->GetValueCount(name, &count)) &&
        NS_SUCCEEDED(aDocument->GetProperty(name, getter_AddRefs(value))))
      continue;
    nsCOMPtr<nsIWritableVariant> empty = do_CreateInstance(NS_VARIANT_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    empty->SetAsEmpty();
    rv = aDocument->SetProperty(name, empty);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

// Presence listener and the packets' status listener; called on the
// threads that made the change or acknowledged the packet.
class HostileSharer final : public ovIPresenceListener, public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS

  void Watch() {
    mTo = Pref("ovelandi.test.hostile.to");
    mDir = Pref("ovelandi.test.hostile.dir");
    if (mTo.empty() || mDir.empty()) return;
    nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID);
    if (!presence) {
      ovConsoleSay("hostile failed: " + Hex(NS_ERROR_NOT_AVAILABLE) + " no presence service");
      return;
    }
    nsCOMPtr<ovIPeerPresence> now;
    presence->GetPeerPresence(nsCString(mTo.c_str()), this, getter_AddRefs(now));
    if (now) OnPresenceChanged(now);
  }

  NS_IMETHOD OnPresenceChanged(ovIPeerPresence* aPresence) override {
    PRInt32 status = 0;
    if (!aPresence || NS_FAILED(aPresence->GetPeerPresenceStatus(&status)) || status != 3) return NS_OK;
    {
      std::lock_guard<std::mutex> lock(mLock);
      if (mStarted) return NS_OK;
      mStarted = true;
    }
    Send();
    return NS_OK;
  }

  NS_IMETHOD OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) override {
    std::string line;
    bool done = false;
    {
      std::lock_guard<std::mutex> lock(mLock);
      for (size_t i = 0; i < mPackets.size(); ++i)
        if (mPackets[i] == aPacket) {
          mPackets[i] = nullptr;
          line = "hostile " + std::to_string(i + 1) + ": " + Hex(aStatus);
          done = ++mTold == mPackets.size();
        }
    }
    if (line.empty()) return NS_OK;
    ovConsoleSay(line);
    if (done) {
      ovConsoleSay("hostile done");
      if (mChannel) mChannel->Close(NS_OK);
    }
    return NS_OK;
  }

 private:
  ~HostileSharer() = default;

  void Fail(nsresult aResult, const std::string& aWhat) { ovConsoleSay("hostile failed: " + Hex(aResult) + " " + aWhat); }

  void Send() {
    const std::vector<std::string> documents = Documents(mDir);
    nsresult rv;
    nsCOMPtr<ovIPacketChannelService> channels = do_GetService(OV_PACKETCHANNELSERVICE_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return Fail(rv, "no channel service");
    rv = channels->OpenChannel(nsCString(mTo.c_str()), PR_FALSE, getter_AddRefs(mChannel));
    if (NS_FAILED(rv)) return Fail(rv, "OpenChannel");
    rv = mChannel->Call(NS_LITERAL_CSTRING(OV_RESOURCESHARE_NAMESPACE));
    if (NS_FAILED(rv)) return Fail(rv, "Call");
    std::vector<nsCOMPtr<ovIXmlPacket>> packets;
    for (const std::string& text : documents) {
      nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
      if (NS_SUCCEEDED(rv)) rv = document->ParseString(nsCString(text.c_str()));
      if (NS_SUCCEEDED(rv)) rv = FillUnset(document);
      if (NS_FAILED(rv)) return Fail(rv, "document " + std::to_string(packets.size() + 1));
      nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
      if (NS_SUCCEEDED(rv)) rv = packet->Init(NS_LITERAL_CSTRING(OV_RESOURCESHARE_NAMESPACE), NS_LITERAL_CSTRING("ShareResource"));
      nsCOMPtr<ovIXmlChildList> children;
      if (NS_SUCCEEDED(rv)) rv = packet->GetChildren(getter_AddRefs(children));
      if (NS_SUCCEEDED(rv) && children) rv = children->Add(document);
      if (NS_FAILED(rv) || !children) return Fail(rv, "packet " + std::to_string(packets.size() + 1));
      packets.push_back(packet);
    }
    {
      std::lock_guard<std::mutex> lock(mLock);
      for (const auto& packet : packets) mPackets.push_back(packet.get());
    }
    // The same reliability as a share of the product's own.
    for (const auto& packet : packets) {
      rv = mChannel->Send(packet, this, OV_SHARE_PACKET_RELIABILITY);
      if (NS_FAILED(rv)) return Fail(rv, "Send");
    }
  }

  std::mutex mLock;
  std::string mTo, mDir;
  bool mStarted = false;
  nsCOMPtr<ovIPacketOutputChannel> mChannel;
  // The packets sent, in order; an entry is cleared once told.
  std::vector<ovIXmlPacket*> mPackets;
  size_t mTold = 0;
};
NS_IMPL_ISUPPORTS2(HostileSharer, ovIPresenceListener, ovIPacketStatusListener)

class HostileDriver final : public ovObserveSubscriber {
 public:
  HostileDriver() { Subscribe("ovelandi-post-startup", this, &OnPostStartup); }

 private:
  ~HostileDriver() = default;

  static nsresult OnPostStartup(void*, nsISupports*, const char*, const PRUnichar*) {
    // Lives as long as the presence service holds it.
    nsCOMPtr<HostileSharer> sharer = new HostileSharer();
    sharer->Watch();
    return NS_OK;
  }
};

NS_GENERIC_FACTORY_CONSTRUCTOR(HostileDriver)

const nsModuleComponentInfo kComponents[] = {
    {"Hostile Sharer", HOSTILE_SHARER_CID, HOSTILE_SHARER_CONTRACTID, HostileDriverConstructor,
     &ovObserveSubscriber::RegisterSelf, &ovObserveSubscriber::UnregisterSelf},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovHostileShareModule, kComponents)
