/*
 * Wraps the repeated steps of building and reading resource documents, so that the query classes
 * deal in plain strings and numbers. A document is created and named first, then given properties
 * or child documents. Each setter puts its value in a new variant, and each getter unpacks one;
 * the first failing step ends the call with its status.
 */
#include "resource/src/ovQueryDocuments.h"

#include "nsComponentManagerUtils.h"
#include "nsIVariant.h"
#include "ovIResourceDesc.h"
#include "ovIThreadsafeVariant.h"
#include "ovIXmlChildList.h"
#include "ovLog.h"

#define OV_LOG_MODULE "resource"

// Init gives the document its namespace and name. If it fails, aResult already holds the new
// object, so callers must check the status before using it.
nsresult OV_NewResourceDocument(const char* aName, nsCOMPtr<ovIXmlDocument>& aResult) {
  nsresult rv = NS_OK;
  aResult = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResult->Init(nsDependentCString(OV_RESOURCE_NS), nsDependentCString(aName));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult OV_SetTextProperty(ovIXmlDocument* aDocument, const char* aName, const nsACString& aValue) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = value->SetAsAUTF8String(aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return aDocument->SetProperty(nsDependentCString(aName), value);
}

nsresult OV_SetUint16Property(ovIXmlDocument* aDocument, const char* aName, PRUint16 aValue) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = value->SetAsUint16(aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return aDocument->SetProperty(nsDependentCString(aName), value);
}

nsresult OV_GetTextProperty(ovIXmlDocument* aDocument, const char* aName, nsACString& aResult) {
  nsCOMPtr<nsIVariant> value;
  nsresult rv = aDocument->GetProperty(nsDependentCString(aName), getter_AddRefs(value));
  NS_ENSURE_SUCCESS(rv, rv);
  // GetProperty can succeed with no variant; that is turned into NS_ERROR_NOT_AVAILABLE, so the
  // caller need not handle null.
  NS_ENSURE_TRUE(value, NS_ERROR_NOT_AVAILABLE);
  return value->GetAsAUTF8String(aResult);
}

nsresult OV_GetUint16Property(ovIXmlDocument* aDocument, const char* aName, PRUint16* aResult) {
  nsCOMPtr<nsIVariant> value;
  nsresult rv = aDocument->GetProperty(nsDependentCString(aName), getter_AddRefs(value));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(value, NS_ERROR_NOT_AVAILABLE);
  return value->GetAsUint16(aResult);
}

// The child goes into the parent's own child list, so calls made in sequence set the order in
// which children are added.
nsresult OV_AppendChildDocument(ovIXmlDocument* aParent, ovIXmlDocument* aChild) {
  nsCOMPtr<ovIXmlChildList> children;
  nsresult rv = aParent->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(children, NS_ERROR_UNEXPECTED);
  return children->Add(aChild);
}
