/*
 * Turns down schema loads with an error that tells the cause, and passes lookups to a built-in
 * collection it owns. Load and LoadAsync both end in RefuseLoad, which uses IsRemoteURI to choose
 * between two errors and logs the URI. The lookups go straight to mBuiltins, which is set in the
 * constructor and never replaced, so no load has to come before them.
 */
#include "nsSchemaLoader.h"

#include <new>

#include "nsBuiltinSchemaCollection.h"
#include "nsIGenericFactory.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "schema"

nsSchemaLoader::nsSchemaLoader() : mBuiltins(new nsBuiltinSchemaCollection()) {}

NS_IMPL_ISUPPORTS(nsSchemaLoader, nsISchemaLoader, nsISchemaCollection)

bool nsSchemaLoader::IsRemoteURI(const nsAString& aURI) {
  // A scheme is a letter, then letters, digits, '+', '-' or '.', then ':'.
  PRUint32 i = 0;
  const PRUint32 n = aURI.Length();
  auto isAlpha = [](PRUnichar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (n == 0 || !isAlpha(aURI[0])) return false;
  while (i < n && (isAlpha(aURI[i]) || (aURI[i] >= '0' && aURI[i] <= '9') || aURI[i] == '+' ||
                   aURI[i] == '-' || aURI[i] == '.'))
    ++i;
  // Without a colon right after the scheme characters the URI is relative and counts as not
  // remote: "schemas/a.xsd" stops at the slash, i = 7. For "HTTP:a.xsd" the colon is at i = 4 and
  // the scheme becomes "http", which is not in the local list, so the answer is true.
  if (i == n || aURI[i] != ':') return false;
  nsString scheme(Substring(aURI, 0, i));
  scheme.ToLowerCase();
  static const char* const kLocal[] = {"file", "resource", "chrome", "jar", "data", "about"};
  for (const char* local : kLocal)
    if (scheme.EqualsLiteral(local)) return false;
  return true;
}

// There is no success path: an empty URI gives NS_ERROR_INVALID_ARG, a remote one
// NS_ERROR_SCHEMA_LOADING_ERROR, and a local or relative one NS_ERROR_NOT_IMPLEMENTED.
nsresult nsSchemaLoader::RefuseLoad(const nsAString& aSchemaURI) {
  NS_ENSURE_TRUE(!aSchemaURI.IsEmpty(), NS_ERROR_INVALID_ARG);
  NS_ConvertUTF16toUTF8 uri(aSchemaURI);
  if (IsRemoteURI(aSchemaURI)) {
    NS_LogPlatformMessage(1, OV_LOG_MODULE, __FILE__, __LINE__, this, 2, "remote schema refused: %s", uri.get());
    return NS_ERROR_SCHEMA_LOADING_ERROR;
  }
  NS_LogPlatformMessage(1, OV_LOG_MODULE, __FILE__, __LINE__, this, 2, "schema documents are not read: %s",
                        uri.get());
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsSchemaLoader::Load(const nsAString& aSchemaURI, nsISchema** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  return RefuseLoad(aSchemaURI);
}

// The refusal is the return value; the listener must be non-null but is never called.
NS_IMETHODIMP nsSchemaLoader::LoadAsync(const nsAString& aSchemaURI, nsISchemaLoadListener* aListener) {
  NS_ENSURE_ARG_POINTER(aListener);
  return RefuseLoad(aSchemaURI);
}

NS_IMETHODIMP nsSchemaLoader::ProcessSchemaElement(nsIDOMElement* aElement,
                                                   nsIWebServiceErrorHandler* aErrorHandler,
                                                   nsISchema** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // The result is already cleared, so it is null for a null element too; the error handler is not
  // told of either failure.
  NS_ENSURE_ARG(aElement);
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsSchemaLoader::GetSchema(const nsAString& aTargetNamespace, nsISchema** aResult) {
  return mBuiltins->GetSchema(aTargetNamespace, aResult);
}

NS_IMETHODIMP nsSchemaLoader::GetElement(const nsAString& aName, const nsAString& aNamespace,
                                         nsISchemaElement** aResult) {
  return mBuiltins->GetElement(aName, aNamespace, aResult);
}

NS_IMETHODIMP nsSchemaLoader::GetAttribute(const nsAString& aName, const nsAString& aNamespace,
                                           nsISchemaAttribute** aResult) {
  return mBuiltins->GetAttribute(aName, aNamespace, aResult);
}

NS_IMETHODIMP nsSchemaLoader::GetType(const nsAString& aName, const nsAString& aNamespace,
                                      nsISchemaType** aResult) {
  return mBuiltins->GetType(aName, aNamespace, aResult);
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsSchemaLoader)
NS_PLATFORM_COMPONENT(SchemaLoader, "Schema Loader", NS_SCHEMALOADER_CID, NS_SCHEMALOADER_CONTRACTID,
                      nsSchemaLoaderConstructor);
