/*
 * Answers RDF questions about stored resources from the database's values and passes the rest to
 * an in-memory RDF source. GetTarget and GetTargets first let Classify find the resource and the
 * kind of property; Target then reads the value and LiteralOf wraps it as an RDF literal. A null
 * resource in the Answer is the signal to ask mInner instead. Assert and Unassert change mInner
 * and then tell the observers kept here, which are not registered with mInner. The observer list
 * has its own lock, and no observer is called while it is held.
 */
#include "database/src/ovRDFDataSource.h"

#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResource.h"
#include "ovISingleElementEnumerator.h"
#include "resource/src/ovResourceServices.h"

#define OV_LOG_MODULE "database"

NS_IMPL_ISUPPORTS(ovRDFDataSource, nsIRDFDataSource)

ovRDFDataSource::ovRDFDataSource() {
  // A private instance, so statements asserted here stay with this object, while the RDF service
  // below is the shared one.
  mInner = do_CreateInstance(NS_INMEMORYDATASOURCE_CONTRACTID);
  mRDF = do_GetService(NS_RDFSERVICE_CONTRACTID);
}

// Returns from the calling method in both cases, so nothing after it runs. The do/while makes it a
// single statement, which lets GetTarget and GetTargets put it after an if without braces.
#define OV_INNER(_call)                               \
  do {                                                \
    NS_ENSURE_TRUE(mInner, NS_ERROR_NOT_INITIALIZED); \
    return mInner->_call;                             \
  } while (0)

NS_IMETHODIMP ovRDFDataSource::GetURI(char** aURI) { OV_INNER(GetURI(aURI)); }

// Searching backwards from a value covers asserted statements alone: a stored resource whose value
// GetTarget would report is not found here, nor by GetSources.
NS_IMETHODIMP ovRDFDataSource::GetSource(nsIRDFResource* aProperty, nsIRDFNode* aTarget, PRBool aTruthValue,
                                         nsIRDFResource** aSource) {
  OV_INNER(GetSource(aProperty, aTarget, aTruthValue, aSource));
}

NS_IMETHODIMP ovRDFDataSource::GetSources(nsIRDFResource* aProperty, nsIRDFNode* aTarget, PRBool aTruthValue,
                                          nsISimpleEnumerator** aSources) {
  OV_INNER(GetSources(aProperty, aTarget, aTruthValue, aSources));
}

// Reads through the data source rather than the database service. aResult is written only on
// success, and the caller then owns the reference.
nsresult ovRDFDataSource::LiteralOf(ovIResource* aResource, const nsACString& aName, nsIRDFNode** aResult) {
  nsCOMPtr<ovIDatabaseDataSource> source = ovResourceServices::DataSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDataSource", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE(mRDF, NS_ERROR_NOT_INITIALIZED);
  nsCString value;
  nsresult rv = source->GetValue(aResource, aName, value);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIRDFLiteral> literal;
  // RDF literals hold UTF-16 while stored values are UTF-8. The converted temporary lives until
  // the end of this statement, long enough for the call.
  rv = mRDF->GetLiteral(NS_ConvertUTF8toUTF16(value).get(), getter_AddRefs(literal));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = literal.forget().take();
  return NS_OK;
}

// Success with a null resource means "not ours", and callers must test for it before using kind or
// name. The property's URI is split only once a resource is found, so a URI without "#" is no
// error for other nodes.
nsresult ovRDFDataSource::Classify(nsIRDFResource* aSource, nsIRDFResource* aProperty, Answer& aAnswer) {
  NS_ENSURE_ARG(aSource);
  NS_ENSURE_ARG(aProperty);
  // Clears what an earlier use left, as kind and name are not set on every path.
  aAnswer = Answer();
  nsCString uri;
  nsresult rv = aProperty->GetValueUTF8(uri);
  NS_ENSURE_SUCCESS(rv, rv);
  // The cheap way first: a node that carries its resource as a delegate needs no lookup by id. A
  // failure and a null delegate are treated alike.
  if (NS_FAILED(aSource->GetDelegate("resource", NS_GET_IID(ovIResource), getter_AddRefs(aAnswer.resource))) ||
      !aAnswer.resource) {
    aAnswer.resource = nullptr;
    // A node made by URI stands for the stored resource of that id, if any.
    nsCString id;
    nsCOMPtr<ovIDatabaseService> database = ovResourceServices::DatabaseService();
    // Only ids of the product's scheme are looked up; other nodes (the
    // user interface's, anonymous ones) never cost a query.
    if (!database || NS_FAILED(aSource->GetValueUTF8(id)) || !StringBeginsWith(id, nsCString("ovelandi:")) ||
        NS_FAILED(database->GetResource(id, getter_AddRefs(aAnswer.resource))) || !aAnswer.resource) {
      aAnswer.resource = nullptr;
      return NS_OK;
    }
  }
  // Splits at the first "#", which stays with the namespace because both namespace constants end
  // in it. For "a#b" hash is 1, ns takes 2 characters, "a#", and name starts at 2, "b".
  const PRInt32 hash = uri.FindChar('#');
  NS_ENSURE_TRUE(hash >= 0, NS_ERROR_UNEXPECTED);
  const nsCString ns(Substring(uri, 0, PRUint32(hash) + 1));
  aAnswer.name = Substring(uri, PRUint32(hash) + 1);
  if (ns.EqualsLiteral(OV_RDF_PROPERTY_NS)) {
    aAnswer.kind = Answer::kProperty;
  } else if (ns.EqualsLiteral(OV_RDF_METADATA_NS)) {
    aAnswer.kind = Answer::kMetadata;
  } else {
    // A resource was found but the property belongs to neither namespace, so the question is
    // handed on to mInner.
    aAnswer.resource = nullptr;
  }
  return NS_OK;
}

