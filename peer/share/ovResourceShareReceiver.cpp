/*
 * Takes the "ShareResource" packets of one contact and stores the resources in them. Init looks
 * the contact up and sets mPeer only if it may share; OnPacketReceived refuses packets while mPeer
 * is null or the sender is another, and passes the child elements to StoreResource. That method
 * reads an element into a scratch object, tests type, right to change, version and children, and
 * only then loads the values; RecordSharer persists them and notes the sender in the metadata.
 * mRoot, the first resource whose values were taken, is what the listener is given.
 */
#include "peer/share/ovResourceShareReceiver.h"

#include <string>

#include "core/src/ovStreamUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIBinaryStorage.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIPeerAdapter.h"
#include "ovIFileCache.h"
#include "ovILexicalAnalyzer.h"
#include "ovILocalDataCacheManager.h"
#include "ovIPeerIdentification.h"
#include "ovIResource.h"
#include "ovIResourceFactory.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "resourceshare"

namespace {

const char kSharedBy[] = "SharedBy";
const char kNew[] = "New";
const char kReceiveStatus[] = "ReceiveStatus";
const char kIsPublished[] = "IsPublished";
const char kOwnerId[] = "OwnerId";
const char kRelationStatus[] = "RelationStatus";
const size_t kHashLength = 20;
// Nested child resources deeper than this are refused: a share never
// nests that far, and the walk stays bounded.
const int kMaxDepth = 16;

// A missing property or a null storage is no error: *aPresent stays false and aBytes empty.
// CompareHashes depends on both.
nsresult HashBytes(ovIResource* aResource, bool* aPresent, std::string& aBytes) {
  NS_ENSURE_NO_OBJECT;
  *aPresent = false;
  aBytes.clear();
  PRBool has = PR_FALSE;
  nsresult rv = aResource->HasProperty(NS_LITERAL_CSTRING("Hash"), &has);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!has) return NS_OK;
  nsCOMPtr<ovIBinaryStorage> storage;
  rv = aResource->GetBinaryProperty(NS_LITERAL_CSTRING("Hash"), getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!storage) return NS_OK;
  nsCOMPtr<nsIInputStream> stream;
  rv = storage->NewInputStream(0, getter_AddRefs(stream));
  NS_ENSURE_SUCCESS(rv, rv);
  // The limit is 21 and not 20, so that a value that is too long is not cut to a valid length and
  // accepted.
  rv = OV_ReadStreamToEnd(stream, kHashLength + 1, aBytes);
  if (NS_FAILED(rv)) return NS_ERROR_FAILURE;
  *aPresent = true;
  return NS_OK;
}

