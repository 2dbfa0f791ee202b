// A store of RDF statements (source, property, target, truth value), and
// the platform's in-memory one, "@mozilla.org/rdf/datasource;1?name=
// in-memory-datasource".
//
// The in-memory data source belongs to the thread that made it (the user
// interface's). Nodes are matched by value (nsIRDFNode::EqualsNode).
// GetTarget/GetSource answer the first match in assertion order, or
// NS_RDF_NO_VALUE with a null result; the enumerators walk a copy. Assert
// of a statement already there changes nothing; Unassert of one that is
// not there succeeds. It answers HasAssertion, ArcLabelsIn/Out,
// GetAllResources (every source and resource target, once each) and
// HasArcIn/Out. Change, Move, observers, commands and update batches are
// not built in it: NS_ERROR_NOT_IMPLEMENTED.
#ifndef OV_PLATFORM_NSIRDFDATASOURCE_H_
#define OV_PLATFORM_NSIRDFDATASOURCE_H_

#include "nsIRDFNode.h"
#include "nsIRDFResource.h"

// Declares the abstract interface for reading, changing and watching a graph of RDF statements,
// plus the identifiers under which a data source is created. Assert and Unassert change the graph;
// the Get queries fix the known parts of a statement and hand back the missing one, singly or
// through an enumerator. The arc methods start from one node and tell which properties touch it.
// Results travel through out parameters beside an nsresult, so both have to be looked at. An
// implementing class derives from nsIRDFDataSource and declares its overrides with the macro at
// the end, which must match the pure virtual list.
class nsISimpleEnumerator;
class nsISupportsArray;
class nsIRDFObserver;

// This is a success code, so NS_SUCCEEDED is true for it and NS_FAILED does not catch it. Compare
// the result with it, or test the out pointer for null, before using what GetSource or GetTarget
// returned.
#define NS_RDF_NO_VALUE NS_ERROR_GENERATE_SUCCESS(NS_ERROR_MODULE_RDF, 2)

// QueryInterface matches on this value and callers then go by vtable slot, so separately built
// code breaks if methods are added, removed or reordered while the IID stays the same.
#define NS_IRDFDATASOURCE_IID \
  { 0xe2e30761, 0x5189, 0x49ed, { 0x88, 0xfb, 0x13, 0x11, 0xda, 0xe5, 0x7d, 0x49 } }

// Adjacent string literals are joined at compile time, which gives
// "@mozilla.org/rdf/datasource;1?name=in-memory-datasource" below. What follows the prefix must
// therefore be a literal too, not a variable.
#define NS_RDF_DATASOURCE_CONTRACTID_PREFIX "@mozilla.org/rdf/datasource;1?name="
#define NS_INMEMORYDATASOURCE_CONTRACTID NS_RDF_DATASOURCE_CONTRACTID_PREFIX "in-memory-datasource"
// Names the implementing class, where the IID above names the interface that the class answers.
#define NS_INMEMORYDATASOURCE_CID \
  { 0xcf373669, 0xbcd7, 0x4006, { 0x95, 0x4a, 0x84, 0x6d, 0x36, 0x2e, 0xd3, 0x3c } }

class nsIRDFDataSource : public nsISupports {
 public:
  // Ties the IID to the C++ type, so that templates such as do_QueryInterface can find it from the
  // type alone.
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFDATASOURCE_IID)
  // A copy of the data source's URI, freed with nsMemory::Free.
  NS_IMETHOD GetURI(char** aURI) = 0;
  // Goes against the arrow: after Assert(A, p, B, PR_TRUE), GetSource(p, B, PR_TRUE) answers A,
  // while GetTarget(A, p, PR_TRUE) answers B.
  NS_IMETHOD GetSource(nsIRDFResource* aProperty, nsIRDFNode* aTarget, PRBool aTruthValue,
                       nsIRDFResource** aSource) = 0;
  NS_IMETHOD GetSources(nsIRDFResource* aProperty, nsIRDFNode* aTarget, PRBool aTruthValue,
                        nsISimpleEnumerator** aSources) = 0;
  NS_IMETHOD GetTarget(nsIRDFResource* aSource, nsIRDFResource* aProperty, PRBool aTruthValue,
                       nsIRDFNode** aTarget) = 0;
  // Use this rather than GetTarget where a property may repeat: with (A, p, B) and (A, p, C) both
  // asserted, GetTarget gives one of them and this enumerates both.
  NS_IMETHOD GetTargets(nsIRDFResource* aSource, nsIRDFResource* aProperty, PRBool aTruthValue,
                        nsISimpleEnumerator** aTargets) = 0;
  NS_IMETHOD Assert(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aTarget,
                    PRBool aTruthValue) = 0;
  // Takes no truth value, unlike Assert and HasAssertion, so a caller cannot say here which truth
  // value it means.
  NS_IMETHOD Unassert(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aTarget) = 0;
  // Swaps the target and keeps source and property. Where this is not implemented, Unassert
  // followed by Assert gives the same statement, but as the newest one in assertion order, which
  // can change what GetTarget answers.
  NS_IMETHOD Change(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aOldTarget,
                    nsIRDFNode* aNewTarget) = 0;
  NS_IMETHOD Move(nsIRDFResource* aOldSource, nsIRDFResource* aNewSource, nsIRDFResource* aProperty,
                  nsIRDFNode* aTarget) = 0;
  NS_IMETHOD HasAssertion(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aTarget,
                          PRBool aTruthValue, PRBool* aHasAssertion) = 0;
  NS_IMETHOD AddObserver(nsIRDFObserver* aObserver) = 0;
  NS_IMETHOD RemoveObserver(nsIRDFObserver* aObserver) = 0;
  // Takes any node, because a literal can be the target of a statement; ArcLabelsOut takes a
  // resource, because a literal cannot be a source. The labels are the properties of the matching
  // statements.
  NS_IMETHOD ArcLabelsIn(nsIRDFNode* aNode, nsISimpleEnumerator** aLabels) = 0;
  NS_IMETHOD ArcLabelsOut(nsIRDFResource* aSource, nsISimpleEnumerator** aLabels) = 0;
  NS_IMETHOD GetAllResources(nsISimpleEnumerator** aResources) = 0;
  NS_IMETHOD IsCommandEnabled(nsISupportsArray* aSources, nsIRDFResource* aCommand, nsISupportsArray* aArguments,
                              PRBool* aResult) = 0;
  NS_IMETHOD DoCommand(nsISupportsArray* aSources, nsIRDFResource* aCommand, nsISupportsArray* aArguments) = 0;
  NS_IMETHOD GetAllCmds(nsIRDFResource* aSource, nsISimpleEnumerator** aCommands) = 0;
  NS_IMETHOD HasArcIn(nsIRDFNode* aNode, nsIRDFResource* aArc, PRBool* aResult) = 0;
  NS_IMETHOD HasArcOut(nsIRDFResource* aSource, nsIRDFResource* aArc, PRBool* aResult) = 0;
  // Calls are meant to pair with EndUpdateBatch, on error paths as well.
  NS_IMETHOD BeginUpdateBatch() = 0;
  NS_IMETHOD EndUpdateBatch() = 0;
};

