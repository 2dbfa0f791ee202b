/*
 * Makes RDF nodes (resources, literals and integers) on request and registers the service that
 * hands them out. The service keeps no table of nodes: two requests for the same URI or value give
 * two objects, so nodes are to be compared with EqualsNode, not by pointer. A node's value is set
 * in its constructor and never changes, which lets the GetValueConst methods lend out their
 * internal buffers.
 */
#include "nsIRDFService.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "nsCOMPtr.h"
#include "nsIGenericFactory.h"
#include "nsMemory.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "rdf"

namespace {

class nsRDFResource final : public nsIRDFResource {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIRDFNODE
  NS_DECL_NSIRDFRESOURCE
  explicit nsRDFResource(const nsACString& aURI) : mURI(aURI) {}

 private:
  ~nsRDFResource() = default;
  nsCString mURI;
};

NS_IMPL_ISUPPORTS(nsRDFResource, nsIRDFResource, nsIRDFNode)

NS_IMETHODIMP nsRDFResource::EqualsNode(nsIRDFNode* aNode, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  // A null node also ends up here as no match: the query yields null and the answer is PR_FALSE
  // with NS_OK.
  nsCOMPtr<nsIRDFResource> other = do_QueryInterface(aNode);
  if (!other) return NS_OK;  // a literal is never this resource
  nsCString uri;
  // Reads the URI through the interface, so a resource of another implementation compares as well.
  nsresult rv = other->GetValueUTF8(uri);
  if (NS_FAILED(rv)) return rv;
  *aResult = uri.Storage() == mURI.Storage();
  return NS_OK;
}

// The caller owns the copy; the extra byte is the terminating zero.
NS_IMETHODIMP nsRDFResource::GetValue(char** aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  *aValue = static_cast<char*>(nsMemory::Clone(mURI.get(), mURI.Length() + 1));
  return *aValue ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP nsRDFResource::GetValueUTF8(nsACString& aValue) {
  aValue.Assign(mURI);
  return NS_OK;
}

// Lends the resource's own buffer: the caller must not free it, nor use it after releasing the
// resource.
NS_IMETHODIMP nsRDFResource::GetValueConst(const char** aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  *aValue = mURI.get();
  return NS_OK;
}

// Refusing a second URI keeps pointers lent by GetValueConst valid.
NS_IMETHODIMP nsRDFResource::Init(const char* aURI) { return NS_ERROR_ALREADY_INITIALIZED; }

NS_IMETHODIMP nsRDFResource::EqualsString(const char* aURI, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aURI);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mURI.Storage() == aURI;
  return NS_OK;
}

NS_IMETHODIMP nsRDFResource::GetDelegate(const char* aKey, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  return NS_ERROR_NOT_AVAILABLE;
}

// Nothing to release, since GetDelegate never hands one out.
NS_IMETHODIMP nsRDFResource::ReleaseDelegate(const char* aKey) { return NS_OK; }

class nsRDFLiteral final : public nsIRDFLiteral {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIRDFNODE
  NS_DECL_NSIRDFLITERAL
  explicit nsRDFLiteral(const PRUnichar* aValue) : mValue(aValue) {}

 private:
  ~nsRDFLiteral() = default;
  nsString mValue;
};

NS_IMPL_ISUPPORTS(nsRDFLiteral, nsIRDFLiteral, nsIRDFNode)

NS_IMETHODIMP nsRDFLiteral::EqualsNode(nsIRDFNode* aNode, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  nsCOMPtr<nsIRDFLiteral> other = do_QueryInterface(aNode);
  if (!other) return NS_OK;
  // Stays null if another implementation succeeds without setting it; the null test below then
  // answers "not equal" before any comparison.
  const PRUnichar* value = nullptr;
  nsresult rv = other->GetValueConst(&value);
  if (NS_FAILED(rv)) return rv;
  *aResult = value && mValue.Storage() == value;
  return NS_OK;
}

// Clone counts bytes, not units: "abc" needs (3 + 1) * 2 = 8.
NS_IMETHODIMP nsRDFLiteral::GetValue(PRUnichar** aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  *aValue = static_cast<PRUnichar*>(nsMemory::Clone(mValue.get(), (mValue.Length() + 1) * sizeof(PRUnichar)));
  return *aValue ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP nsRDFLiteral::GetValueConst(const PRUnichar** aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  *aValue = mValue.get();
  return NS_OK;
}

class nsRDFInt final : public nsIRDFInt {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIRDFNODE
  NS_DECL_NSIRDFINT
  explicit nsRDFInt(PRInt32 aValue) : mValue(aValue) {}

 private:
  ~nsRDFInt() = default;
  PRInt32 mValue;
};

NS_IMPL_ISUPPORTS(nsRDFInt, nsIRDFInt, nsIRDFNode)

NS_IMETHODIMP nsRDFInt::EqualsNode(nsIRDFNode* aNode, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  nsCOMPtr<nsIRDFInt> other = do_QueryInterface(aNode);
  if (!other) return NS_OK;
  PRInt32 value = 0;
  nsresult rv = other->GetValue(&value);
  if (NS_FAILED(rv)) return rv;
  *aResult = value == mValue;
  return NS_OK;
}

NS_IMETHODIMP nsRDFInt::GetValue(PRInt32* aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  *aValue = mValue;
  return NS_OK;
}

class nsRDFService final : public nsIRDFService {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIRDFSERVICE

 private:
  ~nsRDFService() = default;
};

NS_IMPL_ISUPPORTS(nsRDFService, nsIRDFService)

NS_IMETHODIMP nsRDFService::GetResource(const nsACString& aURI, nsIRDFResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (aURI.IsEmpty()) return NS_ERROR_INVALID_ARG;
  NS_ADDREF(*aResult = new nsRDFResource(aURI));
  return NS_OK;
}

// Unlike a resource's URI, the text may be empty; only a null pointer is refused.
NS_IMETHODIMP nsRDFService::GetLiteral(const PRUnichar* aValue, nsIRDFLiteral** aResult) {
  NS_ENSURE_ARG_POINTER(aValue);
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ADDREF(*aResult = new nsRDFLiteral(aValue));
  return NS_OK;
}

NS_IMETHODIMP nsRDFService::GetAnonymousResource(nsIRDFResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Shared by all service instances in the process; the atomic increment gives concurrent callers
  // different numbers.
  static std::atomic<unsigned long long> sCount{0};
  char uri[40];
  // Counts in hexadecimal from 1: the first name is "rdf:#$1", the 26th "rdf:#$1a". Six prefix
  // characters, at most 16 digits and the zero take 23 of the 40 bytes.
  std::snprintf(uri, sizeof uri, "rdf:#$%llx", ++sCount);
  NS_ADDREF(*aResult = new nsRDFResource(nsCString(uri)));
  return NS_OK;
}

NS_IMETHODIMP nsRDFService::GetIntLiteral(PRInt32 aValue, nsIRDFInt** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ADDREF(*aResult = new nsRDFInt(aValue));
  return NS_OK;
}

}  // namespace

NS_GENERIC_FACTORY_CONSTRUCTOR(nsRDFService)
NS_PLATFORM_COMPONENT(RDFService, "RDF Service", NS_RDFSERVICE_CID, NS_RDFSERVICE_CONTRACTID,
                      nsRDFServiceConstructor);
