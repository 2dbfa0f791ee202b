// What a data source tells its observers about its statements changing.
// A data source calls its observers on the thread where the change
// happened; observers that belong to another thread are added as proxies.
#ifndef OV_PLATFORM_NSIRDFOBSERVER_H_
#define OV_PLATFORM_NSIRDFOBSERVER_H_

#include "nsIRDFNode.h"
#include "nsIRDFResource.h"

// A forward declaration is enough here, since the observer methods take the data source only by
// pointer; code that calls into it needs the full type.
class nsIRDFDataSource;

// Names this exact set of methods in QueryInterface; under XPCOM rules, a change to their order or
// signatures calls for a new IID, or callers built against the old layout would reach the wrong
// slot.
#define NS_IRDFOBSERVER_IID \
  { 0x3cc75360, 0x484a, 0x11d2, { 0xbc, 0x16, 0x00, 0x80, 0x5f, 0x91, 0x2f, 0xe7 } }

// Each callback passes the data source first, so one observer can tell several sources apart.
class nsIRDFObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFOBSERVER_IID)
  NS_IMETHOD OnAssert(nsIRDFDataSource* aDataSource, nsIRDFResource* aSource, nsIRDFResource* aProperty,
                      nsIRDFNode* aTarget) = 0;
  NS_IMETHOD OnUnassert(nsIRDFDataSource* aDataSource, nsIRDFResource* aSource, nsIRDFResource* aProperty,
                        nsIRDFNode* aTarget) = 0;
  // One call carries both ends of a replacement: for a target going from A to B, aOldTarget is A
  // and aNewTarget is B, under the same source and property.
  NS_IMETHOD OnChange(nsIRDFDataSource* aDataSource, nsIRDFResource* aSource, nsIRDFResource* aProperty,
                      nsIRDFNode* aOldTarget, nsIRDFNode* aNewTarget) = 0;
  // Here the source differs, while property and target are the same for both statements.
  NS_IMETHOD OnMove(nsIRDFDataSource* aDataSource, nsIRDFResource* aOldSource, nsIRDFResource* aNewSource,
                    nsIRDFResource* aProperty, nsIRDFNode* aTarget) = 0;
  NS_IMETHOD OnBeginUpdateBatch(nsIRDFDataSource* aDataSource) = 0;
  NS_IMETHOD OnEndUpdateBatch(nsIRDFDataSource* aDataSource) = 0;
};

// Must match the pure virtuals above: override turns a mismatched signature into a compile error.
// The nsISupports methods are not included, so an implementing class declares those separately.
#define NS_DECL_NSIRDFOBSERVER                                                                              \
  NS_IMETHOD OnAssert(nsIRDFDataSource* aDataSource, nsIRDFResource* aSource, nsIRDFResource* aProperty,    \
                      nsIRDFNode* aTarget) override;                                                        \
  NS_IMETHOD OnUnassert(nsIRDFDataSource* aDataSource, nsIRDFResource* aSource, nsIRDFResource* aProperty,  \
                        nsIRDFNode* aTarget) override;                                                      \
  NS_IMETHOD OnChange(nsIRDFDataSource* aDataSource, nsIRDFResource* aSource, nsIRDFResource* aProperty,    \
                      nsIRDFNode* aOldTarget, nsIRDFNode* aNewTarget) override;                             \
  NS_IMETHOD OnMove(nsIRDFDataSource* aDataSource, nsIRDFResource* aOldSource, nsIRDFResource* aNewSource,  \
                    nsIRDFResource* aProperty, nsIRDFNode* aTarget) override;                               \
  NS_IMETHOD OnBeginUpdateBatch(nsIRDFDataSource* aDataSource) override;                                    \
  NS_IMETHOD OnEndUpdateBatch(nsIRDFDataSource* aDataSource) override;

#endif  // OV_PLATFORM_NSIRDFOBSERVER_H_
