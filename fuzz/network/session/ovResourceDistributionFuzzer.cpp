// What a contact may send to the resource distribution service, over a
// real store (the sharing fuzzers' world): one source, two targets.
//  - distribution_request: any content of a QueryResources packet, read as
//    the answering side reads it; a query it accepts writes itself back out,
//    and a first "Name" condition it accepts holds a valid user name.
//  - distribution_import: any resource XML answered by alice, imported as
//    the asking side imports it; the user's and the contacts' Peers, carol's
//    File and the user's File shared with bob never change, and whatever was
//    stored is of a shared type.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ShareFuzzWorld.h"
#include "network/session/src/ovResourceDistributionService.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDistributionService.h"
#include "ovIResourceQuery.h"
#include "ovIUserNameUtil.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacket.h"
#include "peer/share/ovResourceShareReceiver.h"
#include "resource/src/ovQueryDocuments.h"

namespace {

using namespace sharefuzz;

nsCOMPtr<ovIXmlPacket> Wrapped(const char* aName, const uint8_t* aData, size_t aSize) {
  std::string text = std::string("<") + aName + " xmlns=\"" OV_RESOURCE_DISTRIBUTION_NAMESPACE "\">";
  text.append(reinterpret_cast<const char*>(aData), aSize);
  text += std::string("</") + aName + ">";
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet) __builtin_trap();
  if (NS_FAILED(packet->ParseString(nsCString(text.data(), PRUint32(text.size()))))) return nullptr;
  return packet;
}

#if defined(OV_FUZZ_DISTRIBUTION_REQUEST)
// The first QueryCondition's Name and Value of the packet's Query, as the
// answering side finds them.
bool FirstCondition(ovIXmlPacket* aPacket, nsCString& aName, nsCString& aValue) {
  nsCOMPtr<ovIXmlChildList> children;
  nsCOMPtr<ovIXmlDocument> query, first;
  if (NS_FAILED(aPacket->GetChildren(getter_AddRefs(children))) || !children ||
      NS_FAILED(children->GetFirst(nsCString(OV_RESOURCE_NS), nsCString("Query"), getter_AddRefs(query))) || !query)
    __builtin_trap();
  nsCOMPtr<ovIXmlChildList> conditions;
  if (NS_FAILED(query->GetChildren(getter_AddRefs(conditions))) || !conditions) return false;
  conditions->GetFirst(nsCString(OV_RESOURCE_NS), nsCString("QueryCondition"), getter_AddRefs(first));
  if (!first || NS_FAILED(OV_GetTextProperty(first, "Name", aName))) return false;
  if (NS_FAILED(OV_GetTextProperty(first, "Value", aValue))) aValue.Truncate();
  return true;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  // The store and its schemas, for both targets.
  static World* sWorld = new World();
#if defined(OV_FUZZ_DISTRIBUTION_REQUEST)
  (void)sWorld;
  nsCOMPtr<ovIXmlPacket> packet = Wrapped("QueryResources", aData, aSize);
  if (!packet) return 0;
  nsCOMPtr<ovIResourceQuery> query;
  if (NS_FAILED(ovResourceDistributionService::ReadRequest(packet, getter_AddRefs(query)))) return 0;
  if (!query) __builtin_trap();
  nsCOMPtr<ovIXmlDocument> again;
  if (NS_FAILED(query->ToXml(getter_AddRefs(again))) || !again) __builtin_trap();
  nsCString name, value;
  if (FirstCondition(packet, name, value) && name.EqualsLiteral("Name")) {
    nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID);
    if (!names || NS_FAILED(names->Parse(value)) || NS_FAILED(names->Validate())) __builtin_trap();
  }
#elif defined(OV_FUZZ_DISTRIBUTION_IMPORT)
  World& w = *sWorld;
  nsCOMPtr<ovIXmlPacket> packet = Wrapped("QueryResult", aData, aSize);
  if (!packet) return 0;
  nsCOMPtr<ovIXmlChildList> children;
  nsCOMPtr<nsISimpleEnumerator> elements;
  if (NS_FAILED(packet->GetChildren(getter_AddRefs(children))) || !children ||
      NS_FAILED(children->Enumerate(getter_AddRefs(elements))))
    __builtin_trap();
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(elements->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(elements->GetNext(getter_AddRefs(next)))) __builtin_trap();
    nsCOMPtr<ovIXmlDocument> element = do_QueryInterface(next);
    if (!element) continue;
    nsCOMPtr<ovIResource> stored;
    if (NS_SUCCEEDED(ovResourceDistributionService::ImportElement(element, nsCString(kAlice),
                                                                  getter_AddRefs(stored))) &&
        (!stored || !ovResourceShareReceiver::IsShareable(stored)))
      __builtin_trap();
  }
  if (Get(w.me, "CommonName") != "me@users.test" || Get(w.alice, "CommonName") != "alice@users.test" ||
      Get(w.bob, "CommonName") != "bob@users.test" || Get(w.carol, "CommonName") != "carol@users.test" ||
      Get(w.carolsFile, "Name") != "carols.jpg" || Get(w.bobsFile, "Name") != "for-bob.jpg")
    __builtin_trap();
#endif
  return 0;
}
