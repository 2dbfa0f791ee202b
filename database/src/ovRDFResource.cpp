/*
 * Lets a stored resource stand as a node in an RDF graph, with its id as the URI. The getters and
 * comparisons of the URI all go through Id, which reads the id once and keeps it.
 */
#include "database/src/ovRDFResource.h"

#include <cstring>

#include "nsMemory.h"

#define OV_LOG_MODULE "database"

NS_IMPL_ISUPPORTS(ovRDFResource, nsIRDFResource, nsIRDFNode)

nsresult ovRDFResource::Id(const nsCString** aResult) {
  // The flag is set after GetId succeeds, so a failed read is tried again at the next call.
  if (!mHaveId) {
    NS_ENSURE_TRUE(mResource, NS_ERROR_UNEXPECTED);
    nsresult rv = mResource->GetId(mId);
    NS_ENSURE_SUCCESS(rv, rv);
    mHaveId = true;
  }
  *aResult = &mId;
  return NS_OK;
}

NS_IMETHODIMP ovRDFResource::EqualsNode(nsIRDFNode* aNode, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  nsresult rv;
  nsCOMPtr<nsIRDFResource> other = do_QueryInterface(aNode, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  const nsCString* id = nullptr;
  rv = Id(&id);
  NS_ENSURE_SUCCESS(rv, rv);
  // Nodes compare by URI text, so two objects made for one stored resource are equal.
  nsCString value;
  rv = other->GetValueUTF8(value);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = value.Equals(*id);
  return NS_OK;
}

NS_IMETHODIMP ovRDFResource::GetValue(char** aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  *aValue = nullptr;
  const nsCString* id = nullptr;
  nsresult rv = Id(&id);
  NS_ENSURE_SUCCESS(rv, rv);
  *aValue = static_cast<char*>(nsMemory::Clone(id->get(), id->Length() + 1));
  // The copy includes the terminating zero and belongs to the caller, who frees it with nsMemory.
  return *aValue ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP ovRDFResource::GetValueUTF8(nsACString& aValue) {
  const nsCString* id = nullptr;
  nsresult rv = Id(&id);
  NS_ENSURE_SUCCESS(rv, rv);
  aValue.Assign(*id);
  return NS_OK;
}

// The pointer leads into mId. It holds as long as this object lives, because mId is not written
// again once it has been read.
NS_IMETHODIMP ovRDFResource::GetValueConst(const char** aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  const nsCString* id = nullptr;
  nsresult rv = Id(&id);
  NS_ENSURE_SUCCESS(rv, rv);
  *aValue = id->get();
  return NS_OK;
}

// The URI is always the resource's id.
NS_IMETHODIMP ovRDFResource::Init(const char*) { return NS_OK; }

NS_IMETHODIMP ovRDFResource::EqualsString(const char* aURI, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aURI);
  NS_ENSURE_ARG_POINTER(aResult);
  const nsCString* id = nullptr;
  nsresult rv = Id(&id);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = id->Equals(aURI);
  return NS_OK;
}

NS_IMETHODIMP ovRDFResource::GetDelegate(const char* aKey, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // ovRDFDataSource::Classify relies on this key to tell nodes of stored resources from others.
  if (!aKey || std::strcmp(aKey, "resource") != 0 || !mResource) return NS_ERROR_NOT_AVAILABLE;
  return mResource->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP ovRDFResource::ReleaseDelegate(const char*) { return NS_OK; }
