// Shared by the sharing tests: contacts with ids of the global form in the
// real store (PeerStoreFixture.h), resource XML as a peer sends it, and
// "ShareResource" packets. Main thread.
#ifndef OV_TESTS_PEER_SHARE_SHARESTORESUPPORT_H_
#define OV_TESTS_PEER_SHARE_SHARESTORESUPPORT_H_

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIPeerIdentification.h"
#include "ovIResource.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacket.h"

namespace sharetest {

// A stored Peer of that id; aRelation empty: none.
nsCOMPtr<ovIResource> StoreContact(const std::string& aId, const std::string& aCommonName,
                                   const std::string& aRelation);
// <aType> in the resource namespace with the elements (name, text) given.
std::string Document(const char* aType, const std::vector<std::pair<std::string, std::string>>& aElements);
nsCOMPtr<ovIXmlDocument> Parse(const std::string& aText);
nsCOMPtr<ovIXmlPacket> SharePacket(const std::vector<std::string>& aDocuments);
nsCOMPtr<ovIPeerIdentification> Identification(const std::string& aPeerId);
// 20 bytes made of aByte, in Base64.
std::string Digest(char aByte);
std::string Property(ovIResource* aResource, const char* aName);
std::string MetadataProperty(ovIResource* aResource, const char* aName);
std::vector<std::string> MetadataValues(ovIResource* aResource, const char* aName);
// The stored resource of the id, loaded anew; null when none.
nsCOMPtr<ovIResource> Stored(const std::string& aId);

}  // namespace sharetest

#endif  // OV_TESTS_PEER_SHARE_SHARESTORESUPPORT_H_