nsresult Metadata(ovIResource* aResource, ovIResource** aResult) {
  NS_ENSURE_NO_OBJECT;
  nsresult rv = aResource->GetMetadata(aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(*aResult, "metadata", NS_ERROR_UNEXPECTED);
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovResourceShareReceiver, ovIPacketReceiveListener)

ovResourceShareReceiver::ovResourceShareReceiver() = default;
ovResourceShareReceiver::~ovResourceShareReceiver() = default;

// Returning NS_OK does not mean that the contact may share. An empty id, an unknown contact, a
// resource that is no Peer and a "denied" relation all leave mPeer null, and OnPacketReceived then
// refuses with NS_ERROR_ABORT.
nsresult ovResourceShareReceiver::Init(ovIResourceShareListener* aListener, const nsACString& aPeerId) {
  mListener = aListener;
  // Kept as the session gave it, for the comparison with each packet's sender. mPeerId starts out
  // the same but may be replaced below by the stored Peer's id, the one written to "SharedBy".
  mIdentification = aPeerId;
  mPeerId = aPeerId;
  mPeer = nullptr;
  if (mPeerId.IsEmpty()) return NS_OK;
  nsresult rv;
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  rv = database->GetResource(mPeerId, getter_AddRefs(peer));
  if (rv == NS_ERROR_NOT_AVAILABLE || (NS_SUCCEEDED(rv) && !peer)) {
    // A session names its peer by the contact's common name: the sender
    // is the contact's Peer, and what is stored names that Peer's id.
    peer = nullptr;
    nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID);
    if (!adapter || NS_FAILED(adapter->GetPeerByCommonName(aPeerId, getter_AddRefs(peer))) || !peer) return NS_OK;
    rv = peer->GetId(mPeerId);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  // Only a stored contact may share: an id that names some other resource
  // is no sender.
  PRBool isPeer = PR_FALSE;
  rv = peer->IsOfType(NS_LITERAL_CSTRING("Peer"), &isPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!isPeer) return NS_OK;
  nsCOMPtr<ovIResource> metadata;
  rv = Metadata(peer, getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString relation;
  rv = metadata->GetProperty(nsCString(kRelationStatus), relation);
  NS_ENSURE_SUCCESS(rv, rv);
  if (relation.EqualsLiteral("denied")) return NS_OK;
  mPeer = peer;
  return NS_OK;
}

NS_IMETHODIMP ovResourceShareReceiver::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket,
                                                        ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPeer, "peerIdentification", NS_ERROR_ABORT);
  NS_ENSURE_ARG(aPacket);
  // Comes before the checks, so a refused packet is marked too.
  nsresult rv = aPacket->MarkSent();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString peerId;
  rv = aPeer->GetPeerId(peerId);
  NS_ENSURE_SUCCESS(rv, NS_ERROR_ABORT);
  // The channel's contact was checked in Init; a packet of anybody else is
  // refused like a stranger's.
  if (!mPeer || !peerId.Equals(mIdentification)) return NS_ERROR_ABORT;
  nsCString name;
  rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!name.EqualsLiteral("ShareResource")) return OV_ERROR_UNKNOWN_PACKET;
  nsCOMPtr<ovIXmlChildList> children;
  rv = aPacket->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(children, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISimpleEnumerator> elements;
  rv = children->Enumerate(getter_AddRefs(elements));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(elements->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = elements->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlDocument> element = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // The first element that fails ends the packet: those before it stay stored, those after it
    // are not looked at, and the listener is not called.
    rv = StoreResource(element);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // mRoot stays null as long as copies only add their sender as a sharer; the listener then hears
  // nothing.
  if (mListener && mRoot) mListener->OnResourceReceived(mRoot, mPeerId);
  return NS_OK;
}

// The four types are all that an element of the packet may be; StoreResource asks this of the
// incoming and of the stored resource. An IsOfType that fails counts as a no.
bool ovResourceShareReceiver::IsShareable(ovIResource* aResource) {
  NS_ENSURE_NO_OBJECT;
  for (const char* type : {"Message", "FileList", "Link", "File"}) {
    PRBool is = PR_FALSE;
    if (NS_SUCCEEDED(aResource->IsOfType(nsDependentCString(type), &is)) && is) return true;
  }
  return false;
}

// The sign tells how the incoming version stands to the stored one: 3 stored and 5 incoming give
// 1, 5 and 3 give -1. Compared as unsigned, a negative number ranks above every positive one, so 5
// stored and -1 incoming give 1.
int ovResourceShareReceiver::CompareVersions(PRInt64 aStored, PRInt64 aIncoming) {
  NS_ENSURE_NO_OBJECT;
  const PRUint64 stored = static_cast<PRUint64>(aStored), incoming = static_cast<PRUint64>(aIncoming);
  if (stored == incoming) return 0;
  return stored < incoming ? 1 : -1;
}

// Two absent hashes are equal, one absent and one present are not. A present hash of a length
// other than 20 gives an error and no verdict.
nsresult ovResourceShareReceiver::CompareHashes(ovIResource* aFirst, ovIResource* aSecond, bool* aEqual) {
  NS_ENSURE_NO_OBJECT;
  *aEqual = false;
  bool firstPresent = false, secondPresent = false;
  std::string first, second;
  nsresult rv = HashBytes(aFirst, &firstPresent, first);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = HashBytes(aSecond, &secondPresent, second);
  NS_ENSURE_SUCCESS(rv, rv);
  if (firstPresent) NS_ENSURE_TRUE_LOGGED(first.size() == kHashLength, "r == 20", NS_ERROR_FAILURE);
  if (secondPresent) NS_ENSURE_TRUE_LOGGED(second.size() == kHashLength, "r == 20", NS_ERROR_FAILURE);
  *aEqual = firstPresent == secondPresent && first == second;
  return NS_OK;
}

// Reads the owner off the front of an id: "ovelandi:42:7" gives "ovelandi:42". The second colon is
// required, so "ovelandi:42" alone fails, but what follows it is not read. On failure aOwner is
// empty.
nsresult ovResourceShareReceiver::OwnerFromId(const nsACString& aId, nsACString& aOwner) {
  NS_ENSURE_NO_OBJECT;
  aOwner.Truncate();
  nsresult rv;
  nsCOMPtr<ovILexicalAnalyzer> lexer = do_CreateInstance(OV_LEXICALANALYZER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = lexer->InitWithString(aId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString token;
  PRUint32 type = 0;
  rv = lexer->NextToken(token, &type);
  NS_ENSURE_SUCCESS(rv, NS_ERROR_NOT_AVAILABLE);
  NS_ENSURE_TRUE_LOGGED(type == ovILexicalAnalyzer::WORD && token.EqualsLiteral("ovelandi"), "check",
                        NS_ERROR_NOT_AVAILABLE);
  rv = lexer->NextToken(token, &type);
  NS_ENSURE_SUCCESS(rv, NS_ERROR_NOT_AVAILABLE);
  NS_ENSURE_TRUE_LOGGED(type == ovILexicalAnalyzer::SYMBOL && token.EqualsLiteral(":"), "check",
                        NS_ERROR_NOT_AVAILABLE);
  nsCString number;
  rv = lexer->NextToken(number, &type);
  NS_ENSURE_SUCCESS(rv, NS_ERROR_NOT_AVAILABLE);
  NS_ENSURE_TRUE_LOGGED(type == ovILexicalAnalyzer::INTEGER, "check", NS_ERROR_NOT_AVAILABLE);
  rv = lexer->NextToken(token, &type);
  NS_ENSURE_SUCCESS(rv, NS_ERROR_FAILURE);
  NS_ENSURE_TRUE_LOGGED(type == ovILexicalAnalyzer::SYMBOL && token.EqualsLiteral(":"), "check", NS_ERROR_FAILURE);
  aOwner.AssignLiteral("ovelandi:");
  aOwner.Append(number);
  return NS_OK;
}

// Two kinds of contact may change a stored resource: the owner named in its id, and the one it was
// first received from. For "ovelandi:42:7" the peer "ovelandi:42" is accepted without a look at
// the metadata.
nsresult ovResourceShareReceiver::MayChange(ovIResource* aStored, const nsACString& aId, const nsACString& aPeerId,
                                            bool* aResult) {
  NS_ENSURE_NO_OBJECT;
  *aResult = false;
  nsCString owner;
  if (NS_SUCCEEDED(OwnerFromId(aId, owner)) && owner.Equals(aPeerId)) {
    *aResult = true;
    return NS_OK;
  }
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = Metadata(aStored, getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The first sharer is the contact whose copy was stored; the ones after
  // it only said they have it too, and gained no say over it.
  nsCString first;
  rv = source->GetValueAt(metadata, nsCString(kSharedBy), 0, first);
  // No sharer recorded at all: nobody but the owner may change it, and *aResult stays false.
  if (rv == NS_ERROR_NOT_AVAILABLE) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = first.Equals(aPeerId);
  return NS_OK;
}

// Keeps a share from reaching other stored resources through its children. A child with an unknown
// or empty id counts as new; one whose id is already stored must be a child of the stored resource
// at the same place in the tree. It runs on the scratch copy and writes nothing.
nsresult ovResourceShareReceiver::CheckChildren(ovIResource* aIncoming, ovIResource* aStored,
                                                const nsACString& aPeerId, int aDepth) {
  NS_ENSURE_NO_OBJECT;
  // The depth is tested before the children are listed, and each level passes one more down, so
  // the recursion cannot go past 16.
  NS_ENSURE_TRUE_LOGGED(aDepth < kMaxDepth, "depth", NS_ERROR_ILLEGAL_VALUE);
  nsCOMPtr<nsISimpleEnumerator> children;
  nsresult rv = aIncoming->GetAllChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!children) return NS_OK;
  nsresult ov;
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &ov);
  NS_ENSURE_SUCCESS(ov, ov);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = children->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> child = do_QueryInterface(next);
    if (!child) continue;
    nsCString id;
    rv = child->GetId(id);
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool exists = PR_FALSE;
    if (!id.IsEmpty()) {
      rv = database->ResourceExists(id, &exists);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    nsCOMPtr<ovIResource> storedChild;
    if (exists) {
      rv = database->GetResource(id, getter_AddRefs(storedChild));
      NS_ENSURE_SUCCESS(rv, rv);
      PRBool own = PR_FALSE;
      // With aStored null, under a new resource, own stays false: a new list cannot take in a
      // child that is stored already. A failing HasChild refuses as well.
      if (aStored && storedChild) aStored->HasChild(storedChild, &own);
      if (!own) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s sent a child %s that is not the resource's",
                       nsCString(aPeerId).get(), id.get());
        return NS_ERROR_ILLEGAL_VALUE;
      }
    }
    rv = CheckChildren(child, storedChild, aPeerId, aDepth + 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovResourceShareReceiver::StoreResource(ovIXmlDocument* aElement) {
  NS_ENSURE_ARG(aElement);
  nsresult rv;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Read into an object of its own first: nothing of it reaches the store
  // before it was checked.
  nsCOMPtr<ovIResource> incoming;
  rv = factory->FromOutsideElement(aElement, getter_AddRefs(incoming));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(incoming, NS_ERROR_UNEXPECTED);
  nsCString id;
  rv = incoming->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!IsShareable(incoming)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s shared %s, which is of a type that is not shared",
                   mPeerId.get(), id.get());
    return NS_ERROR_ILLEGAL_VALUE;
  }
  // A copy without a version counts as version 0.
  PRInt64 version = 0;
  PRBool hasVersion = PR_FALSE;
  rv = incoming->HasProperty(NS_LITERAL_CSTRING("Version"), &hasVersion);
  NS_ENSURE_SUCCESS(rv, rv);
  if (hasVersion) {
    rv = incoming->GetInt64Property(NS_LITERAL_CSTRING("Version"), &version);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> existing;
  rv = database->GetResource(id, getter_AddRefs(existing));
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    existing = nullptr;
    rv = NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);

  bool updated = false;
  if (existing) {
    nsCString typeName;
    rv = aElement->GetName(typeName);
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool fits = PR_FALSE;
    // The element's name is taken as the type name. fits stays false if the call fails, which
    // refuses the copy.
    existing->IsOfType(typeName, &fits);
    if (!IsShareable(existing) || !fits) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s shared %s over a stored resource of another type",
                     mPeerId.get(), id.get());
      return NS_ERROR_ILLEGAL_VALUE;
    }
    bool mayChange = false;
    rv = MayChange(existing, id, mPeerId, &mayChange);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!mayChange) {
      // Somebody else's resource: the copy only says who has it too.
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s shared %s that it neither owns nor shared before",
                  mPeerId.get(), id.get());
      // Neither version nor children are checked, as nothing of the copy is loaded.
      return RecordSharer(existing, false, false);
    }
    PRInt64 storedVersion = 0;
    rv = existing->GetInt64Property(NS_LITERAL_CSTRING("Version"), &storedVersion);
    // An unreadable stored version counts as 0: a copy without a version is then equal to it and
    // not older.
    if (NS_FAILED(rv)) storedVersion = 0;
    const int order = CompareVersions(storedVersion, version);
    // Equal versions pass both this branch and the next: the values are loaded again, but updated
    // stays false and the cached data is not invalidated.
    if (order < 0) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s shared %s older than the stored one", mPeerId.get(),
                     id.get());
      return NS_ERROR_FAILURE;
    }
    if (order > 0) {
      bool equal = false;
      // Has to run before LoadFromElement, which puts the incoming values into existing; the old
      // hash would then be lost.
      rv = CompareHashes(existing, incoming, &equal);
      NS_ENSURE_SUCCESS(rv, rv);
      if (!equal) {
        nsCOMPtr<ovIDataProtocolRegistrar> registrar = do_GetService(OV_DATAPROTOCOLREGISTRAR_CONTRACTID, &rv);
        NS_ENSURE_SUCCESS(rv, rv);
        // A newer version with another hash means other content under the same id. The registrar's
        // information goes here; updated makes RecordSharer invalidate the cached data.
        rv = registrar->RemoveProtocolInformation(existing);
        NS_ENSURE_SUCCESS(rv, rv);
        updated = true;
      }
    }
  }
  // The last check before the element is applied. Below here its values go into the resource that
  // is kept, so a further check belongs above this point.
  rv = CheckChildren(incoming, existing, mPeerId);
  NS_ENSURE_SUCCESS(rv, rv);
  incoming = nullptr;

  nsCOMPtr<ovIResource> stored = existing;
  if (stored) {
    rv = factory->LoadFromElement(stored, aElement);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    rv = factory->FromElement(aElement, getter_AddRefs(stored));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(stored, NS_ERROR_UNEXPECTED);
  }
  return RecordSharer(stored, true, updated);
}

