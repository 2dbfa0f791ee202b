/*
 * Carries one contact import from Init to Finish and prints its progress. Init keeps the import
 * object and Begin starts it with this request; contacts and the end then arrive through the sink
 * interface. AddContact prints and counts, Finish prints the total and passes the result to the
 * import object. Once mFinished is set, further contacts and finishes are ignored.
 */
#include "host/console/ovConsoleContactImportRequest.h"

#include <cstdio>
#include <string>

#include "host/console/ovConsoleOutput.h"
#include "nsString.h"
#include "ovIResource.h"

#define OV_LOG_MODULE "console"

namespace {

// Answers only to the console's own objects.
const nsIID kConsoleRequestIID = OV_CONSOLECONTACTIMPORTREQUEST_CID;

}  // namespace

// These counts are not atomic, so references must stay on one thread. QueryInterface is written by
// hand to answer the private IID as well.
NS_IMPL_ADDREF(ovConsoleContactImportRequest)
NS_IMPL_RELEASE(ovConsoleContactImportRequest)
NS_IMETHODIMP ovConsoleContactImportRequest::QueryInterface(REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // Hands out the concrete class pointer, not an interface pointer. FromRequest casts the void*
  // straight back to the class, so the two must agree.
  if (aIID.Equals(kConsoleRequestIID)) {
    AddRef();
    *aResult = this;
    return NS_OK;
  }
  nsISupports* found = nullptr;
  // With two interface bases, nsISupports is always answered through the first, which gives the
  // object a single identity pointer.
  if (aIID.Equals(NS_GET_IID(ovIContactImportRequest)) || aIID.Equals(NS_GET_IID(nsISupports)))
    found = static_cast<ovIContactImportRequest*>(this);
  else if (aIID.Equals(NS_GET_IID(ovIContactImportRequestSink)))
    found = static_cast<ovIContactImportRequestSink*>(this);
  if (!found) {
    *aResult = nullptr;
    return NS_NOINTERFACE;
  }
  NS_ADDREF(found);
  *aResult = found;
  return NS_OK;
}

ovConsoleContactImportRequest* ovConsoleContactImportRequest::FromRequest(ovIContactImportRequest* aRequest) {
  void* ours = nullptr;
  if (!aRequest || NS_FAILED(aRequest->QueryInterface(kConsoleRequestIID, &ours)) || !ours) return nullptr;
  auto* request = static_cast<ovConsoleContactImportRequest*>(ours);
  // Drops the reference QueryInterface added, so the result is borrowed. NS_RELEASE also sets
  // request to null, which is why the return casts ours again.
  NS_RELEASE(request);  // the caller holds aRequest
  return static_cast<ovConsoleContactImportRequest*>(ours);
}

NS_IMETHODIMP ovConsoleContactImportRequest::GetStepCount(PRInt32* aSteps) {
  NS_ENSURE_ARG_POINTER(aSteps);
  *aSteps = kSteps;
  return NS_OK;
}

NS_IMETHODIMP ovConsoleContactImportRequest::Init(ovIContactImportRequestImp* aImp, ovIContactSource*,
                                                  nsISupports*) {
  NS_ENSURE_ARG(aImp);
  NS_ENSURE_TRUE(!mImp, NS_ERROR_ALREADY_INITIALIZED);
  mImp = aImp;
  return NS_OK;
}

nsresult ovConsoleContactImportRequest::Begin() {
  // Fails before Init, and again after Finish, which clears mImp.
  NS_ENSURE_TRUE(mImp, NS_ERROR_NOT_INITIALIZED);
  return mImp->Start(static_cast<ovIContactImportRequest*>(this));
}

NS_IMETHODIMP ovConsoleContactImportRequest::AddContact(ovIResource* aPeer) {
  NS_ENSURE_ARG(aPeer);
  if (mFinished) return NS_OK;
  nsCString name, email;
  PRBool named = PR_FALSE;
  aPeer->GetProperty(nsCString("Email"), email);
  // A missing name leaves the string empty, and an empty one prints as "-".
  if (NS_SUCCEEDED(aPeer->HasProperty(nsCString("Name"), &named)) && named) aPeer->GetProperty(nsCString("Name"), name);
  ++mFound;
  ovConsoleSay("contact found: " + (name.IsEmpty() ? std::string("-") : std::string(name.get())) + " <" +
               email.get() + ">");
  return NS_OK;
}

NS_IMETHODIMP ovConsoleContactImportRequest::Finish(nsresult aResult, PRUint32 aCode) {
  if (mFinished) return NS_OK;
  // Set before OnRequestFinished is called, so a call back into Finish or AddContact from there
  // returns early.
  mFinished = true;
  char result[16];
  snprintf(result, sizeof(result), "0x%08x", unsigned(aResult));
  ovConsoleSay("contacts import finished: code " + std::to_string(aCode) + " (" + result + "), " +
               std::to_string(mFound) + " found");
  nsCOMPtr<ovIContactImportRequestImp> imp;
  // Clears mImp first, so a reference cycle with the import object is broken, while the local
  // keeps that object alive through the call.
  imp.swap(mImp);
  if (imp) imp->OnRequestFinished(aResult, aCode);
  return NS_OK;
}

// Steps are accepted but not shown, although GetStepCount reports kSteps.
NS_IMETHODIMP ovConsoleContactImportRequest::SetStep(PRInt32) { return NS_OK; }
