// A test module for a console host: once the host is online it drives the
// product's add-contact workflow as the user interface would, by the
// preferences
//   "ovelandi.test.create_contact" (an address): CreateContactByEmail;
//   "ovelandi.test.grouped_contact" (a user name): GetContactByName, then
//     the Peer found is stored in a new group "Friends" and added by name;
//   "ovelandi.test.denied_contact" (a user name): AddContactByName, then
//     the relation asked for declined with denial, as the user would.
// Each end is a line on standard output:
//   created: RESULT MESSAGE ID NAME RELATION
//   found: RESULT MESSAGE ID stored|unstored
//   added: RESULT MESSAGE
//   denied: RESULT ID RELATION
// RESULT is eight hex digits, MESSAGE "-" when empty, RELATION "-" none.
#include <cstdio>
#include <new>
#include <string>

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
#include "ovIAddContactUtil.h"
#include "ovIDatabaseDataSource.h"
#include "ovIOperationListener.h"
#include "ovIPeerRelationService.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"

namespace {

#define CONTACT_DRIVER_CID \
  { 0x2d6f0b83, 0x51ce, 0x4e27, { 0x9a, 0x40, 0x6b, 0x1d, 0x88, 0xf3, 0x05, 0xc9 } }
#define CONTACT_DRIVER_CONTRACTID "@ovelandi/test/contact-driver;1"
#define OV_LOG_MODULE "contact_driver"

// A null message and an empty one both print as "-", so the field is never blank: NS_OK with no
// message gives "00000000 -".
std::string Outcome(nsresult aResult, const char* aMessage) {
  char hex[16];
  snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(aResult));
  return std::string(hex) + " " + (aMessage && *aMessage ? aMessage : "-");
}

// A null resource gives "-" just as an empty value does, so callers pass a Peer on without
// checking it first.
std::string Text(ovIResource* aResource, const char* aName) {
  nsCString value;
  if (aResource) aResource->GetProperty(nsCString(aName), value);
  return value.IsEmpty() ? "-" : value.get();
}

// The status is a property of the Peer's metadata resource, not of the Peer itself. No Peer, a
// failed call and absent metadata all give "-".
std::string Relation(ovIResource* aPeer) {
  nsCOMPtr<ovIResource> metadata;
  if (!aPeer || NS_FAILED(aPeer->GetMetadata(getter_AddRefs(metadata))) || !metadata) return "-";
  return Text(metadata, "RelationStatus");
}

// False also covers a missing data source, a null resource and a failed query, so "unstored" alone
// does not prove that the store answered no.
bool Stored(ovIResource* aResource) {
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID);
  PRBool persisted = PR_FALSE;
  return source && aResource && NS_SUCCEEDED(source->IsPersisted(aResource, &persisted)) && persisted;
}

// The Peer stored and made the only member of a new group.
nsresult Group(ovIResource* aPeer) {
  nsresult rv;
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The Peer goes into the store first, then the named group, and only then is the one linked to
  // the other.
  rv = source->Persist(aPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> group;
  rv = factory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString("PeerList"), getter_AddRefs(group));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = group->SetProperty(nsCString("Name"), nsCString("Friends"));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = source->Persist(group);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  // The link is made with the "Id" property, which is not the "CommonName" that the output lines
  // print as ID.
  aPeer->GetProperty(nsCString("Id"), id);
  return source->AddValue(group, nsCString("Item"), id);
}

// Hears each workflow's one completion on the main thread.
class Steps final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  enum Kind { kCreate, kFind, kAdd, kDeny };
  // The name is used again only by kFind, whose second step adds the contact under it; the other
  // kinds just carry it.
  Steps(Kind aKind, const std::string& aName) : mKind(aKind), mName(aName) {}
  NS_IMETHOD OnAsyncResult(nsISupports* aResult, nsISupports*, const char* aMessage, nsresult aStatus) override {
    // A null result leaves peer null, and the helpers then print "-" or "unstored", so failures
    // still give a full line.
    nsCOMPtr<ovIResource> peer = do_QueryInterface(aResult);
    switch (mKind) {
      case kCreate:
        ovConsoleSay("created: " + Outcome(aStatus, aMessage) + " " + Text(peer, "CommonName") + " " +
                     Text(peer, "Name") + " " + Relation(peer));
        break;
      case kFind: {
        // Stored is asked before Group persists the Peer, so the line shows the state in which the
        // lookup left it.
        ovConsoleSay("found: " + Outcome(aStatus, aMessage) + " " + Text(peer, "CommonName") + " " +
                     (Stored(peer) ? "stored" : "unstored"));
        // A failed lookup ends the sequence here, and no "added:" line follows the "found:" one.
        if (NS_FAILED(aStatus) || !peer) break;
        nsresult rv = Group(peer);
        if (NS_FAILED(rv)) {
          // When one of the driver's own steps fails, MESSAGE names that step, here "grouping", so
          // the failure still appears as an "added:" line.
          ovConsoleSay("added: " + Outcome(rv, "grouping"));
          break;
        }
        nsCOMPtr<ovIAddContactUtil> util = do_CreateInstance(OV_ADDCONTACTUTIL_CONTRACTID, &rv);
        // The second workflow gets a listener of its own, whose kAdd completion prints the
        // "added:" line.
        nsCOMPtr<Steps> next = new Steps(kAdd, mName);
        if (NS_SUCCEEDED(rv)) rv = util->AddContactByName(nsCString(mName.c_str()), nsCString("again"), next);
        if (NS_FAILED(rv)) ovConsoleSay("added: " + Outcome(rv, "AddContactByName"));
        break;
      }
      case kAdd:
        ovConsoleSay("added: " + Outcome(aStatus, aMessage));
        break;
      case kDeny: {
        nsresult rv = aStatus;
        nsCOMPtr<ovIPeerRelationService> relations = do_GetService(OV_PEERRELATIONSERVICE_CONTRACTID);
        // Success of the workflow is not enough: without the relation service or a Peer the step
        // reports NS_ERROR_FAILURE. A workflow that failed keeps its own code and nothing is
        // declined.
        if (NS_SUCCEEDED(rv)) rv = relations && peer ? relations->DeclineRelation(peer, PR_TRUE) : NS_ERROR_FAILURE;
        char hex[16];
        // Formatted here and not by Outcome, because the "denied:" line has no MESSAGE field.
        snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(rv));
        // The relation is read after the decline, so it shows the status the decline left behind.
        ovConsoleSay("denied: " + std::string(hex) + " " + Text(peer, "CommonName") + " " + Relation(peer));
        break;
      }
    }
    return NS_OK;
  }

 private:
  ~Steps() = default;
  Kind mKind;
  std::string mName;
};
NS_IMPL_ISUPPORTS(Steps, ovIOperationListener)