// Needs an Answer whose resource is set. For the metadata kind it goes one step further, to the
// metadata object, and reads the same name there.
nsresult ovRDFDataSource::Target(const Answer& aAnswer, nsIRDFNode** aTarget) {
  if (aAnswer.kind == Answer::kProperty) return LiteralOf(aAnswer.resource, aAnswer.name, aTarget);
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = aAnswer.resource->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  // NS_RDF_NO_VALUE is a success code, so callers cannot rely on NS_FAILED and must look at the
  // target, which stays null.
  if (!metadata) return NS_RDF_NO_VALUE;  // no metadata: no value
  return LiteralOf(metadata, aAnswer.name, aTarget);
}

NS_IMETHODIMP ovRDFDataSource::GetTarget(nsIRDFResource* aSource, nsIRDFResource* aProperty, PRBool aTruthValue,
                                         nsIRDFNode** aTarget) {
  NS_ENSURE_ARG_POINTER(aTarget);
  *aTarget = nullptr;
  Answer answer;
  nsresult rv = Classify(aSource, aProperty, answer);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!answer.resource) OV_INNER(GetTarget(aSource, aProperty, aTruthValue, aTarget));
  return Target(answer, aTarget);
}

// Questions this object does not answer itself go whole to the in-memory
// source, which may hold several targets for them.
NS_IMETHODIMP ovRDFDataSource::GetTargets(nsIRDFResource* aSource, nsIRDFResource* aProperty, PRBool aTruthValue,
                                          nsISimpleEnumerator** aTargets) {
  NS_ENSURE_ARG_POINTER(aTargets);
  *aTargets = nullptr;
  Answer answer;
  nsCOMPtr<nsIRDFNode> target;
  nsresult rv = Classify(aSource, aProperty, answer);
  // Unlike GetTarget, a failure here is not returned: it leads to mInner, as does a null target
  // from a resource without metadata.
  if (NS_SUCCEEDED(rv) && answer.resource) rv = Target(answer, getter_AddRefs(target));
  if (NS_FAILED(rv) || !answer.resource || !target) OV_INNER(GetTargets(aSource, aProperty, aTruthValue, aTargets));
  nsCOMPtr<ovISingleElementEnumerator> single = do_CreateInstance(OV_SINGLEELEMENTENUMERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = single->Init(target);
  NS_ENSURE_SUCCESS(rv, rv);
  *aTargets = single.forget().take();
  return NS_OK;
}

// Returns a copy holding references, so callbacks run without the lock. An observer may therefore
// add or remove observers while being told, which would deadlock on this non-recursive mutex
// otherwise. One removed during a round can still be called in that round.
std::vector<nsCOMPtr<nsIRDFObserver>> ovRDFDataSource::Observers() {
  std::lock_guard<std::mutex> lock(mObserversLock);
  return mObservers;
}

// Observers hear only of statements that came or went.
NS_IMETHODIMP ovRDFDataSource::Assert(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aTarget,
                                      PRBool aTruthValue) {
  NS_ENSURE_TRUE(mInner, NS_ERROR_NOT_INITIALIZED);
  PRBool had = PR_FALSE;
  // Must be asked before the change, because afterwards a new statement and a repeated one look
  // the same.
  nsresult rv = mInner->HasAssertion(aSource, aProperty, aTarget, aTruthValue, &had);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mInner->Assert(aSource, aProperty, aTarget, aTruthValue);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!had)
    for (const nsCOMPtr<nsIRDFObserver>& observer : Observers()) observer->OnAssert(this, aSource, aProperty, aTarget);
  return NS_OK;
}

