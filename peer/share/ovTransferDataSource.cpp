/*
 * Answers RDF queries by putting computed values in front of the store's own triples. Init must
 * succeed before any other call, because the methods use mStore and mRDF without checking them.
 * GetTarget asks the file resource provider first, then the subclass through GetDynamicTarget, and
 * the store last, while GetTargets replaces the store's answer only for the children of the view's
 * root. The remaining queries and the writes go straight to the store, so computed values do not
 * show up in them.
 */
#include "peer/share/ovTransferDataSource.h"

#include "database/src/ovRDFDataSource.h"
#include "nsEnumeratorUtils.h"
#include "nsIEventQueueService.h"
#include "nsIProxyObjectManager.h"
#include "nsIRDFLiteral.h"
#include "nsIRDFObserver.h"
#include "nsMemory.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "ovIResource.h"
#include "ovLog.h"

#define OV_LOG_MODULE "transfer_data_source"

// Template builders hear of the store's changes on their own thread.
NS_PROXY_INTERFACE(nsIRDFObserver)
  NS_PROXY_METHOD(OnAssert, (nsIRDFDataSource* aDataSource, nsIRDFResource* aSource, nsIRDFResource* aProperty,
                             nsIRDFNode* aTarget), (aDataSource, aSource, aProperty, aTarget))
  NS_PROXY_METHOD(OnUnassert, (nsIRDFDataSource* aDataSource, nsIRDFResource* aSource, nsIRDFResource* aProperty,
                               nsIRDFNode* aTarget), (aDataSource, aSource, aProperty, aTarget))
  NS_PROXY_METHOD(OnChange, (nsIRDFDataSource* aDataSource, nsIRDFResource* aSource, nsIRDFResource* aProperty,
                             nsIRDFNode* aOldTarget, nsIRDFNode* aNewTarget),
                  (aDataSource, aSource, aProperty, aOldTarget, aNewTarget))
  NS_PROXY_METHOD(OnMove, (nsIRDFDataSource* aDataSource, nsIRDFResource* aOldSource, nsIRDFResource* aNewSource,
                           nsIRDFResource* aProperty, nsIRDFNode* aTarget),
                  (aDataSource, aOldSource, aNewSource, aProperty, aTarget))
  NS_PROXY_METHOD(OnBeginUpdateBatch, (nsIRDFDataSource* aDataSource), (aDataSource))
  NS_PROXY_METHOD(OnEndUpdateBatch, (nsIRDFDataSource* aDataSource), (aDataSource))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(nsIRDFObserver);

NS_IMPL_ISUPPORTS(ovTransferDataSource, nsIRDFDataSource)

