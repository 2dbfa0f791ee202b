/*
 * Collects a grammar's start and definitions, including those of included grammars, and passes its
 * elements on to the schema service. AddChild files the children, and Resolve handles the
 * top-level annotations before the start. Elements registered early wait in mHeld until
 * TakeHeldElements takes them; that call also sets mRegistered, after which RegisterElement goes
 * straight to the service.
 */
#include "xml/relaxng/src/ovRelaxNgGrammar.h"

#include <algorithm>

#include "nsEnumeratorUtils.h"
#include "nsISchema.h"
#include "nsServiceManagerUtils.h"
#include "ovIProxySchemaService.h"
#include "ovLog.h"
#include "ovXmlErrors.h"

#define OV_LOG_MODULE "xml"

NS_IMETHODIMP ovRelaxNgGrammar::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  NS_ENSURE_ARG_POINTER(aInstancePtr);
  static const nsIID kImplIID = OV_RELAXNGGRAMMAR_IMPL_IID;
  // This IID yields the concrete class instead of an interface. AddChild uses it to reach
  // ForEachDefinition of an included grammar.
  if (aIID.Equals(kImplIID)) {
    AddRef();
    *aInstancePtr = this;
    return NS_OK;
  }
  if (OV_QueryRelaxNgOwnInterface<ovIRelaxNgGrammar>(this, aIID, aInstancePtr)) return NS_OK;
  return ovWeakReferenceSupport::QueryInterface(aIID, aInstancePtr);
}

ovRelaxNgGrammar::ovRelaxNgGrammar(const nsACString& aNamespace) : mNamespace(aNamespace) {}

ovRelaxNgGrammar::~ovRelaxNgGrammar() {
  // Outermost patterns first: each dies while its children are still kept
  // here, so no release chain runs as deep as the grammar nests.
  mContent = nullptr;
  mDefinitions.clear();
  while (!mKept.empty()) mKept.pop_back();
}

// The destructor releases from the back, so a pattern has to be kept after its children for the
// outermost to go first.
nsresult ovRelaxNgGrammar::KeepPattern(nsISupports* aPattern) {
  NS_ENSURE_ARG(aPattern);
  mKept.emplace_back(aPattern);
  return NS_OK;
}

void ovRelaxNgGrammar::ForEachDefinition(const std::function<void(const nsCString&, ovIRelaxNgDefine*)>& aFunction) {
  for (auto& [name, define] : mDefinitions) aFunction(nsCString(name.c_str()), define);
}

NS_IMETHODIMP ovRelaxNgGrammar::GetNamespace(nsACString& aResult) {
  aResult = mNamespace;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgGrammar::GetStart(ovIRelaxNgStart** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!mContent) return NS_ERROR_NOT_AVAILABLE;
  return CallQueryInterface(mContent, aResult);
}

