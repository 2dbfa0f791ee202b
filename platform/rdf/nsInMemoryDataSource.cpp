/*
 * Keeps RDF statements in a plain list in memory and answers queries by walking it from front to
 * back. Assert and Unassert edit the list; the lookups compare its entries through Same, so nodes
 * count as equal by value and not only by address. Single-answer lookups return the first match,
 * while the plural ones gather matches into a vector and hand that over as an enumerator. The list
 * has no lock: methods that touch it first call mOwningThread.Assert. Commands, observers,
 * batches, Change and Move are answered with NS_ERROR_NOT_IMPLEMENTED.
 */
#include <vector>

#include "nsCOMPtr.h"
#include "nsEnumeratorUtils.h"
#include "nsIGenericFactory.h"
#include "nsIRDFDataSource.h"
#include "nsMemory.h"
#include "nsOwningThread.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "rdf"

namespace {

// Equality of two nodes by value. The address check comes first, which spares the call and makes
// two nulls equal; a null against a node is unequal, and so is a pair whose EqualsNode fails.
bool Same(nsIRDFNode* aA, nsIRDFNode* aB) {
  if (aA == aB) return true;
  if (!aA || !aB) return false;
  PRBool equal = PR_FALSE;
  return NS_SUCCEEDED(aA->EqualsNode(aB, &equal)) && equal;
}

// Appends aNode unless an equal node is present, so the first of several equal nodes is kept. Each
// call may scan the whole list, which makes collecting n distinct nodes cost about n*n/2
// comparisons.
void AddOnce(std::vector<nsCOMPtr<nsISupports>>& aList, nsIRDFNode* aNode) {
  for (const nsCOMPtr<nsISupports>& present : aList) {
    nsCOMPtr<nsIRDFNode> node = do_QueryInterface(present);
    if (Same(node, aNode)) return;
  }
  aList.emplace_back(aNode);
}

// The UI's own statements. Few enough for a list: templates ask about a
// handful of resources at a time.
class nsInMemoryDataSource final : public nsIRDFDataSource {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIRDFDATASOURCE

