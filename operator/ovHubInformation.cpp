/*
 * Handle reads the kind of request from "A", looks up the mode set for that kind and builds one
 * answer dictionary whose "RV" carries the outcome. Refusals are collected in status and still
 * answered, whereas rv holds failures of the dictionary and list calls, which leave Handle as
 * errors with nothing queued. The hub's structure is kept as bencoded bytes and parsed anew for
 * each query, so calls share no parsed dictionary.
 */
#include "operator/ovHubInformation.h"

#include "nsComponentManagerUtils.h"
#include "operator/ovHubResolver.h"
#include "ovIBencodedList.h"
#include "ovIBencodedListMutable.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "operator_hub"

ovHubInformation::ovHubInformation(const nsACString& aHub, const std::string& aHubStructure)
    : mHub(aHub), mHubStructure(aHubStructure) {}

nsresult ovHubInformation::Handle(const nsACString& aSender, ovIBencodedDictionary* aPacket, Answers& aAnswers,
                                  bool* aClose) {
  NS_ENSURE_ARG_POINTER(aPacket);
  NS_ENSURE_ARG_POINTER(aClose);
  // One exchange per connection.
  *aClose = true;
  nsCString action;
  // A missing or unreadable "A" becomes the empty kind: its mode is looked up as "hubinfo." and,
  // in normal mode, a certified sender gets NS_ERROR_INVALID_ARG from the last branch.
  if (NS_FAILED(aPacket->GetString(nsCString("A"), action))) action.Truncate();
  const ovOperatorModes::Mode mode = ModeOf(std::string("hubinfo.") + action.get());
  if (mode == ovOperatorModes::kSilent) {
    *aClose = false;
    return NS_OK;
  }
  // Tested before the refuse mode and the sender, so an "R" goes unanswered even then.
  if (action.EqualsLiteral("R")) return NS_OK;
  nsCOMPtr<ovIBencodedDictionaryMutable> answer = OV_NewOperatorDictionary();
  NS_ENSURE_TRUE(answer, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv;
  nsresult status = NS_OK;
  if (mode == ovOperatorModes::kRefuse) {
    status = NS_ERROR_NOT_AVAILABLE;
  } else if (aSender.IsEmpty()) {
    status = OV_ERROR_SECURITY_NOTAUTHORIZED;
  } else if (action.EqualsLiteral("Q")) {
    nsCOMPtr<ovIBencodedDictionaryMutable> hub = OV_NewOperatorDictionary();
    nsCOMPtr<ovIBencodedListMutable> list = do_CreateInstance(OV_BENCODEDLIST_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(hub, NS_ERROR_OUT_OF_MEMORY);
    nsCOMPtr<ovIBencodedDictionary> structure;
    rv = OV_LoadOperatorDictionary(mHubStructure, getter_AddRefs(structure));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = hub->SetString(nsCString("N"), mHub);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = hub->SetDictionary(nsCString("H"), structure);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIBencodedDictionary> entry = do_QueryInterface(hub, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = list->AppendDictionary(entry);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIBencodedList> readable = do_QueryInterface(list, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = answer->SetList(nsCString("L"), readable);
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (action.EqualsLiteral("N")) {
    nsCString announced;
    if (NS_FAILED(aPacket->GetString(nsCString("N"), announced)) || !OV_IsCleanOperatorText(announced)) {
      status = NS_ERROR_INVALID_ARG;
    } else if (!announced.Equals(aSender)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Refused an announcement of %s in another name",
                     nsCString(aSender).get());
      status = OV_ERROR_SECURITY_NOTAUTHORIZED;
    } else {
      rv = answer->SetInt32(nsCString("T"), kAnnouncePeriod);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  } else {
    status = NS_ERROR_INVALID_ARG;
  }
  // The cast keeps the bits of the nsresult, so failure codes, which have the top bit set, travel
  // as negative integers.
  rv = answer->SetInt32(nsCString("RV"), PRInt32(status));
  NS_ENSURE_SUCCESS(rv, rv);
  aAnswers.push_back(answer);
  return NS_OK;
}
