/*
 * Keeps a table from identity to serialised host structure and answers stores and queries on it.
 * Handle picks the kind and its mode, then Store or Query fills the single answer: status becomes
 * its "RV", while a returned error means that the answer itself could not be built. The table
 * holds bytes rather than dictionaries, so Store serialises before it takes mLock and Query parses
 * after it has released it. The two free functions do these conversions and also serve the hub
 * information and the hub's start-up.
 */
#include "operator/ovHubResolver.h"

#include "core/src/ovStreamUtils.h"
#include "nsIInputStream.h"
#include "nsIStringInputStream.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "operator_hub"

namespace {

// The texts of a structure that peers read back.
const char* const kStructureTexts[] = {"LocalAddress", "GlobalAddress", "LocalUDPAddress", "GlobalUDPAddress",
                                       "RandevueServer", "Version", "AgentLocale"};

// Only texts that are present are judged: a listed key that is missing or cannot be read as a
// string passes, and keys outside the list are not looked at.
bool CleanStructure(ovIBencodedDictionary* aStructure) {
  for (const char* key : kStructureTexts) {
    nsCString text;
    if (NS_SUCCEEDED(aStructure->GetString(nsCString(key), text)) && !OV_IsCleanOperatorText(text)) return false;
  }
  return true;
}

}  // namespace

nsresult OV_SerializeOperatorDictionary(ovIBencodedDictionary* aDictionary, size_t aLimit, std::string& aBytes) {
  NS_ENSURE_ARG_POINTER(aDictionary);
  nsCOMPtr<nsIInputStream> stream;
  nsresult rv = aDictionary->Serialize(getter_AddRefs(stream));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(stream, NS_ERROR_FAILURE);
  rv = OV_ReadStreamToEnd(stream, aLimit, aBytes);
  // The stream reader reports the limit as a file error; it is translated here because Store puts
  // the code into the answer a peer reads.
  if (rv == NS_ERROR_FILE_TOO_BIG) return OV_ERROR_NETWORK_PACKET_TOO_LARGE;
  return rv;
}

