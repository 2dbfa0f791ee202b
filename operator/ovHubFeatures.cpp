/*
 * Answers one features request per call with a single bencoded dictionary, or with nothing at all.
 * The mode configured for the command is looked up first, so silence or refusal takes precedence
 * over checking the command and the sender.
 */
#include "operator/ovHubFeatures.h"

#include "nsComponentManagerUtils.h"
#include "ovIBencodedList.h"
#include "ovIBencodedListMutable.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "operator_hub"

nsresult ovHubFeatures::Handle(const nsACString& aSender, ovIBencodedDictionary* aPacket, Answers& aAnswers,
                               bool* aClose) {
  NS_ENSURE_ARG_POINTER(aPacket);
  NS_ENSURE_ARG_POINTER(aClose);
  *aClose = false;
  nsCString command;
  // A missing "cmd" is treated as an empty command: its mode is looked up as "features." and,
  // unless that silences or refuses it, it is answered as invalid.
  if (NS_FAILED(aPacket->GetString(nsCString("cmd"), command))) command.Truncate();
  nsCOMPtr<ovIBencodedDictionaryMutable> answer = OV_NewOperatorDictionary();
  NS_ENSURE_TRUE(answer, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv;
  const ovOperatorModes::Mode mode = ModeOf(std::string("features.") + command.get());
  // Nothing is added to aAnswers and *aClose stays false, so the client sees an open connection
  // without a reply.
  if (mode == ovOperatorModes::kSilent) return NS_OK;
  if (mode == ovOperatorModes::kRefuse) {
    rv = answer->SetString(nsCString("res"), command);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = answer->SetInt32(nsCString("RV"), PRInt32(NS_ERROR_NOT_AVAILABLE));
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (!command.EqualsLiteral("dis")) {
    rv = answer->SetInt32(nsCString("RV"), PRInt32(NS_ERROR_INVALID_ARG));
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    rv = answer->SetString(nsCString("res"), nsCString("dis"));
    NS_ENSURE_SUCCESS(rv, rv);
    if (aSender.IsEmpty()) {
      rv = answer->SetInt32(nsCString("RV"), PRInt32(OV_ERROR_SECURITY_NOTAUTHORIZED));
      NS_ENSURE_SUCCESS(rv, rv);
    } else {
      nsCOMPtr<ovIBencodedListMutable> none = do_CreateInstance(OV_BENCODEDLIST_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      // The list is created through its mutable interface, while SetList is given the readable one
      // of the same object.
      nsCOMPtr<ovIBencodedList> readable = do_QueryInterface(none, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = answer->SetList(nsCString("disable"), readable);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  // Reached only with a finished answer; a failed setter returns earlier and leaves aAnswers
  // untouched.
  aAnswers.push_back(answer);
  return NS_OK;
}
