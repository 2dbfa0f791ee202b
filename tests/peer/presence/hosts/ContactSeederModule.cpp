// A module for real hosts that gives a profile a contact:
// - "ovelandi.test.contact" (a common name): once the engine started, that
//   contact stored as a Peer with an established relation to which presence
//   is announced, with no relation certificate either way;
// - "ovelandi.test.ask_contact" (a common name) with
//   "ovelandi.test.ask_contact_id" (its Peer id): once the host is online,
//   that contact stored and asked for a relation through the relation
//   service, as the add-contact workflow asks (prearranged, then a Request).
// Both load the contacts' cache first, as the start-up will.
#include <new>

#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIGenericFactory.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIDatabaseDataSource.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerRelationService.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"

#include <string>

namespace {

#define CONTACT_SEEDER_CID \
  { 0x1c9d7e04, 0x6a2b, 0x4c8e, { 0x9f, 0x13, 0x70, 0xb5, 0x2e, 0x8d, 0x61, 0xa4 } }
#define CONTACT_SEEDER_CONTRACTID "@ovelandi/test/contact-seeder;1"

std::string Pref(const char* aName) {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  char* value = nullptr;
  if (!prefs || NS_FAILED(prefs->GetCharPref(aName, &value)) || !value) return std::string();
  std::string text = value;
  nsMemory::Free(value);
  return text;
}

class ContactSeeder final : public ovObserveSubscriber {
 public:
  ContactSeeder() {
    Subscribe("ovelandi-post-startup", this, &OnPostStartup);
    Subscribe("ovelandi-network-up", this, &OnNetworkUp);
  }

 private:
  ~ContactSeeder() = default;

  static nsresult OnPostStartup(void*, nsISupports*, const char*, const PRUnichar*) {
    Seed();
    return NS_OK;
  }
  static nsresult OnNetworkUp(void*, nsISupports*, const char*, const PRUnichar*) {
    static bool sAsked = false;
    if (!sAsked) sAsked = Ask();
    return NS_OK;
  }
  // Stores the contact under its Peer id and asks it for a relation.
  static bool Ask() {
    const std::string id = Pref("ovelandi.test.ask_contact"), peerId = Pref("ovelandi.test.ask_contact_id");
    if (id.empty() || peerId.empty()) return true;
    nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID);
    nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID);
    nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID);
    nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
    nsCOMPtr<ovIPeerRelationService> relations = do_GetService(OV_PEERRELATIONSERVICE_CONTRACTID);
    nsCOMPtr<ovIResourceDesc> type;
    nsCOMPtr<ovIResource> peer;
    if (!peers || NS_FAILED(peers->LoadCache())) return false;
    // Asked once: a later run finds the contact stored.
    nsCOMPtr<ovIResource> known;
    if (NS_SUCCEEDED(peers->GetPeerByCommonName(nsCString(id.c_str()), getter_AddRefs(known))) && known) return true;
    if (!factory || !source || !descriptions || !relations ||
        NS_FAILED(descriptions->GetDescription(nsCString("Peer"), getter_AddRefs(type))) ||
        NS_FAILED(factory->CreateResourceWithId(nsCString(peerId.c_str()), type, getter_AddRefs(peer))))
      return false;
    const std::string name = id.substr(0, id.find('@'));
    peer->SetProperty(nsCString("Id"), nsCString(peerId.c_str()));
    peer->SetProperty(nsCString("CommonName"), nsCString(id.c_str()));
    peer->SetProperty(nsCString("Name"), nsCString(name.c_str()));
    peer->SetProperty(nsCString("Email"), nsCString((name + "@example.test").c_str()));
    return NS_SUCCEEDED(source->Persist(peer)) && NS_SUCCEEDED(relations->PrearrangeRelation(peer)) &&
           NS_SUCCEEDED(relations->RequestRelation(peer, nsCString()));
  }
  static void Seed() {
    const std::string id = Pref("ovelandi.test.contact");
    if (id.empty()) return;
    nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID);
    // The start-up does not load the contacts' cache yet; presence finds
    // contacts only there (and the cache then follows what is stored).
    if (!peers || NS_FAILED(peers->LoadCache())) return;
    nsCOMPtr<ovIResource> known;
    if ((NS_SUCCEEDED(peers->GetPeerByCommonName(nsCString(id.c_str()), getter_AddRefs(known))) && known))
      return;
    nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID);
    nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID);
    nsCOMPtr<ovIResource> peer, metadata;
    if (!factory || !source ||
        NS_FAILED(factory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString("Peer"), getter_AddRefs(peer))))
      return;
    const std::string name = id.substr(0, id.find('@'));
    peer->SetProperty(nsCString("CommonName"), nsCString(id.c_str()));
    peer->SetProperty(nsCString("Name"), nsCString(name.c_str()));
    peer->SetProperty(nsCString("Email"), nsCString((name + "@example.test").c_str()));
    // The metadata of a stored resource writes through.
    if (NS_FAILED(source->Persist(peer))) return;
    if (NS_SUCCEEDED(peer->GetMetadata(getter_AddRefs(metadata))) && metadata) {
      metadata->SetProperty(nsCString("RelationStatus"), nsCString("established"));
      metadata->SetBoolProperty(nsCString("Subscribed"), PR_TRUE);
    }
  }
};

NS_GENERIC_FACTORY_CONSTRUCTOR(ContactSeeder)

const nsModuleComponentInfo kComponents[] = {
    {"Contact Seeder", CONTACT_SEEDER_CID, CONTACT_SEEDER_CONTRACTID, ContactSeederConstructor,
     &ovObserveSubscriber::RegisterSelf, &ovObserveSubscriber::UnregisterSelf},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovContactSeederModule, kComponents)