std::string Preference(const char* aName) {
  // An unset or unreadable preference gives "", the same as one set to nothing, and OnUp takes
  // that as a step not asked for.
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  char* value = nullptr;
  if (!prefs || NS_FAILED(prefs->GetCharPref(aName, &value)) || !value) return "";
  std::string text = value;
  // GetCharPref hands over an allocated string, so it is copied first and then freed with the
  // XPCOM allocator.
  nsMemory::Free(value);
  return text;
}

class ContactDriver final : public ovObserveSubscriber {
 public:
  // OnUp is static and ignores the closure, so passing this only fills the argument.
  ContactDriver() { Subscribe("ovelandi-network-up", this, &OnUp); }

 private:
  ~ContactDriver() = default;

  static nsresult OnUp(void*, nsISupports*, const char*, const PRUnichar*) {
    // Shared by the whole process, so a network that comes up again does not repeat the steps. It
    // is set before the work, so a step that fails to start is not retried.
    static bool sDone = false;
    if (sDone) return NS_OK;
    sDone = true;
    nsresult rv;
    const std::string address = Preference("ovelandi.test.create_contact");
    // The three preferences are independent. Each one set starts its own workflow without waiting
    // for the others, so the output lines need not follow this order.
    if (!address.empty()) {
      nsCOMPtr<ovIAddContactUtil> util = do_CreateInstance(OV_ADDCONTACTUTIL_CONTRACTID, &rv);
      nsCOMPtr<Steps> steps = new Steps(Steps::kCreate, address);
      if (NS_SUCCEEDED(rv)) rv = util->CreateContactByEmail(nsCString(address.c_str()), steps);
      // Covers both a failed creation of the component and a call refused at once. The line then
      // ends after MESSAGE, which holds the method's name, with no ID, NAME or RELATION.
      if (NS_FAILED(rv)) ovConsoleSay("created: " + Outcome(rv, "CreateContactByEmail"));
    }
    const std::string name = Preference("ovelandi.test.grouped_contact");
    if (!name.empty()) {
      nsCOMPtr<ovIAddContactUtil> util = do_CreateInstance(OV_ADDCONTACTUTIL_CONTRACTID, &rv);
      nsCOMPtr<Steps> steps = new Steps(Steps::kFind, name);
      if (NS_SUCCEEDED(rv)) rv = util->GetContactByName(nsCString(name.c_str()), steps);
      if (NS_FAILED(rv)) ovConsoleSay("found: " + Outcome(rv, "GetContactByName"));
    }
    const std::string denied = Preference("ovelandi.test.denied_contact");
    if (!denied.empty()) {
      nsCOMPtr<ovIAddContactUtil> util = do_CreateInstance(OV_ADDCONTACTUTIL_CONTRACTID, &rv);
      nsCOMPtr<Steps> steps = new Steps(Steps::kDeny, denied);
      if (NS_SUCCEEDED(rv)) rv = util->AddContactByName(nsCString(denied.c_str()), EmptyCString(), steps);
      if (NS_FAILED(rv)) ovConsoleSay("denied: " + Outcome(rv, "AddContactByName"));
    }
    return NS_OK;
  }
};

// Defines the ContactDriverConstructor named in the table below. Creating the object is enough to
// subscribe it, as its constructor does that.
NS_GENERIC_FACTORY_CONSTRUCTOR(ContactDriver)

const nsModuleComponentInfo kComponents[] = {
    {"Contact Driver", CONTACT_DRIVER_CID, CONTACT_DRIVER_CONTRACTID, ContactDriverConstructor,
     &ovObserveSubscriber::RegisterSelf, &ovObserveSubscriber::UnregisterSelf},
};

}  // namespace

// Defines the entry point through which XPCOM reads the table. The two ovObserveSubscriber
// functions in it run when the component is registered and unregistered.
NS_IMPL_NSGETMODULE(ovContactDriverModule, kComponents)