NS_IMETHODIMP ovRDFDataSource::Unassert(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aTarget) {
  NS_ENSURE_TRUE(mInner, NS_ERROR_NOT_INITIALIZED);
  PRBool had = PR_FALSE;
  nsresult rv = mInner->HasAssertion(aSource, aProperty, aTarget, PR_TRUE, &had);
  NS_ENSURE_SUCCESS(rv, rv);
  // Unassert takes no truth value, so a statement held as false counts as present too. The second
  // query runs only when the first found nothing.
  if (!had) {
    rv = mInner->HasAssertion(aSource, aProperty, aTarget, PR_FALSE, &had);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = mInner->Unassert(aSource, aProperty, aTarget);
  NS_ENSURE_SUCCESS(rv, rv);
  if (had)
    for (const nsCOMPtr<nsIRDFObserver>& observer : Observers())
      observer->OnUnassert(this, aSource, aProperty, aTarget);
  return NS_OK;
}

// Neither Change nor Move touches mInner or tells observers.
NS_IMETHODIMP ovRDFDataSource::Change(nsIRDFResource*, nsIRDFResource*, nsIRDFNode*, nsIRDFNode*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovRDFDataSource::Move(nsIRDFResource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovRDFDataSource::HasAssertion(nsIRDFResource*, nsIRDFResource*, nsIRDFNode*, PRBool aTruthValue,
                                            PRBool* aHasAssertion) {
  NS_ENSURE_ARG_POINTER(aHasAssertion);
  *aHasAssertion = aTruthValue;
  return NS_OK;
}

// An observer added twice is told once.
NS_IMETHODIMP ovRDFDataSource::AddObserver(nsIRDFObserver* aObserver) {
  NS_ENSURE_ARG(aObserver);
  std::lock_guard<std::mutex> lock(mObserversLock);
  // Compares by pointer. A repeated add still succeeds, and one RemoveObserver then ends the
  // notifications.
  for (const nsCOMPtr<nsIRDFObserver>& present : mObservers)
    if (present == aObserver) return NS_OK;
  mObservers.emplace_back(aObserver);
  return NS_OK;
}

NS_IMETHODIMP ovRDFDataSource::RemoveObserver(nsIRDFObserver* aObserver) {
  NS_ENSURE_ARG(aObserver);
  // Must stay declared before the lock: locals are destroyed in reverse order, so the mutex is
  // free when this reference, perhaps the last, goes.
  nsCOMPtr<nsIRDFObserver> removed;  // released outside the lock
  std::lock_guard<std::mutex> lock(mObserversLock);
  for (auto it = mObservers.begin(); it != mObservers.end(); ++it) {
    if (*it != aObserver) continue;
    removed = *it;
    mObservers.erase(it);
    return NS_OK;
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovRDFDataSource::ArcLabelsIn(nsIRDFNode* aNode, nsISimpleEnumerator** aLabels) {
  OV_INNER(ArcLabelsIn(aNode, aLabels));
}

// Lists arcs of asserted statements; a stored resource's own properties are not added, here or in
// HasArcOut.
NS_IMETHODIMP ovRDFDataSource::ArcLabelsOut(nsIRDFResource* aSource, nsISimpleEnumerator** aLabels) {
  OV_INNER(ArcLabelsOut(aSource, aLabels));
}

NS_IMETHODIMP ovRDFDataSource::GetAllResources(nsISimpleEnumerator** aResources) {
  OV_INNER(GetAllResources(aResources));
}

NS_IMETHODIMP ovRDFDataSource::IsCommandEnabled(nsISupportsArray*, nsIRDFResource*, nsISupportsArray*, PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovRDFDataSource::DoCommand(nsISupportsArray*, nsIRDFResource*, nsISupportsArray*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovRDFDataSource::GetAllCmds(nsIRDFResource*, nsISimpleEnumerator**) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovRDFDataSource::HasArcIn(nsIRDFNode* aNode, nsIRDFResource* aArc, PRBool* aResult) {
  OV_INNER(HasArcIn(aNode, aArc, aResult));
}

NS_IMETHODIMP ovRDFDataSource::HasArcOut(nsIRDFResource* aSource, nsIRDFResource* aArc, PRBool* aResult) {
  OV_INNER(HasArcOut(aSource, aArc, aResult));
}

// There is no batching: observers hear of statements one at a time.
NS_IMETHODIMP ovRDFDataSource::BeginUpdateBatch() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovRDFDataSource::EndUpdateBatch() { return NS_ERROR_NOT_IMPLEMENTED; }
