/*
 * Holds one root part and passes the part operations on to it, so that a message can be used
 * wherever an ovIMailPart is asked for. The root is made by Init, which also sets the first
 * headers, or by CreateRoot, which leaves it bare. Until one of them has succeeded, the forwarding
 * methods return NS_ERROR_NOT_INITIALIZED.
 */
#include "mail/src/ovMailMessage.h"

#include <new>

#include "mail/src/ovMailPart.h"
#include "ovIMailPartHeader.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mail"

NS_IMPL_ISUPPORTS2(ovMailMessage, ovIMailMessage, ovIMailPart)

nsresult ovMailMessage::CreateRoot() {
  NS_ENSURE_TRUE_LOGGED(!mRoot, "!mRoot", NS_ERROR_ALREADY_INITIALIZED);
  mRoot = new (std::nothrow) ovMailPart();
  NS_ENSURE_TRUE(mRoot, NS_ERROR_OUT_OF_MEMORY);
  return NS_OK;
}

NS_IMETHODIMP ovMailMessage::Init(const nsACString& aContentType, const nsACString& aSubject) {
  nsresult rv = CreateRoot();
  // A second Init stops here, before the reset further down, so the root already in use is kept.
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mRoot->SetHeader(NS_LITERAL_CSTRING("Content-Type"), aContentType, nullptr);
  if (NS_SUCCEEDED(rv)) rv = mRoot->SetHeader(NS_LITERAL_CSTRING("MIME-Version"), NS_LITERAL_CSTRING("1.0"), nullptr);
  // An empty subject leaves the header out altogether instead of adding one without a value.
  if (NS_SUCCEEDED(rv) && !aSubject.IsEmpty())
    rv = mRoot->SetHeader(NS_LITERAL_CSTRING("Subject"), aSubject, nullptr);
  if (NS_FAILED(rv)) mRoot = nullptr;  // no half-made root: Init may be tried again
  return rv;
}

// Returns from the method that uses it, so it has to stand before the first use of mRoot, which is
// null until a root is made.
#define OV_MAIL_ROOT() NS_ENSURE_TRUE_LOGGED(mRoot, "mRoot", NS_ERROR_NOT_INITIALIZED)

NS_IMETHODIMP ovMailMessage::AddSubpart(ovIMailPart** aPart) {
  OV_MAIL_ROOT();
  return mRoot->AddSubpart(aPart);
}
NS_IMETHODIMP ovMailMessage::AddTextSubpart(const nsACString& aContentType, const nsACString& aText,
                                            ovIMailPart** aPart) {
  OV_MAIL_ROOT();
  return mRoot->AddTextSubpart(aContentType, aText, aPart);
}
NS_IMETHODIMP ovMailMessage::AddBinarySubpart(const nsACString& aContentType, const nsACString& aContentId,
                                              nsIInputStream* aStream, ovIMailPart** aPart) {
  OV_MAIL_ROOT();
  return mRoot->AddBinarySubpart(aContentType, aContentId, aStream, aPart);
}
NS_IMETHODIMP ovMailMessage::SetHeader(const nsACString& aName, const nsACString& aValue,
                                       ovIMailPartHeader** aHeader) {
  OV_MAIL_ROOT();
  return mRoot->SetHeader(aName, aValue, aHeader);
}
NS_IMETHODIMP ovMailMessage::GetHeader(const nsACString& aName, ovIMailPartHeader** aHeader) {
  OV_MAIL_ROOT();
  return mRoot->GetHeader(aName, aHeader);
}
NS_IMETHODIMP ovMailMessage::GetContents(nsACString& aText) {
  OV_MAIL_ROOT();
  return mRoot->GetContents(aText);
}
NS_IMETHODIMP ovMailMessage::SetContents(const nsACString& aText) {
  OV_MAIL_ROOT();
  return mRoot->SetContents(aText);
}
NS_IMETHODIMP ovMailMessage::ReplaceInContents(const nsACString& aSearch, const nsACString& aReplacement) {
  OV_MAIL_ROOT();
  return mRoot->ReplaceInContents(aSearch, aReplacement);
}
NS_IMETHODIMP ovMailMessage::EncodeContents() {
  OV_MAIL_ROOT();
  return mRoot->EncodeContents();
}
NS_IMETHODIMP ovMailMessage::SetContentsFromStream(nsIInputStream* aStream) {
  OV_MAIL_ROOT();
  return mRoot->SetContentsFromStream(aStream);
}
NS_IMETHODIMP ovMailMessage::EnumerateHeaders(nsISimpleEnumerator** aResult) {
  OV_MAIL_ROOT();
  return mRoot->EnumerateHeaders(aResult);
}
NS_IMETHODIMP ovMailMessage::EnumerateSubparts(nsISimpleEnumerator** aResult) {
  OV_MAIL_ROOT();
  return mRoot->EnumerateSubparts(aResult);
}
// The result is a copy of the root part, not a second ovMailMessage: it answers to ovIMailPart but
// not to ovIMailMessage.
NS_IMETHODIMP ovMailMessage::Clone(ovIMailPart** aResult) {
  OV_MAIL_ROOT();
  return mRoot->Clone(aResult);
}
