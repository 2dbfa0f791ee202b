// A module for the add-contact workflow's host tests, where the relation
// service's own work is beside the point: a
// stand-in relation service that trusts every relation certificate, shows
// the user's own certificate as the one issued to it, prearranges a
// relation as the service would ("invited" for a contact known by e-mail
// only, else "established") and prints each relation requested as
// "relation requested with ID: MESSAGE", and, once the
// engine started, the contact named by the preference
// "ovelandi.test.contact" (a common name) stored as a Peer with an
// established relation to which presence is announced, after loading the
// contacts' cache as the start-up will.
#include <new>

#include "core/static/ovObserveSubscriber.h"
#include "host/console/ovConsoleOutput.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIGenericFactory.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovICertificate.h"
#include "ovIDatabaseDataSource.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerRelationService.h"
#include "tests/peer/contacts/RelationServiceDoubleBase.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"

#include <string>

namespace {

#define RELATION_DOUBLE_CID \
  { 0x5e0a41c2, 0x93b7, 0x4f1d, { 0x8a, 0x66, 0x2d, 0x71, 0xc9, 0x0e, 0x4b, 0x35 } }
#define CONTACT_SEEDER_CID \
  { 0x1c9d7e04, 0x6a2b, 0x4c8e, { 0x9f, 0x13, 0x70, 0xb5, 0x2e, 0x8d, 0x61, 0xa4 } }
#define CONTACT_SEEDER_CONTRACTID "@ovelandi/test/contact-seeder;1"

class RelationDouble final : public peertest::RelationServiceDoubleBase {
 public:
  NS_DECL_ISUPPORTS
  // Started by the peer start-up as the real service is; it takes no packets.
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aNamespace) override {
    aNamespace.AssignLiteral("urn:Ovelandi:Relation.Service");
    return NS_OK;
  }
  NS_IMETHOD BreakRelation(ovIResource*) override { return NS_OK; }
  NS_IMETHOD GetRelationCertificate(ovIResource*, ovICertificate** aResult) override {
    nsresult rv;
    nsCOMPtr<ovICertificate> own = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    rv = own->InitFromNickname(nsCString("Ovelandi User Certificate"));
    if (NS_FAILED(rv)) return rv;
    *aResult = own.forget().take();
    return NS_OK;
  }
  NS_IMETHOD VerifyRelationCertificate(ovICertificate*, ovICertificate*, PRBool* aResult) override {
    *aResult = PR_TRUE;
    return NS_OK;
  }
  NS_IMETHOD PrearrangeRelation(ovIResource* aPeer) override {
    if (!aPeer) return NS_ERROR_INVALID_ARG;
    nsCString name, email;
    aPeer->GetProperty(nsCString("Name"), name);
    aPeer->GetProperty(nsCString("Email"), email);
    nsCOMPtr<ovIResource> metadata;
    nsresult rv = aPeer->GetMetadata(getter_AddRefs(metadata));
    if (NS_FAILED(rv) || !metadata) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    return metadata->SetProperty(nsCString("RelationStatus"),
                                 nsCString(name.Equals(email) ? "invited" : "established"));
  }
  NS_IMETHOD RequestRelation(ovIResource* aPeer, const nsACString& aMessage) override {
    if (!aPeer) return NS_ERROR_INVALID_ARG;
    nsCString id;
    aPeer->GetProperty(nsCString("CommonName"), id);
    ovConsoleSay("relation requested with " + std::string(id.get()) + ": " + PromiseFlatCString(aMessage).get());
    return NS_OK;
  }

 private:
  ~RelationDouble() = default;
};
NS_IMPL_ISUPPORTS(RelationDouble, ovIPeerRelationService, ovINetworkService)

class ContactSeeder final : public ovObserveSubscriber {
 public:
  ContactSeeder() { Subscribe("ovelandi-post-startup", this, &OnPostStartup); }

 private:
  ~ContactSeeder() = default;

  static nsresult OnPostStartup(void*, nsISupports*, const char*, const PRUnichar*) {
    Seed();
    return NS_OK;
  }
  static void Seed() {
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    char* value = nullptr;
    if (!prefs || NS_FAILED(prefs->GetCharPref("ovelandi.test.contact", &value)) || !value) return;
    const std::string id = value;
    nsMemory::Free(value);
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

NS_GENERIC_FACTORY_CONSTRUCTOR(RelationDouble)
NS_GENERIC_FACTORY_CONSTRUCTOR(ContactSeeder)

const nsModuleComponentInfo kComponents[] = {
    {"Relation Service Double", RELATION_DOUBLE_CID, OV_PEERRELATIONSERVICE_CONTRACTID, RelationDoubleConstructor,
     nullptr, nullptr},
    {"Contact Seeder", CONTACT_SEEDER_CID, CONTACT_SEEDER_CONTRACTID, ContactSeederConstructor,
     &ovObserveSubscriber::RegisterSelf, &ovObserveSubscriber::UnregisterSelf},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovRelationDoubleModule, kComponents)
