/*
 * Converts host information between a bencoded dictionary and an XML property document, with both
 * directions driven by the kFields table. OV_HostInfoToDocument has the structure serialize itself
 * and copies the listed fields by kind; OV_HostInfoFromDocument fills a new dictionary from the
 * properties and leaves building a host structure to its caller. Names outside the table are
 * dropped either way. No state is kept between calls, and the result pointer is written only once
 * the whole conversion has succeeded.
 */
#include "peer/presence/ovHostInfoProperties.h"

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIStorageStream.h"
#include "nsString.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIHostInfoStructure.h"
#include "ovIPresenceService.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIXmlDocument.h"
#include "ovLog.h"

#define OV_LOG_MODULE "presence"

namespace {

enum Kind { kInteger, kText, kBinary };

struct Field {
  const char* mName;
  Kind mKind;
};

// Both functions loop over this table, so a field added here travels both ways. Its kind must
// match how Serialize stores it: if the getter for that kind fails, the field is left out without
// an error.
const Field kFields[] = {
    {"LocalAccessible", kInteger},     {"LocalAddress", kText},        {"GlobalAccessible", kInteger},
    {"GlobalAddress", kText},          {"LocalUDPAccessible", kInteger}, {"LocalUDPAddress", kText},
    {"GlobalUDPAccessible", kInteger}, {"GlobalUDPAddress", kText},    {"HttpsTunneling", kInteger},
    {"IsDR", kInteger},                {"NATType", kInteger},          {"RandevueServer", kText},
    {"Version", kText},                {"AgentLocale", kText},         {"Cert", kBinary},
};

}  // namespace

nsresult OV_HostInfoToDocument(ovIHostInfoStructure* aInfo, ovIXmlDocument** aResult) {
  NS_ENSURE_ARG(aInfo);
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv;
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aInfo->Serialize(dictionary);
  NS_ENSURE_SUCCESS(rv, rv);
  // Serialize writes through the mutable interface; the values are then read from the same object
  // through its reading interface.
  nsCOMPtr<ovIBencodedDictionary> fields = do_QueryInterface(dictionary, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = document->Init(nsCString(OV_NETWORK_INFO_NAMESPACE), nsCString("NetInfo"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(document);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const Field& field : kFields) {
    nsCString name(field.mName);
    switch (field.mKind) {
      case kInteger: {
        PRInt64 value = 0;
        // The continue belongs to the for loop, not the switch, so a field that cannot be read
        // also skips the check of rv below.
        if (NS_FAILED(fields->GetInt64(name, &value))) continue;
        rv = setter->SetPropertyAsInt64(name, value);
        break;
      }
      case kText: {
        nsCString value;
        if (NS_FAILED(fields->GetString(name, value))) continue;
        rv = setter->SetPropertyAsString(name, value);
        break;
      }
      case kBinary: {
        nsCOMPtr<nsIStorageStream> value;
        // A successful read without a stream counts as absent too, so a null value is not handed
        // to the setter.
        if (NS_FAILED(fields->GetBinary(name, getter_AddRefs(value))) || !value) continue;
        rv = setter->SetPropertyAsBinary(name, value);
        break;
      }
    }
    // Unlike a missing field, a failed write ends the conversion, and the half-filled document is
    // released.
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = document.forget().take();
  return NS_OK;
}

nsresult OV_HostInfoFromDocument(ovIXmlDocument* aDocument, ovIBencodedDictionaryMutable** aResult) {
  NS_ENSURE_ARG(aDocument);
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aDocument);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const Field& field : kFields) {
    nsCString name(field.mName);
    nsCString text;
    // Absent fields stay absent.
    if (NS_FAILED(getter->GetPropertyAsString(name, text))) continue;
    switch (field.mKind) {
      case kInteger: {
        PRInt64 value = 0;
        // The string read above only shows that the property is there. If this typed read fails,
        // the whole call fails: with IsDR present but not readable as an integer, the caller gets
        // no dictionary, not even the fields already copied.
        rv = getter->GetPropertyAsInt64(name, &value);
        NS_ENSURE_SUCCESS(rv, rv);
        rv = dictionary->SetInt64(name, value);
        break;
      }
      case kText:
        // Text needs no second read, and an empty string that was read successfully is stored as
        // empty, not skipped.
        rv = dictionary->SetString(name, text);
        break;
      case kBinary: {
        nsCOMPtr<nsIStorageStream> value;
        rv = getter->GetPropertyAsBinary(name, getter_AddRefs(value));
        NS_ENSURE_SUCCESS(rv, rv);
        rv = dictionary->SetBinary(name, value);
        break;
      }
    }
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = dictionary.forget().take();
  return NS_OK;
}