// The result is null from the start, so an early return leaves the caller no stale pointer. On
// success the caller owns the reference that QueryInterface added.
nsresult OV_LoadOperatorDictionary(const std::string& aBytes, ovIBencodedDictionary** aDictionary) {
  NS_ENSURE_ARG_POINTER(aDictionary);
  *aDictionary = nullptr;
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = OV_NewOperatorDictionary();
  NS_ENSURE_TRUE(dictionary, NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<nsIInputStream> stream;
  nsresult rv = NS_NewCStringInputStream(getter_AddRefs(stream), nsCString(aBytes.data(), PRUint32(aBytes.size())));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = dictionary->Load(stream);
  NS_ENSURE_SUCCESS(rv, rv);
  return dictionary->QueryInterface(NS_GET_IID(ovIBencodedDictionary), reinterpret_cast<void**>(aDictionary));
}

// The hub's own structure goes straight into the table, past the checks of Store, so Query needs
// no special case for the hub.
ovHubResolver::ovHubResolver(const nsACString& aHub, const std::string& aHubStructure) : mHub(aHub) {
  ovMutexLock lock(mLock);
  mStructures[std::string(mHub.get())] = aHubStructure;
}

size_t ovHubResolver::StoredCount() {
  ovMutexLock lock(mLock);
  // The hub's entry is put in by the constructor and never removed, so the size is at least 1 and
  // the subtraction cannot wrap: the hub and three peers give 4 - 1 = 3.
  return mStructures.size() - 1;
}

nsresult ovHubResolver::Handle(const nsACString& aSender, ovIBencodedDictionary* aPacket, Answers& aAnswers,
                               bool* aClose) {
  NS_ENSURE_ARG_POINTER(aPacket);
  NS_ENSURE_ARG_POINTER(aClose);
  *aClose = false;
  nsCString action;
  if (NS_FAILED(aPacket->GetString(nsCString("A"), action))) action.Truncate();
  nsCOMPtr<ovIBencodedDictionaryMutable> answer = OV_NewOperatorDictionary();
  NS_ENSURE_TRUE(answer, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv;
  // The kind is part of the key, so "resolver.S" and "resolver.Q" can be in different modes. An
  // unreadable "A" is looked up as "resolver.".
  const ovOperatorModes::Mode mode = ModeOf(std::string("resolver.") + action.get());
  if (mode == ovOperatorModes::kSilent) return NS_OK;
  if (mode == ovOperatorModes::kRefuse) {
    // A refusal has the form of a regular answer: "RS" for a store, "RQ" for everything else,
    // unknown kinds included.
    rv = answer->SetString(nsCString("A"), nsCString(action.EqualsLiteral("S") ? "RS" : "RQ"));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString name;
    // A query's name is echoed as Query would do it, but an unreadable or unclean one leaves "Q"
    // out instead of empty.
    if (action.EqualsLiteral("Q") && NS_SUCCEEDED(aPacket->GetString(nsCString("Q"), name)) &&
        OV_IsCleanOperatorText(name)) {
      rv = answer->SetString(nsCString("Q"), name);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    rv = answer->SetInt32(nsCString("RV"), PRInt32(NS_ERROR_NOT_AVAILABLE));
    NS_ENSURE_SUCCESS(rv, rv);
    aAnswers.push_back(answer);
    return NS_OK;
  }
  if (action.EqualsLiteral("S")) {
    rv = Store(aSender, aPacket, answer);
  } else if (action.EqualsLiteral("Q")) {
    rv = Query(aSender, aPacket, answer);
  } else {
    // Nothing the client waits for: the connection goes.
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Resolver request of unknown kind from %s",
                   aSender.IsEmpty() ? "an unknown peer" : nsCString(aSender).get());
    *aClose = true;
    return NS_OK;
  }
  // Refusals by Store and Query come back as NS_OK with their code in "RV"; a failure here leaves
  // aAnswers untouched.
  NS_ENSURE_SUCCESS(rv, rv);
  aAnswers.push_back(answer);
  return NS_OK;
}

nsresult ovHubResolver::Store(const nsACString& aSender, ovIBencodedDictionary* aPacket,
                              ovIBencodedDictionaryMutable* aAnswer) {
  nsresult rv = aAnswer->SetString(nsCString("A"), nsCString("RS"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsresult status = NS_OK;
  nsCOMPtr<ovIBencodedDictionary> structure;
  std::string bytes;
  // The first test that fails decides the answer. Serialising happens inside a condition that also
  // assigns status: on failure the code is already in place and that branch has nothing left to
  // do, on success status is NS_OK and bytes is filled for the last branch.
  if (aSender.IsEmpty()) {
    status = OV_ERROR_SECURITY_NOTAUTHORIZED;
  } else if (NS_FAILED(aPacket->GetDictionary(nsCString("H"), getter_AddRefs(structure))) || !structure) {
    status = NS_ERROR_INVALID_ARG;
  } else if (NS_FAILED(status = OV_SerializeOperatorDictionary(structure, kMaxStructure, bytes))) {
  } else if (!CleanStructure(structure)) {
    status = NS_ERROR_INVALID_ARG;
  } else if (mHub.Equals(aSender)) {
    // Nobody stores in the hub's name, not even a second hub.
    status = OV_ERROR_SECURITY_NOTAUTHORIZED;
  } else {
    // The lock covers just this assignment. A later store by the same sender replaces the earlier
    // structure, so an identity has at most one entry.
    ovMutexLock lock(mLock);
    mStructures[std::string(nsCString(aSender).get())] = std::move(bytes);
  }
  if (NS_FAILED(status))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Refused a host information store of %s: 0x%08x",
                   aSender.IsEmpty() ? "an unknown peer" : nsCString(aSender).get(), unsigned(status));
  rv = aAnswer->SetInt32(nsCString("RV"), PRInt32(status));
  NS_ENSURE_SUCCESS(rv, rv);
  if (NS_SUCCEEDED(status)) {
    rv = aAnswer->SetInt32(nsCString("T"), kNotifyPeriod);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovHubResolver::Query(const nsACString& aSender, ovIBencodedDictionary* aPacket,
                              ovIBencodedDictionaryMutable* aAnswer) {
  nsresult rv = aAnswer->SetString(nsCString("A"), nsCString("RQ"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString name;
  nsresult status = NS_OK;
  if (NS_FAILED(aPacket->GetString(nsCString("Q"), name)) || !OV_IsCleanOperatorText(name)) {
    // Emptied before the echo below, so unclean text is not sent back. A clean name is echoed even
    // when the sender is then refused.
    name.Truncate();
    status = NS_ERROR_INVALID_ARG;
  } else if (aSender.IsEmpty()) {
    status = OV_ERROR_SECURITY_NOTAUTHORIZED;
  }
  rv = aAnswer->SetString(nsCString("Q"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  std::string bytes;
  if (NS_SUCCEEDED(status)) {
    ovMutexLock lock(mLock);
    auto found = mStructures.find(std::string(name.get()));
    if (found == mStructures.end()) {
      status = OV_ERROR_NETWORK_BAD_HUB_ANSWER;
    } else {
      // A copy, because another thread may replace the entry as soon as the lock is released.
      bytes = found->second;
    }
  }
  if (NS_SUCCEEDED(status)) {
    nsCOMPtr<ovIBencodedDictionary> structure;
    status = OV_LoadOperatorDictionary(bytes, getter_AddRefs(structure));
    if (NS_SUCCEEDED(status)) {
      rv = aAnswer->SetDictionary(nsCString("H"), structure);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  // A structure that does not parse is reported here as well, in an answer without "H".
  return aAnswer->SetInt32(nsCString("RV"), PRInt32(status));
}
