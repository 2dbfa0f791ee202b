/*
 * Signs a resource's XML form and checks a resource against the Signature resources stored for it.
 * Both directions use the same reduced form, the XML without its Signature children, so adding a
 * signature does not alter what was signed. Sign fills a signature document, countersigns it and
 * turns it into a resource that carries the signer's name. Verify queries the database for
 * signatures by parent id, loads a certificate by that name, and compares the form only for
 * signers that are trusted and whose countersignature holds. Both need the shared resource factory
 * to have started.
 */
#include "resource/src/ovResourceSignerVerifier.h"

#include <vector>

#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovICertificate.h"
#include "ovIDatabaseService.h"
#include "ovINetworkContext.h"
#include "ovIPublicKey.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIResourceQuery.h"
#include "ovITrustDomainManager.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlSigner.h"
#include "ovLog.h"
#include "resource/src/ovResourceQuery.h"
#include "resource/src/ovResourceServices.h"

#define OV_LOG_MODULE "resourcesigner"

NS_IMPL_ISUPPORTS(ovResourceSignerVerifier, ovIResourceSigner)

namespace {

const char kSignatureType[] = "Signature";

// The factory the resource objects use; null before it started.
nsCOMPtr<ovIResourceFactory> SharedFactory() {
  nsCOMPtr<ovIResourceByNameFactory> factory = ovResourceServices::Factory();
  // Querying a null pointer gives null, so an unset factory and one without this interface look
  // the same to the caller.
  nsCOMPtr<ovIResourceFactory> result = do_QueryInterface(factory);
  return result;
}

// Also true for types derived from Signature: the name is compared at each step up the chain of
// base descriptions. A type that is not a resource description gives false at once.
bool IsSignatureType(nsISchemaComplexType* aType) {
  nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(aType);
  // A chain of descriptions ends; the bound only guards a broken one.
  for (int depth = 0; desc && depth < 64; ++depth) {
    nsCString name;
    if (NS_SUCCEEDED(desc->GetTypeName(name)) && name.EqualsLiteral(kSignatureType)) return true;
    nsCOMPtr<ovIResourceDesc> base;
    if (NS_FAILED(desc->GetBaseDesc(getter_AddRefs(base)))) return false;
    desc = base;
  }
  return false;
}

// The trust the network context keeps; null when there is none, which
// trusts no signer.
nsCOMPtr<ovITrustDomainManager> TrustDomains() {
  nsCOMPtr<ovITrustDomainManager> trust;
  nsCOMPtr<nsIInterfaceRequestor> registry = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
  // The result is ignored because a failed request leaves the pointer null, which callers treat as
  // no trust.
  if (registry) registry->GetInterface(NS_GET_IID(ovITrustDomainManager), getter_AddRefs(trust));
  return trust;
}

// The resource's XML form without its Signature children: the form a
// signature covers.
nsresult SignedForm(ovIResourceFactory* aFactory, ovIResource* aResource, ovIXmlDocument** aResult) {
  nsCOMPtr<ovIXmlDocument> document;
  // The children are removed from the document that the factory produced, and the form is handed
  // on to the signer.
  nsresult rv = aFactory->ToXml(aResource, getter_AddRefs(document));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlChildList> children;
  rv = document->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> all;
  rv = children->Enumerate(getter_AddRefs(all));
  NS_ENSURE_SUCCESS(rv, rv);
  // Signatures are gathered first and removed after the loop, so the child list does not change
  // while it is being enumerated.
  std::vector<nsCOMPtr<ovIXmlDocument>> signatures;
  PRBool more = PR_FALSE;
  // The result is kept in rv so that the check after the loop can tell a failed enumeration from
  // its normal end. Without that, a form with some signatures left in could be taken as complete.
  while (NS_SUCCEEDED(rv = all->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = all->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(next);
    if (!child) continue;
    nsCOMPtr<nsISchemaComplexType> type;
    // A child whose type cannot be read stays in the form and is therefore covered by the
    // signature.
    if (NS_SUCCEEDED(child->GetComplexType(getter_AddRefs(type))) && IsSignatureType(type))
      signatures.push_back(child);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  for (const auto& signature : signatures) {
    rv = children->Remove(signature);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = document.forget().take();
  return NS_OK;
}

}  // namespace

NS_IMETHODIMP ovResourceSignerVerifier::Sign(ovIResource* aResource, ovIPrivateKey* aKey,
                                             const nsACString& aSignerName, ovIResource** aSignature) {
  nsCOMPtr<ovIResourceFactory> factory = SharedFactory();
  NS_ENSURE_TRUE_LOGGED(factory, "gResourceFactory", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE(aSignature, NS_ERROR_INVALID_ARG);
  *aSignature = nullptr;
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG(aKey);

  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc;
  rv = manager->GetDescription(NS_LITERAL_CSTRING("Signature"), getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> signatureDocument = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The document gets the Signature type up front, so that the factory can later turn it into a
  // resource of that type.
  rv = signatureDocument->InitWithType(desc);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIXmlSigner> signer = do_CreateInstance(OV_XMLSIGNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> form;
  rv = SignedForm(factory, aResource, getter_AddRefs(form));
  NS_ENSURE_SUCCESS(rv, rv);
  // The signature over the resource's form is written into signatureDocument, which must happen
  // before the countersignature is made over that document.
  rv = signer->Sign(aKey, form, signatureDocument);
  NS_ENSURE_SUCCESS(rv, rv);
  // The document is both input and output here: the countersignature is made over the signature
  // and stored within it. Verify checks it before it relies on the signature.
  rv = signer->Countersign(aKey, signatureDocument, signatureDocument);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIResource> signature;
  rv = factory->FromElement(signatureDocument, getter_AddRefs(signature));
  NS_ENSURE_SUCCESS(rv, rv);
  // Verify uses this name as the certificate's nickname, so it has to match one in the certificate
  // store. This method does not attach the signature to aResource; Verify finds signatures through
  // their ParentId.
  rv = signature->SetProperty(NS_LITERAL_CSTRING("SignerName"), aSignerName);
  NS_ENSURE_SUCCESS(rv, rv);
  *aSignature = signature.forget().take();
  return NS_OK;
}

// The return value says whether the check could be carried out, and aVerdict holds its outcome.
// When the call itself fails, aVerdict is left unwritten, so callers must look at the return value
// first.
NS_IMETHODIMP ovResourceSignerVerifier::Verify(ovIResource* aResource, nsresult* aVerdict) {
  nsCOMPtr<ovIResourceFactory> factory = SharedFactory();
  NS_ENSURE_TRUE_LOGGED(factory, "gResourceFactory", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE(aVerdict, NS_ERROR_INVALID_ARG);
  NS_ENSURE_ARG(aResource);

  nsCOMPtr<ovIXmlDocument> form;
  // Built once, since the stored signatures are all compared with the same form.
  nsresult rv = SignedForm(factory, aResource, getter_AddRefs(form));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> conditions;
  rv = OV_NewResourceQueryOfType(manager, NS_LITERAL_CSTRING("Signature"), getter_AddRefs(query),
                                  getter_AddRefs(conditions));
  NS_ENSURE_SUCCESS(rv, rv);
  // Signatures are looked up in the database by the resource's id, not taken from the resource's
  // own children.
  rv = conditions->AddCondition(NS_LITERAL_CSTRING("ParentId"), OV_QUERY_EQUAL, id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> signatures;
  rv = database->ExecuteQuery(query, getter_AddRefs(signatures));
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIXmlSigner> signer = do_CreateInstance(OV_XMLSIGNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITrustDomainManager> trust = TrustDomains();
  if (!trust) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "No trust domains: no signer of %s is trusted", id.get());

  // This stands when there are no signatures or when they were all skipped, which keeps "nothing
  // to go by" apart from a mismatch.
  nsresult verdict = NS_ERROR_NOT_AVAILABLE;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(rv = signatures->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = signatures->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> signature = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString signerName;
    rv = signature->GetProperty(NS_LITERAL_CSTRING("SignerName"), signerName);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // An unknown signer does not decide the outcome, as another signature may come from a known
    // one.
    if (NS_FAILED(certificate->InitFromNickname(signerName))) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Signer %s of %s not in the certificate store", signerName.get(),
                  id.get());
      continue;
    }
    // The signature names its own certificate: anyone can store one under
    // any nickname, so only a certificate of a trusted domain counts.
    PRBool trusted = PR_FALSE;
    if (!trust || NS_FAILED(trust->IsTrusted(certificate, &trusted)) || !trusted) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Untrusted signer %s of %s skipped", signerName.get(), id.get());
      continue;
    }
    nsCOMPtr<ovIPublicKey> key;
    rv = certificate->GetPublicKey(getter_AddRefs(key));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlDocument> signatureDocument;
    rv = factory->ToXml(signature, getter_AddRefs(signatureDocument));
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool authentic = PR_FALSE;
    // A signature whose countersignature fails, or cannot be checked, is skipped like an untrusted
    // one and does not turn the verdict into a failure.
    if (NS_FAILED(signer->VerifyAuthenticity(key, signatureDocument, &authentic)) || !authentic) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Countersignature of %s by %s does not hold", id.get(),
                     signerName.get());
      continue;
    }
    PRBool valid = PR_FALSE;
    rv = signer->Verify(key, form, signatureDocument, &valid);
    NS_ENSURE_SUCCESS(rv, rv);
    // One mismatch from a trusted signer settles the matter, even after a good signature. With an
    // untrusted, a matching and a mismatching signature in that order, the verdict goes from
    // NS_ERROR_NOT_AVAILABLE to NS_OK and ends as NS_ERROR_FAILURE.
    if (!valid) {
      verdict = NS_ERROR_FAILURE;
      break;
    }
    // The loop goes on after a match, because a later signature may still fail.
    verdict = NS_OK;
  }
  // Catches an enumeration that broke off, so that a verdict from part of the signatures is not
  // reported. After the break above, rv is a success code and the failure verdict is delivered.
  NS_ENSURE_SUCCESS(rv, rv);
  *aVerdict = verdict;
  return NS_OK;
}