// Goes inside the class body. Each entry is marked override, so a signature that drifts from the
// interface fails to compile, and a method left out keeps the class abstract. The last line
// carries its own semicolon and has no trailing backslash.
#define NS_DECL_NSIRDFDATASOURCE                                                                        \
  NS_IMETHOD GetURI(char** aURI) override;                                                              \
  NS_IMETHOD GetSource(nsIRDFResource* aProperty, nsIRDFNode* aTarget, PRBool aTruthValue,              \
                       nsIRDFResource** aSource) override;                                              \
  NS_IMETHOD GetSources(nsIRDFResource* aProperty, nsIRDFNode* aTarget, PRBool aTruthValue,             \
                        nsISimpleEnumerator** aSources) override;                                       \
  NS_IMETHOD GetTarget(nsIRDFResource* aSource, nsIRDFResource* aProperty, PRBool aTruthValue,          \
                       nsIRDFNode** aTarget) override;                                                  \
  NS_IMETHOD GetTargets(nsIRDFResource* aSource, nsIRDFResource* aProperty, PRBool aTruthValue,         \
                        nsISimpleEnumerator** aTargets) override;                                       \
  NS_IMETHOD Assert(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aTarget,            \
                    PRBool aTruthValue) override;                                                       \
  NS_IMETHOD Unassert(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aTarget) override; \
  NS_IMETHOD Change(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aOldTarget,         \
                    nsIRDFNode* aNewTarget) override;                                                   \
  NS_IMETHOD Move(nsIRDFResource* aOldSource, nsIRDFResource* aNewSource, nsIRDFResource* aProperty,    \
                  nsIRDFNode* aTarget) override;                                                        \
  NS_IMETHOD HasAssertion(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aTarget,      \
                          PRBool aTruthValue, PRBool* aHasAssertion) override;                          \
  NS_IMETHOD AddObserver(nsIRDFObserver* aObserver) override;                                           \
  NS_IMETHOD RemoveObserver(nsIRDFObserver* aObserver) override;                                        \
  NS_IMETHOD ArcLabelsIn(nsIRDFNode* aNode, nsISimpleEnumerator** aLabels) override;                    \
  NS_IMETHOD ArcLabelsOut(nsIRDFResource* aSource, nsISimpleEnumerator** aLabels) override;             \
  NS_IMETHOD GetAllResources(nsISimpleEnumerator** aResources) override;                                \
  NS_IMETHOD IsCommandEnabled(nsISupportsArray* aSources, nsIRDFResource* aCommand,                     \
                              nsISupportsArray* aArguments, PRBool* aResult) override;                  \
  NS_IMETHOD DoCommand(nsISupportsArray* aSources, nsIRDFResource* aCommand,                            \
                       nsISupportsArray* aArguments) override;                                          \
  NS_IMETHOD GetAllCmds(nsIRDFResource* aSource, nsISimpleEnumerator** aCommands) override;             \
  NS_IMETHOD HasArcIn(nsIRDFNode* aNode, nsIRDFResource* aArc, PRBool* aResult) override;               \
  NS_IMETHOD HasArcOut(nsIRDFResource* aSource, nsIRDFResource* aArc, PRBool* aResult) override;        \
  NS_IMETHOD BeginUpdateBatch() override;                                                               \
  NS_IMETHOD EndUpdateBatch() override;

#endif  // OV_PLATFORM_NSIRDFDATASOURCE_H_