 private:
  ~nsInMemoryDataSource() = default;
  // One triple with its truth value. The three pointers are strong and never null, since Assert,
  // the only place that adds entries, refuses null arguments.
  struct Statement {
    nsCOMPtr<nsIRDFResource> source;
    nsCOMPtr<nsIRDFResource> property;
    nsCOMPtr<nsIRDFNode> target;
    bool truth;
  };
  // Holds at most one entry per triple, in order of first assertion; Assert keeps this up, and
  // Unassert relies on it when it stops at the first match.
  std::vector<Statement> mStatements;
  nsOwningThread mOwningThread;
};

NS_IMPL_ISUPPORTS(nsInMemoryDataSource, nsIRDFDataSource)

NS_IMETHODIMP nsInMemoryDataSource::GetURI(char** aURI) {
  NS_ENSURE_ARG_POINTER(aURI);
  // sizeof counts the closing zero, so the clone is a complete C string: 24 characters in 25
  // bytes.
  static const char kURI[] = "rdf:in-memory-datasource";
  *aURI = static_cast<char*>(nsMemory::Clone(kURI, sizeof kURI));
  return *aURI ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP nsInMemoryDataSource::GetSource(nsIRDFResource* aProperty, nsIRDFNode* aTarget, PRBool aTruthValue,
                                              nsIRDFResource** aSource) {
  NS_ENSURE_ARG_POINTER(aSource);
  mOwningThread.Assert("nsInMemoryDataSource::GetSource");
  *aSource = nullptr;
  NS_ENSURE_ARG_POINTER(aProperty);
  NS_ENSURE_ARG_POINTER(aTarget);
  for (const Statement& s : mStatements) {
    // A PRBool is an integer, so it is narrowed to bool before the comparison; a caller passing 2
    // still matches a true statement.
    if (s.truth == bool(aTruthValue) && Same(s.property, aProperty) && Same(s.target, aTarget)) {
      NS_ADDREF(*aSource = s.source);
      return NS_OK;
    }
  }
  return NS_RDF_NO_VALUE;
}

NS_IMETHODIMP nsInMemoryDataSource::GetSources(nsIRDFResource* aProperty, nsIRDFNode* aTarget, PRBool aTruthValue,
                                               nsISimpleEnumerator** aSources) {
  NS_ENSURE_ARG_POINTER(aSources);
  mOwningThread.Assert("nsInMemoryDataSource::GetSources");
  *aSources = nullptr;
  NS_ENSURE_ARG_POINTER(aProperty);
  NS_ENSURE_ARG_POINTER(aTarget);
  // The vector holds its own references, so the enumerator is a snapshot that later Assert or
  // Unassert calls do not alter. Without a match it is empty, where GetSource answers
  // NS_RDF_NO_VALUE.
  std::vector<nsCOMPtr<nsISupports>> found;
  for (const Statement& s : mStatements)
    if (s.truth == bool(aTruthValue) && Same(s.property, aProperty) && Same(s.target, aTarget))
      found.emplace_back(s.source.get());
  return NS_NewArrayEnumerator(aSources, std::move(found));
}

NS_IMETHODIMP nsInMemoryDataSource::GetTarget(nsIRDFResource* aSource, nsIRDFResource* aProperty, PRBool aTruthValue,
                                              nsIRDFNode** aTarget) {
  NS_ENSURE_ARG_POINTER(aTarget);
  mOwningThread.Assert("nsInMemoryDataSource::GetTarget");
  *aTarget = nullptr;
  NS_ENSURE_ARG_POINTER(aSource);
  NS_ENSURE_ARG_POINTER(aProperty);
  // With several targets for one property the earliest asserted one wins; asserting a triple again
  // does not move it in the list.
  for (const Statement& s : mStatements) {
    if (s.truth == bool(aTruthValue) && Same(s.source, aSource) && Same(s.property, aProperty)) {
      NS_ADDREF(*aTarget = s.target);
      return NS_OK;
    }
  }
  return NS_RDF_NO_VALUE;
}

NS_IMETHODIMP nsInMemoryDataSource::GetTargets(nsIRDFResource* aSource, nsIRDFResource* aProperty,
                                               PRBool aTruthValue, nsISimpleEnumerator** aTargets) {
  NS_ENSURE_ARG_POINTER(aTargets);
  mOwningThread.Assert("nsInMemoryDataSource::GetTargets");
  *aTargets = nullptr;
  NS_ENSURE_ARG_POINTER(aSource);
  NS_ENSURE_ARG_POINTER(aProperty);
  std::vector<nsCOMPtr<nsISupports>> found;
  for (const Statement& s : mStatements)
    if (s.truth == bool(aTruthValue) && Same(s.source, aSource) && Same(s.property, aProperty))
      found.emplace_back(s.target.get());
  return NS_NewArrayEnumerator(aTargets, std::move(found));
}

// Either sets the truth value of an existing triple or appends a new one. After Assert(S, P, T,
// true) and Assert(S, P, T, false) the list holds one entry with truth false, so GetTarget(S, P,
// false) can return T but GetTarget(S, P, true) no longer does.
NS_IMETHODIMP nsInMemoryDataSource::Assert(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aTarget,
                                           PRBool aTruthValue) {
  mOwningThread.Assert("nsInMemoryDataSource::Assert");
  NS_ENSURE_ARG_POINTER(aSource);
  NS_ENSURE_ARG_POINTER(aProperty);
  NS_ENSURE_ARG_POINTER(aTarget);
  for (Statement& s : mStatements) {
    if (Same(s.source, aSource) && Same(s.property, aProperty) && Same(s.target, aTarget)) {
      s.truth = aTruthValue;  // one statement per triple; the latest truth value holds
      return NS_OK;
    }
  }
  mStatements.push_back({aSource, aProperty, aTarget, bool(aTruthValue)});
  return NS_OK;
}

// Removes the triple whatever its truth value. An unknown triple is not an error: the call still
// returns NS_OK.
NS_IMETHODIMP nsInMemoryDataSource::Unassert(nsIRDFResource* aSource, nsIRDFResource* aProperty,
                                             nsIRDFNode* aTarget) {
  mOwningThread.Assert("nsInMemoryDataSource::Unassert");
  NS_ENSURE_ARG_POINTER(aSource);
  NS_ENSURE_ARG_POINTER(aProperty);
  NS_ENSURE_ARG_POINTER(aTarget);
  for (auto it = mStatements.begin(); it != mStatements.end(); ++it) {
    if (Same(it->source, aSource) && Same(it->property, aProperty) && Same(it->target, aTarget)) {
      // Erasing invalidates the iterator, so the loop must end here; with one entry per triple
      // nothing is left to find.
      mStatements.erase(it);
      break;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP nsInMemoryDataSource::Change(nsIRDFResource*, nsIRDFResource*, nsIRDFNode*, nsIRDFNode*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsInMemoryDataSource::Move(nsIRDFResource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsInMemoryDataSource::HasAssertion(nsIRDFResource* aSource, nsIRDFResource* aProperty,
                                                 nsIRDFNode* aTarget, PRBool aTruthValue, PRBool* aHasAssertion) {
  NS_ENSURE_ARG_POINTER(aHasAssertion);
  mOwningThread.Assert("nsInMemoryDataSource::HasAssertion");
  *aHasAssertion = PR_FALSE;
  // Null nodes are not refused here: Same never matches them against a stored node, so the answer
  // is false. A statement held with the opposite truth value also gives false.
  for (const Statement& s : mStatements) {
    if (s.truth == bool(aTruthValue) && Same(s.source, aSource) && Same(s.property, aProperty) &&
        Same(s.target, aTarget)) {
      *aHasAssertion = PR_TRUE;
      break;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP nsInMemoryDataSource::AddObserver(nsIRDFObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsInMemoryDataSource::RemoveObserver(nsIRDFObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP nsInMemoryDataSource::ArcLabelsIn(nsIRDFNode* aNode, nsISimpleEnumerator** aLabels) {
  NS_ENSURE_ARG_POINTER(aLabels);
  mOwningThread.Assert("nsInMemoryDataSource::ArcLabelsIn");
  *aLabels = nullptr;
  NS_ENSURE_ARG_POINTER(aNode);
  std::vector<nsCOMPtr<nsISupports>> labels;
  // Truth values are not looked at: a property is listed even if its statement is asserted as
  // false. AddOnce lists a property shared by several statements once.
  for (const Statement& s : mStatements)
    if (Same(s.target, aNode)) AddOnce(labels, s.property);
  return NS_NewArrayEnumerator(aLabels, std::move(labels));
}

NS_IMETHODIMP nsInMemoryDataSource::ArcLabelsOut(nsIRDFResource* aSource, nsISimpleEnumerator** aLabels) {
  NS_ENSURE_ARG_POINTER(aLabels);
  mOwningThread.Assert("nsInMemoryDataSource::ArcLabelsOut");
  *aLabels = nullptr;
  NS_ENSURE_ARG_POINTER(aSource);
  std::vector<nsCOMPtr<nsISupports>> labels;
  for (const Statement& s : mStatements)
    if (Same(s.source, aSource)) AddOnce(labels, s.property);
  return NS_NewArrayEnumerator(aLabels, std::move(labels));
}

NS_IMETHODIMP nsInMemoryDataSource::GetAllResources(nsISimpleEnumerator** aResources) {
  NS_ENSURE_ARG_POINTER(aResources);
  mOwningThread.Assert("nsInMemoryDataSource::GetAllResources");
  std::vector<nsCOMPtr<nsISupports>> resources;
  for (const Statement& s : mStatements) {
    AddOnce(resources, s.source);
    // The query gives null for a literal, so only targets that are resources themselves are
    // listed. Properties are left out unless they also occur as a source or target.
    nsCOMPtr<nsIRDFResource> target = do_QueryInterface(s.target);
    if (target) AddOnce(resources, target);
  }
  return NS_NewArrayEnumerator(aResources, std::move(resources));
}

NS_IMETHODIMP nsInMemoryDataSource::IsCommandEnabled(nsISupportsArray*, nsIRDFResource*, nsISupportsArray*,
                                                     PRBool* aResult) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsInMemoryDataSource::DoCommand(nsISupportsArray*, nsIRDFResource*, nsISupportsArray*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsInMemoryDataSource::GetAllCmds(nsIRDFResource*, nsISimpleEnumerator**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsInMemoryDataSource::HasArcIn(nsIRDFNode* aNode, nsIRDFResource* aArc, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  mOwningThread.Assert("nsInMemoryDataSource::HasArcIn");
  *aResult = PR_FALSE;
  // Like ArcLabelsIn, this counts statements of either truth value; null arguments match nothing.
  for (const Statement& s : mStatements)
    if (Same(s.target, aNode) && Same(s.property, aArc)) *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP nsInMemoryDataSource::HasArcOut(nsIRDFResource* aSource, nsIRDFResource* aArc, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  mOwningThread.Assert("nsInMemoryDataSource::HasArcOut");
  *aResult = PR_FALSE;
  for (const Statement& s : mStatements)
    if (Same(s.source, aSource) && Same(s.property, aArc)) *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP nsInMemoryDataSource::BeginUpdateBatch() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsInMemoryDataSource::EndUpdateBatch() { return NS_ERROR_NOT_IMPLEMENTED; }

}  // namespace

NS_GENERIC_FACTORY_CONSTRUCTOR(nsInMemoryDataSource)
NS_PLATFORM_COMPONENT(InMemoryDataSource, "In-memory RDF Data Source", NS_INMEMORYDATASOURCE_CID,
                      NS_INMEMORYDATASOURCE_CONTRACTID, nsInMemoryDataSourceConstructor);