nsresult ovTransferDataSource::Init() {
  nsresult rv;
  mRDF = do_GetService(NS_RDFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mStore = do_GetService("@ovelandi/database/rdf-data-source;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mProvider = do_GetService(OV_FILERESOURCEPROVIDER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mUtil = do_GetService(OV_TRANSFERVIEWUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mUtil->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  // InitView comes last because a subclass may already use the services fetched above; the upload
  // list takes its arcs from mRDF there. It fills in both URIs, which GetURI and GetTargets depend
  // on.
  rv = InitView(mURI, mRootURI);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Strips the namespace prefix, so the namespace followed by "Progress" yields "Progress". The name
// is emptied first, so it is empty whenever the result is false, which is also the answer for a
// null property or one whose URI can't be read.
bool ovTransferDataSource::LocalName(nsIRDFResource* aProperty, nsACString& aName) {
  aName.Truncate();
  static const nsDependentCString kNamespace(OV_RDF_PROPERTY_NS);
  nsCString uri;
  if (!aProperty || NS_FAILED(aProperty->GetValueUTF8(uri))) return false;
  if (!StringBeginsWith(uri, kNamespace)) return false;
  aName.Assign(Substring(uri, kNamespace.Length()));
  return true;
}

// The caller receives the literal's only reference held here. On failure aResult is left
// untouched, so callers must have set it to null themselves, as GetTarget does.
nsresult ovTransferDataSource::TextLiteral(const nsACString& aUTF8, nsIRDFNode** aResult) {
  nsCOMPtr<nsIRDFLiteral> literal;
  nsresult rv = mRDF->GetLiteral(NS_ConvertUTF8toUTF16(aUTF8).get(), getter_AddRefs(literal));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = literal.forget().take();
  return NS_OK;
}

nsresult ovTransferDataSource::IntLiteral(PRInt32 aValue, nsIRDFNode** aResult) {
  nsCOMPtr<nsIRDFInt> literal;
  nsresult rv = mRDF->GetIntLiteral(aValue, getter_AddRefs(literal));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = literal.forget().take();
  return NS_OK;
}

// One provider object serves two interfaces, which is why mProvider is held as plain nsISupports
// and queried on each call. Icons go through the icon interface and every other name is passed on
// as a value name. A failure of the provider becomes the failure of the whole lookup.
nsresult ovTransferDataSource::ProviderText(ovIResource* aResource, const nsACString& aName, nsIRDFNode** aResult) {
  nsresult rv;
  nsCString text;
  if (aName.EqualsLiteral("IconUrl")) {
    nsCOMPtr<ovIFileResourceIconProvider> icons = do_QueryInterface(mProvider, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = icons->GetIconUrl(aResource, nsCString("32"), text);
  } else {
    nsCOMPtr<ovIFileResourceValueProvider> values = do_QueryInterface(mProvider, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = values->GetValue(aResource, aName, text);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return TextLiteral(text, aResult);
}

void ovTransferDataSource::LogTarget(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aTarget) {
  // Leaving early spares the string conversions below on every lookup when this log level is off.
  if (!OV_LOG_ENABLED(OV_LOG_MODULE, OV_LOG_MARROW)) return;
  nsCString source, property;
  aSource->GetValueUTF8(source);
  aProperty->GetValueUTF8(property);
  nsCString text;
  if (nsCOMPtr<nsIRDFLiteral> literal = do_QueryInterface(aTarget)) {
    const PRUnichar* value = nullptr;
    literal->GetValueConst(&value);
    // nsDependentString needs a real pointer, so a null value is logged as an empty string.
    CopyUTF16toUTF8(nsDependentString(value ? value : u""), text);
  } else if (nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(aTarget)) {
    resource->GetValueUTF8(text);
  } else if (nsCOMPtr<nsIRDFInt> number = do_QueryInterface(aTarget)) {
    PRInt32 value = 0;
    number->GetValue(&value);
    text.AppendInt(value);
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Unknown type of target in (%s, %s, %p)", source.get(), property.get(),
                static_cast<void*>(aTarget));
    return;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Returning triple (%s, %s, %s)", source.get(), property.get(), text.get());
}

NS_IMETHODIMP ovTransferDataSource::GetURI(char** aURI) {
  NS_ENSURE_TRUE(aURI, NS_ERROR_NULL_POINTER);
  *aURI = static_cast<char*>(nsMemory::Clone(mURI.get(), mURI.Length() + 1));
  return *aURI ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// Finds a single value in three steps, each tried only when the one before does not apply: the
// provider for the three common names, the subclass's computed value, then the store. The truth
// value matters only to the store.
NS_IMETHODIMP ovTransferDataSource::GetTarget(nsIRDFResource* aSource, nsIRDFResource* aProperty, PRBool aTruthValue,
                                              nsIRDFNode** aTarget) {
  NS_ENSURE_ARG_POINTER(aTarget);
  *aTarget = nullptr;
  nsCString name;
  // A null source or a property outside the store's namespace can't have a computed value, so the
  // store answers at once.
  if (!aSource || !LocalName(aProperty, name)) return mStore->GetTarget(aSource, aProperty, aTruthValue, aTarget);
  nsCOMPtr<ovIResource> resource;
  nsresult rv;
  // The delegate lookup succeeds only for nodes that stand for a stored resource. For other nodes,
  // such as the upload list's anonymous ones, even "Name" goes on to the subclass and then the
  // store.
  if (NS_SUCCEEDED(aSource->GetDelegate("resource", NS_GET_IID(ovIResource), getter_AddRefs(resource))) && resource &&
      (name.EqualsLiteral("IconUrl") || name.EqualsLiteral("Name") || name.EqualsLiteral("ViewUrl")))
    return ProviderText(resource, name, aTarget);
  nsCOMPtr<nsIRDFNode> target;
  rv = GetDynamicTarget(aSource, name, getter_AddRefs(target));
  // "No value here" becomes success with a null target. The store is not asked, so a value it may
  // hold under the same name does not appear in place of the computed one.
  if (rv == NS_ERROR_NOT_AVAILABLE) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  if (target) {
    LogTarget(aSource, aProperty, target);
    *aTarget = target.forget().take();
    return NS_OK;
  }
  rv = mStore->GetTarget(aSource, aProperty, aTruthValue, aTarget);
  // The comparison is with NS_OK itself because the store may answer with another success code,
  // such as NS_RDF_NO_VALUE, when there is nothing to log. The code is passed on unchanged.
  if (rv == NS_OK && *aTarget) LogTarget(aSource, aProperty, *aTarget);
  return rv;
}

// Builds the list of transfers afresh on each request for the root's children, so the enumerator
// is a snapshot: transfers that start later are seen only by asking again. An error while
// comparing URIs counts as no match and leads to the store.
NS_IMETHODIMP ovTransferDataSource::GetTargets(nsIRDFResource* aSource, nsIRDFResource* aProperty, PRBool aTruthValue,
                                               nsISimpleEnumerator** aTargets) {
  NS_ENSURE_ARG_POINTER(aTargets);
  *aTargets = nullptr;
  PRBool isRoot = PR_FALSE, isChild = PR_FALSE;
  if (aSource && aProperty && NS_SUCCEEDED(aSource->EqualsString(mRootURI.get(), &isRoot)) && isRoot &&
      NS_SUCCEEDED(aProperty->EqualsString(NC_CHILD_URI, &isChild)) && isChild) {
    std::vector<nsCOMPtr<nsISupports>> list;
    nsresult rv = GetChildren(list);
    NS_ENSURE_SUCCESS(rv, rv);
    // The enumerator takes over the vector, which must not be used after this.
    return NS_NewArrayEnumerator(aTargets, std::move(list));
  }
  return mStore->GetTargets(aSource, aProperty, aTruthValue, aTargets);
}

NS_IMETHODIMP ovTransferDataSource::HasAssertion(nsIRDFResource* aSource, nsIRDFResource* aProperty,
                                                 nsIRDFNode* aTarget, PRBool aTruthValue, PRBool* aHasAssertion) {
  NS_ENSURE_ARG_POINTER(aHasAssertion);
  *aHasAssertion = PR_FALSE;
  // Negative assertions are reported as absent without asking the store.
  if (!aTruthValue) return NS_OK;
  nsCString name;
  if (LocalName(aProperty, name)) {
    // For computed properties the name alone decides: source and target are not examined and no
    // value is worked out. The three names here must stay the same as those in GetTarget.
    bool dynamic = name.EqualsLiteral("IconUrl") || name.EqualsLiteral("Name") || name.EqualsLiteral("ViewUrl");
    if (!dynamic) {
      nsresult rv = IsDynamicProperty(name, &dynamic);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    if (dynamic) {
      *aHasAssertion = PR_TRUE;
      return NS_OK;
    }
  }
  return mStore->HasAssertion(aSource, aProperty, aTarget, aTruthValue, aHasAssertion);
}

// The store gets a proxy, not the observer itself. PROXY_ALWAYS queues the call even when the
// change is made on the user interface's thread, and PROXY_ASYNC lets the store go on without
// waiting, so an observer hears of a change after it has happened and may find the store changed
// further by then.
NS_IMETHODIMP ovTransferDataSource::AddObserver(nsIRDFObserver* aObserver) {
  NS_ENSURE_ARG(aObserver);
  nsCOMPtr<nsIRDFObserver> proxy;
  nsresult rv = NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(nsIRDFObserver), aObserver,
                                     PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  return mStore->AddObserver(proxy);
}

// The store knows the observer only by its proxy, so this asks for one with the same queue,
// interface and flags as AddObserver. Change these in one method and the other must follow, or the
// removal would name a different proxy.
NS_IMETHODIMP ovTransferDataSource::RemoveObserver(nsIRDFObserver* aObserver) {
  NS_ENSURE_ARG(aObserver);
  nsCOMPtr<nsIRDFObserver> proxy;
  nsresult rv = NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(nsIRDFObserver), aObserver,
                                     PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  return mStore->RemoveObserver(proxy);
}

NS_IMETHODIMP ovTransferDataSource::GetSource(nsIRDFResource* aProperty, nsIRDFNode* aTarget, PRBool aTruthValue,
                                              nsIRDFResource** aSource) {
  return mStore->GetSource(aProperty, aTarget, aTruthValue, aSource);
}
NS_IMETHODIMP ovTransferDataSource::GetSources(nsIRDFResource* aProperty, nsIRDFNode* aTarget, PRBool aTruthValue,
                                               nsISimpleEnumerator** aSources) {
  return mStore->GetSources(aProperty, aTarget, aTruthValue, aSources);
}
// Writes land in the store, which keeps them beyond this object's life; nothing is recorded here.
// The upload list relies on this and has to take back what it asserts.
NS_IMETHODIMP ovTransferDataSource::Assert(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aTarget,
                                           PRBool aTruthValue) {
  return mStore->Assert(aSource, aProperty, aTarget, aTruthValue);
}
NS_IMETHODIMP ovTransferDataSource::Unassert(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aTarget) {
  return mStore->Unassert(aSource, aProperty, aTarget);
}
NS_IMETHODIMP ovTransferDataSource::Change(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aOldTarget,
                                           nsIRDFNode* aNewTarget) {
  return mStore->Change(aSource, aProperty, aOldTarget, aNewTarget);
}
NS_IMETHODIMP ovTransferDataSource::Move(nsIRDFResource* aOldSource, nsIRDFResource* aNewSource,
                                         nsIRDFResource* aProperty, nsIRDFNode* aTarget) {
  return mStore->Move(aOldSource, aNewSource, aProperty, aTarget);
}
NS_IMETHODIMP ovTransferDataSource::ArcLabelsIn(nsIRDFNode* aNode, nsISimpleEnumerator** aLabels) {
  return mStore->ArcLabelsIn(aNode, aLabels);
}
// Only the store's arcs are listed. A computed property such as "Progress" is found by asking
// GetTarget or HasAssertion for it by name.
NS_IMETHODIMP ovTransferDataSource::ArcLabelsOut(nsIRDFResource* aSource, nsISimpleEnumerator** aLabels) {
  return mStore->ArcLabelsOut(aSource, aLabels);
}
NS_IMETHODIMP ovTransferDataSource::GetAllResources(nsISimpleEnumerator** aResources) {
  return mStore->GetAllResources(aResources);
}
NS_IMETHODIMP ovTransferDataSource::IsCommandEnabled(nsISupportsArray* aSources, nsIRDFResource* aCommand,
                                                     nsISupportsArray* aArguments, PRBool* aResult) {
  return mStore->IsCommandEnabled(aSources, aCommand, aArguments, aResult);
}
NS_IMETHODIMP ovTransferDataSource::DoCommand(nsISupportsArray* aSources, nsIRDFResource* aCommand,
                                              nsISupportsArray* aArguments) {
  return mStore->DoCommand(aSources, aCommand, aArguments);
}
NS_IMETHODIMP ovTransferDataSource::GetAllCmds(nsIRDFResource* aSource, nsISimpleEnumerator** aCommands) {
  return mStore->GetAllCmds(aSource, aCommands);
}
NS_IMETHODIMP ovTransferDataSource::HasArcIn(nsIRDFNode* aNode, nsIRDFResource* aArc, PRBool* aResult) {
  return mStore->HasArcIn(aNode, aArc, aResult);
}
NS_IMETHODIMP ovTransferDataSource::HasArcOut(nsIRDFResource* aSource, nsIRDFResource* aArc, PRBool* aResult) {
  return mStore->HasArcOut(aSource, aArc, aResult);
}
// Batches are opened on the store itself, so each begin needs its matching end there.
NS_IMETHODIMP ovTransferDataSource::BeginUpdateBatch() { return mStore->BeginUpdateBatch(); }
NS_IMETHODIMP ovTransferDataSource::EndUpdateBatch() { return mStore->EndUpdateBatch(); }
