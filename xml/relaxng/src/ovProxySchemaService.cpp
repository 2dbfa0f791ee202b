/*
 * Routes each registered element declaration to the proxy schema of its target namespace and keeps
 * references to the grammars it is given. RegisterElement finds or makes the schema under mLock,
 * offers a new one to the schema cache after unlocking, then lets the schema file the element.
 * GetSchema only looks up; it makes nothing for an unknown namespace.
 */
#include "xml/relaxng/src/ovProxySchemaService.h"

#include <new>

#include "nsISchema.h"
#include "nsServiceManagerUtils.h"
#include "ovIXmlSchemaCache.h"

#define OV_LOG_MODULE "xml"

NS_IMPL_ISUPPORTS(ovProxySchemaService, ovIProxySchemaService)

NS_IMETHODIMP ovProxySchemaService::AddGrammar(ovIRelaxNgGrammar* aGrammar) {
  NS_ENSURE_ARG(aGrammar);
  ovMutexLock lock(mLock);
  // Appended without a search, so a grammar added twice is listed twice.
  mGrammars.emplace_back(aGrammar);
  return NS_OK;
}

NS_IMETHODIMP ovProxySchemaService::RegisterElement(nsISchemaComponent* aElement) {
  nsCOMPtr<nsISchemaElement> element = do_QueryInterface(aElement);
  NS_ENSURE_ARG(element);
  nsString ns16;
  nsresult rv = element->GetTargetNamespace(ns16);
  NS_ENSURE_SUCCESS(rv, rv);
  std::string ns = NS_ConvertUTF16toUTF8(ns16).Storage();
  nsRefPtr<ovProxySchema> schema;
  bool made = false;
  {
    ovMutexLock lock(mLock);
    auto found = mSchemas.find(ns);
    if (found != mSchemas.end()) {
      schema = found->second;
    } else {
      schema = new (std::nothrow) ovProxySchema(nsCString(ns));
      NS_ENSURE_TRUE(schema, NS_ERROR_OUT_OF_MEMORY);
      mSchemas.emplace(ns, schema);
      // Set only by the call that inserted the schema, so concurrent registrations for one
      // namespace do not each offer it to the cache.
      made = true;
    }
  }
  if (made) {
    nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // The proxy schema stays in the map when the cache refuses it.
    rv = cache->AddSchema(static_cast<nsISchema*>(schema.get()));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The schema takes its own lock here, after this service's lock was released, so the two are not
  // nested.
  return schema->AddElement(element);
}

NS_IMETHODIMP ovProxySchemaService::GetSchema(const nsACString& aNamespace, nsISchema** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsRefPtr<ovProxySchema> schema;
  {
    ovMutexLock lock(mLock);
    auto found = mSchemas.find(std::string(nsCString(aNamespace).get()));
    if (found == mSchemas.end()) return NS_ERROR_NOT_AVAILABLE;
    schema = found->second;
  }
  return CallQueryInterface(static_cast<ovIProxySchema*>(schema.get()), aResult);
}