NS_IMETHODIMP ovRelaxNgGrammar::GetSchema(nsISchema** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv = NS_OK;
  nsCOMPtr<ovIProxySchemaService> service = do_GetService(OV_PROXYSCHEMASERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  // The schema is asked for by namespace on each call and not stored here.
  return service->GetSchema(mNamespace, aResult);
}

NS_IMETHODIMP ovRelaxNgGrammar::GetDefinition(const nsACString& aName, ovIRelaxNgDefine** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // A later child can still replace a definition of the same name, so lookups are refused until
  // mResolving is set.
  if (!mResolving) return OV_ERROR_RELAXNG_NOT_RESOLVED;
  auto found = mDefinitions.find(std::string(nsCString(aName).get()));
  if (found == mDefinitions.end()) return NS_ERROR_NOT_AVAILABLE;
  return nsCOMPtr<ovIRelaxNgDefine>(found->second).CopyTo(aResult);
}

NS_IMETHODIMP ovRelaxNgGrammar::RegisterElement(nsISchemaElement* aElement) {
  NS_ENSURE_ARG(aElement);
  nsString ns;
  nsresult rv = aElement->GetTargetNamespace(ns);
  if (NS_FAILED(rv)) return rv;
  // Only elements of other namespaces are accepted. A grammar for namespace "a" takes an element
  // of "b" and refuses one of "a".
  if (NS_ConvertUTF16toUTF8(ns).Equals(mNamespace)) return NS_ERROR_NOT_IMPLEMENTED;
  if (!mRegistered) {
    HoldElement(aElement);
    return NS_OK;
  }
  nsCOMPtr<ovIProxySchemaService> service = do_GetService(OV_PROXYSCHEMASERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  return service->RegisterElement(aElement);
}

NS_IMETHODIMP ovRelaxNgGrammar::GetUnregisteredElements(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // The enumerator gets a copy of the list, so elements held later do not disturb it.
  std::vector<nsCOMPtr<nsISupports>> held(mHeld.begin(), mHeld.end());
  return NS_NewArrayEnumerator(aResult, std::move(held));
}

void ovRelaxNgGrammar::HoldElement(nsISchemaElement* aElement) {
  // Duplicates are found by object identity: two different objects with the same name are both
  // held. Null is ignored.
  if (!aElement || std::find(mHeld.begin(), mHeld.end(), aElement) != mHeld.end()) return;
  mHeld.emplace_back(aElement);
}

// Works once. The first call hands over the list and returns true; later calls return false and
// leave aElements alone.
bool ovRelaxNgGrammar::TakeHeldElements(std::vector<nsCOMPtr<nsISchemaElement>>& aElements) {
  if (mRegistered) return false;
  mRegistered = true;
  aElements.swap(mHeld);
  // After the swap mHeld contains whatever the caller's vector had in it, which must not stay
  // here.
  mHeld.clear();
  return true;
}

NS_IMETHODIMP ovRelaxNgGrammar::AddChild(nsISupports* aChild) {
  NS_ENSURE_TRUE_LOGGED(aChild, "aNode", NS_ERROR_UNEXPECTED);
  PRUint16 kind = 0;
  nsresult rv = OV_RelaxNgKindOf(aChild, &kind);
  if (NS_FAILED(rv)) return rv;
  if (kind == OV_RELAXNG_KIND_START) {
    nsCOMPtr<ovIRelaxNgStart> start = do_QueryInterface(aChild, &rv);
    if (NS_FAILED(rv)) return rv;
    // The last start wins, whether it is the grammar's own or comes from an include.
    mContent = start.get();
    return NS_OK;
  }
  if (kind == OV_RELAXNG_KIND_DEFINE) {
    nsCOMPtr<ovIRelaxNgDefine> define = do_QueryInterface(aChild, &rv);
    if (NS_FAILED(rv)) return rv;
    nsCString name;
    rv = define->GetName(name);
    if (NS_FAILED(rv)) return rv;
    // The last definition of a name wins, so order counts: a define "x" added after an include
    // that has "x" overrides it, and one added before is overridden.
    mDefinitions[std::string(name.get())] = define;
    return NS_OK;
  }
  nsCOMPtr<ovIRelaxNgInclude> include = do_QueryInterface(aChild);
  if (include) {
    nsCOMPtr<ovIRelaxNgGrammar> included;
    rv = include->GetGrammar(getter_AddRefs(included));
    if (NS_FAILED(rv)) return rv;
    static const nsIID kImplIID = OV_RELAXNGGRAMMAR_IMPL_IID;
    nsRefPtr<ovRelaxNgGrammar> impl;
    // The definitions can be walked only through the concrete class, so another implementation of
    // the grammar interface is rejected.
    if (!included || NS_FAILED(included->QueryInterface(kImplIID, getter_AddRefs(impl)))) return NS_ERROR_INVALID_ARG;
    nsCOMPtr<ovIRelaxNgStart> start;
    // An included grammar may have no start; the current one then stays.
    if (NS_SUCCEEDED(included->GetStart(getter_AddRefs(start))) && start) mContent = start.get();
    // The define objects are shared with the included grammar, not copied.
    impl->ForEachDefinition([this](const nsCString& aName, ovIRelaxNgDefine* aDefine) {
      mDefinitions[std::string(aName.get())] = aDefine;
    });
    return NS_OK;
  }
  nsCOMPtr<ovIRelaxNgAnnotation> annotation = do_QueryInterface(aChild);
  if (annotation) {
    mTopAnnotations.push_back(annotation);
    return NS_OK;
  }
  return NS_ERROR_INVALID_ARG;
}

NS_IMETHODIMP ovRelaxNgGrammar::Resolve(ovRelaxNgResolveContext* aContext) {
  NS_ENSURE_ARG(aContext);
  for (const nsCOMPtr<ovIRelaxNgAnnotation>& annotation : mTopAnnotations) {
    nsCOMPtr<ovIRelaxNgPattern> replacement;
    // Only the status is used; the list keeps the original annotation even if a replacement comes
    // back.
    nsresult rv = ResolveChild(aContext, annotation, getter_AddRefs(replacement));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Resolves the content, which is the start. The definitions are not walked in this method.
  return ovRelaxNgPatternContainer::Resolve(aContext);
}
