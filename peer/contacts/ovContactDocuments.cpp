/*
 * Turns the registrar's packets into local contact objects: one function gathers a packet's child
 * documents, the other maps such a document to the resource with its Id, which it refreshes from
 * the document or creates.
 */
#include "peer/contacts/ovContactDocuments.h"

#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseService.h"
#include "ovIPropertyGetter.h"
#include "ovIResourceFactory.h"
#include "ovLog.h"

#define OV_LOG_MODULE "add_contact"

std::vector<nsCOMPtr<ovIXmlDocument>> OV_ContactChildDocuments(ovIXmlDocument* aParent) {
  std::vector<nsCOMPtr<ovIXmlDocument>> children;
  nsCOMPtr<nsISimpleEnumerator> all;
  if (!aParent || NS_FAILED(aParent->EnumerateChildren(getter_AddRefs(all))) || !all) return children;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    // A failing enumerator ends the list early, and the children gathered so far are still
    // returned; a child that is no XML document is skipped.
    if (NS_FAILED(all->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(next);
    if (child) children.push_back(child);
  }
  return children;
}

nsresult OV_ContactFromDocument(ovIXmlDocument* aDocument, ovIResource** aResult) {
  NS_ENSURE_TRUE_LOGGED(aDocument, "aDocument", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aResult, "aResult", NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aDocument);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = getter->GetPropertyAsString(nsCString("Id"), id);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(!id.IsEmpty(), "id", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  rv = database->GetResource(id, getter_AddRefs(resource));
  // Both NS_ERROR_NOT_AVAILABLE and a success with a null resource mean that the id is not stored.
  // Any other error goes to the else branch and is returned, since making a new object then could
  // duplicate an id that does exist.
  if (rv == NS_ERROR_NOT_AVAILABLE || (NS_SUCCEEDED(rv) && !resource)) {
    rv = factory->FromElement(aDocument, getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    NS_ENSURE_SUCCESS(rv, rv);
    rv = factory->LoadFromElement(resource, aDocument);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Only a FromElement that succeeds without giving an object can fail this test.
  NS_ENSURE_TRUE_LOGGED(resource, "resource", NS_ERROR_FAILURE);
  *aResult = resource.forget().take();
  return NS_OK;
}
