/*
 * Reads and writes packet properties as plain strings for assertions, and records the packets that
 * sessions deliver. A Tap added as session listener registers itself on each session as it opens;
 * packets then arrive through OnPacketReceived and are read back as copies. The recorded list and
 * the keep flag share one mutex, since delivery and reading may happen on different threads.
 */
#include "PacketTap.h"

#include <gtest/gtest.h>

#include "nsISimpleEnumerator.h"
#include "nsIVariant.h"
#include "nsVariant.h"
#include "ovIXmlChildList.h"
#include "ovNetworkErrors.h"

namespace sessiontest {

const char kAbsent[] = "<absent>";

std::string Text(ovIXmlDocument* aPacket, const char* aName) {
  nsCOMPtr<nsIVariant> value;
  // A failed lookup and a null value both read as kAbsent, while a value that is there but has no
  // text form reads as "<unreadable>", so a test can tell the two apart.
  if (NS_FAILED(aPacket->GetProperty(nsCString(aName), getter_AddRefs(value))) || !value) return kAbsent;
  nsCString text;
  if (NS_FAILED(value->GetAsAUTF8String(text))) return "<unreadable>";
  return text.get();
}

std::string NameOf(ovIXmlDocument* aPacket) {
  nsCString name;
  aPacket->GetName(name);
  return name.get();
}

std::string NamespaceOf(ovIXmlDocument* aPacket) {
  nsCString ns;
  aPacket->GetNamespace(ns);
  return ns.get();
}

void SetText(ovIXmlDocument* aPacket, const char* aName, const std::string& aValue) {
  nsCOMPtr<nsIWritableVariant> value = new nsVariant();
  value->SetAsAUTF8String(nsCString(aValue.c_str()));
  EXPECT_EQ(aPacket->SetProperty(nsCString(aName), value), NS_OK);
}

std::vector<nsCOMPtr<ovIXmlDocument>> Children(ovIXmlDocument* aPacket) {
  std::vector<nsCOMPtr<ovIXmlDocument>> out;
  nsCOMPtr<ovIXmlChildList> children;
  if (NS_FAILED(aPacket->GetChildren(getter_AddRefs(children))) || !children) return out;
  nsCOMPtr<nsISimpleEnumerator> items;
  children->Enumerate(getter_AddRefs(items));
  PRBool more = PR_FALSE;
  while (items && NS_SUCCEEDED(items->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    items->GetNext(getter_AddRefs(item));
    nsCOMPtr<ovIXmlDocument> doc = do_QueryInterface(item);
    // A child that is not an ovIXmlDocument goes in as null, which keeps the count and the
    // positions of the others.
    out.push_back(doc);
  }
  return out;
}

NS_IMPL_ISUPPORTS(Tap, ovIPacketReceiveListener, ovISessionListener)

NS_IMETHODIMP Tap::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification*) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mKeeping) mPackets.push_back(aPacket);
  // The tap records but does not claim the packet: it answers as a listener that does not know it.
  return OV_ERROR_UNKNOWN_PACKET;
}

NS_IMETHODIMP Tap::OnSessionOpened(ovISession* aSession) {
  ++mOpened;
  nsCOMPtr<ovIPacketFilterRegistry> registry = do_QueryInterface(aSession);
  // With no filter object and an empty namespace the tap asks for packets of all namespaces; a
  // failed registration goes back to the session.
  return registry->AddFilteredListener(nullptr, nsCString(), this);
}

void Tap::Clear() {
  std::lock_guard<std::mutex> lock(mLock);
  mPackets.clear();
}

void Tap::Close() {
  std::lock_guard<std::mutex> lock(mLock);
  mPackets.clear();
  mKeeping = false;
}

std::vector<nsCOMPtr<ovIXmlPacket>> Tap::All() {
  std::lock_guard<std::mutex> lock(mLock);
  return mPackets;
}

std::vector<nsCOMPtr<ovIXmlPacket>> Tap::OfNamespace(const char* aNamespace) {
  std::vector<nsCOMPtr<ovIXmlPacket>> out;
  std::lock_guard<std::mutex> lock(mLock);
  for (auto& packet : mPackets) {
    if (NamespaceOf(packet) == aNamespace) out.push_back(packet);
  }
  return out;
}

std::vector<nsCOMPtr<ovIXmlPacket>> Tap::Of(const char* aNamespace, const char* aName) {
  std::vector<nsCOMPtr<ovIXmlPacket>> out;
  std::lock_guard<std::mutex> lock(mLock);
  for (auto& packet : mPackets) {
    if (NamespaceOf(packet) == aNamespace && NameOf(packet) == aName) out.push_back(packet);
  }
  return out;
}

}  // namespace sessiontest
