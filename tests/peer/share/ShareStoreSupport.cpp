/*
 * Builds the inputs of the sharing tests and reads results back as plain strings. StoreContact
 * puts peers into the PeerStore database, and Stored fetches them by id; SharePacket runs each
 * text through Parse, and Document can write such texts. The gtest checks here are EXPECT ones, so
 * a failure is recorded and the helper goes on, sometimes returning null. The readers turn a
 * missing resource or value into an empty result instead of failing.
 */
#include "ShareStoreSupport.h"

#include <gtest/gtest.h>

#include "PeerStoreFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIBase64Utils.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceShareService.h"
#include "ovIResourceValueList.h"
#include "ovIXmlChildList.h"

namespace sharetest {

using peertest::PeerStore;

// CommonName and Name receive the same text, so a lookup by either finds the contact.
nsCOMPtr<ovIResource> StoreContact(const std::string& aId, const std::string& aCommonName,
                                   const std::string& aRelation) {
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  nsCOMPtr<ovIResourceDesc> type;
  EXPECT_EQ(descriptions->GetDescription(nsCString("Peer"), getter_AddRefs(type)), NS_OK);
  nsCOMPtr<ovIResource> peer;
  EXPECT_EQ(PeerStore::Factory()->CreateResourceWithId(nsCString(aId.c_str()), type, getter_AddRefs(peer)), NS_OK);
  // The failed check above is already recorded; returning null here avoids a crash on the calls
  // below.
  if (!peer) return peer;
  EXPECT_EQ(peer->SetProperty(nsCString("Id"), nsCString(aId.c_str())), NS_OK);
  EXPECT_EQ(peer->SetProperty(nsCString("CommonName"), nsCString(aCommonName.c_str())), NS_OK);
  EXPECT_EQ(peer->SetProperty(nsCString("Name"), nsCString(aCommonName.c_str())), NS_OK);
  EXPECT_EQ(PeerStore::Source()->Persist(peer), NS_OK);
  // The relation belongs to the metadata resource, not to the peer itself, so it is read back with
  // MetadataProperty. With an empty relation the metadata is not touched.
  if (!aRelation.empty()) {
    nsCOMPtr<ovIResource> metadata;
    EXPECT_EQ(peer->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    EXPECT_EQ(metadata->SetProperty(nsCString("RelationStatus"), nsCString(aRelation.c_str())), NS_OK);
  }
  return peer;
}

// Names and values go in unescaped and in the order given. A value may therefore carry nested
// elements, but a bare ampersand or less-than sign makes the text ill-formed.
std::string Document(const char* aType, const std::vector<std::pair<std::string, std::string>>& aElements) {
  std::string text = std::string("<") + aType + " xmlns=\"" + OV_RESOURCE_NS + "\">";
  for (const auto& [name, value] : aElements) text += "<" + name + ">" + value + "</" + name + ">";
  return text + "</" + aType + ">";
}

// A text that does not parse fails the test and is printed, yet the document object is still
// returned; null means only that it could not be created.
nsCOMPtr<ovIXmlDocument> Parse(const std::string& aText) {
  nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  EXPECT_TRUE(document);
  if (document) {
    EXPECT_EQ(document->ParseString(nsCString(aText.c_str())), NS_OK) << aText;
  }
  return document;
}

nsCOMPtr<ovIXmlPacket> SharePacket(const std::vector<std::string>& aDocuments) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  EXPECT_TRUE(packet);
  if (!packet) return packet;
  EXPECT_EQ(packet->Init(nsCString(OV_RESOURCESHARE_NAMESPACE), nsCString("ShareResource")), NS_OK);
  nsCOMPtr<ovIXmlChildList> children;
  EXPECT_EQ(packet->GetChildren(getter_AddRefs(children)), NS_OK);
  // Documents keep their order in the packet. One that could not be created is left out, so the
  // packet can hold fewer children than texts.
  for (const std::string& text : aDocuments) {
    nsCOMPtr<ovIXmlDocument> document = Parse(text);
    if (children && document) {
      EXPECT_EQ(children->Add(document), NS_OK);
    }
  }
  return packet;
}

nsCOMPtr<ovIPeerIdentification> Identification(const std::string& aPeerId) {
  nsCOMPtr<ovIPeerIdentification> peer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  EXPECT_TRUE(peer);
  if (peer) {
    EXPECT_EQ(peer->SetPeerId(nsCString(aPeerId.c_str())), NS_OK);
  }
  return peer;
}

// The result is always 28 characters: six full groups of three bytes give 24, and the two bytes
// left give three more and the padding.
std::string Digest(char aByte) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string bytes(20, aByte);
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits. The casts matter where char is signed: a byte of 0x80 or
    // above would otherwise extend its sign over the higher bits. For 'A' (0x41) v is 0x414141,
    // whose six-bit parts 16, 20, 5 and 1 give "QUFB".
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // 20 = 6 * 3 + 2: two bytes left, one '='.
  const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
  out += kAlphabet[(v >> 18) & 63];
  out += kAlphabet[(v >> 12) & 63];
  // Sixteen bits fill two characters and four bits of the third, whose low two bits stay zero. For
  // 'A' the parts are 16, 20 and 4, so the tail is "QUE=".
  out += kAlphabet[(v >> 6) & 63];
  out += '=';
  return out;
}

std::string Property(ovIResource* aResource, const char* aName) {
  nsCString value;
  if (aResource) aResource->GetProperty(nsCString(aName), value);
  return value.get();
}

// Missing metadata leaves the pointer null, which Property answers with "", so absent metadata and
// an empty property look alike.
std::string MetadataProperty(ovIResource* aResource, const char* aName) {
  nsCOMPtr<ovIResource> metadata;
  if (aResource) aResource->GetMetadata(getter_AddRefs(metadata));
  return Property(metadata, aName);
}

// An empty vector can mean no resource, no metadata or no value list; a test that must tell these
// apart has to check them separately.
std::vector<std::string> MetadataValues(ovIResource* aResource, const char* aName) {
  std::vector<std::string> values;
  nsCOMPtr<ovIResource> metadata;
  if (aResource) aResource->GetMetadata(getter_AddRefs(metadata));
  if (!metadata) return values;
  nsCOMPtr<ovIResourceValueList> list;
  if (NS_FAILED(metadata->GetPropertyValues(nsCString(aName), getter_AddRefs(list))) || !list) return values;
  PRUint32 count = 0;
  list->GetCount(&count);
  for (PRUint32 i = 0; i < count; ++i) {
    nsCString value;
    list->GetValue(i, value);
    values.push_back(value.get());
  }
  return values;
}

// A failed lookup becomes null without failing the test, so it can also be used to check that a
// resource is absent.
nsCOMPtr<ovIResource> Stored(const std::string& aId) {
  nsCOMPtr<ovIResource> resource;
  if (NS_FAILED(PeerStore::Database()->GetResource(nsCString(aId.c_str()), getter_AddRefs(resource))))
    return nullptr;
  return resource;
}

}  // namespace sharetest