// Persists the resource and writes who shared it; aChanged: its values
// came from this packet (else only "SharedBy" is added).
nsresult ovResourceShareReceiver::RecordSharer(ovIResource* aResource, bool aChanged, bool aUpdated) {
  nsresult rv;
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool isFile = PR_FALSE;
  rv = aResource->IsOfType(NS_LITERAL_CSTRING("File"), &isFile);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovILocalDataCacheManager> caches;
  // Null for all but files, which skips both cache blocks below. A missing cache manager does the
  // same and is no error.
  if (isFile) caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID);
  if (aChanged && aUpdated && isFile && caches) {
    nsCOMPtr<ovIFileCache> cache;
    rv = caches->GetDataCacheAs(aResource, getter_AddRefs(cache));
    if (NS_SUCCEEDED(rv) && cache) {
      // Trouble with the cache is only logged; the share is stored all the same. Invalidate runs
      // only if SetTermination worked.
      rv = cache->SetTermination(PR_FALSE);
      if (NS_SUCCEEDED(rv)) rv = cache->Invalidate(PR_FALSE);
    }
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN,
                     "Assertion failed: NS_SUCCEEDED(rv), Data invalidation failed with result 0x%08x",
                     static_cast<unsigned>(rv));
  }
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aChanged) {
    // The owner is the id's, whatever the copy says.
    nsCString owner;
    if (NS_SUCCEEDED(OwnerFromId(id, owner))) {
      rv = aResource->SetProperty(nsCString(kOwnerId), owner);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    rv = source->Persist(aResource);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIResource> metadata;
  rv = Metadata(aResource, getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  // For a new resource this becomes the first sharer, the one MayChange reads at position 0.
  // ovResourceShareConfirmationSender takes the peers it writes to from the same values.
  rv = source->AddValue(metadata, nsCString(kSharedBy), mPeerId);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aChanged) {
    // ovResourceShareConfirmationService waits for this property to be set to "0" and then sends
    // the "Viewed" confirmation.
    rv = metadata->SetBoolProperty(nsCString(kNew), PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    if (isFile) {
      // Only a File's metadata keeps a download status: a Message or a
      // FileList has none to reset.
      rv = metadata->SetInt64Property(nsCString(kReceiveStatus), 0);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = metadata->SetBoolProperty(nsCString(kIsPublished), PR_TRUE);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  // A copy that only named its sender a sharer brought nothing new: the
  // contact is not marked as having shared something.
  if (!mRoot && aChanged) {
    // Set once, so later resources neither replace the listener's root nor mark the contact again.
    mRoot = aResource;
    nsCOMPtr<ovIResource> peerMetadata;
    rv = Metadata(mPeer, getter_AddRefs(peerMetadata));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = peerMetadata->SetBoolProperty(nsCString(kNew), PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (aChanged && isFile && caches) {
    nsCOMPtr<ovIFileCache> cache;
    if (NS_SUCCEEDED(caches->GetDataCacheAs(aResource, getter_AddRefs(cache))) && cache) {
      PRBool valid = PR_FALSE;
      // Neither the result nor valid is used: a share counts as received whatever the cache
      // answers about its data.
      cache->Validate(0, &valid);
    }
  }
  return NS_OK;
}
