// The RDF view of stored resources, `@ovelandi/database/rdf-data-source;1`:
// GetTarget of an ovRDFResource (or of any node whose URI is a stored
// resource's id) for a property URI of the RDF property
// namespace answers the literal of the resource's value of that name, of
// the RDF metadata namespace the literal of its metadata's value (no value
// when it has no metadata); everything else, and the statements the user
// interface asserts, belongs to a platform in-memory data source. Main
// thread only.
#ifndef OV_DATABASE_SRC_OVRDFDATASOURCE_H_
#define OV_DATABASE_SRC_OVRDFDATASOURCE_H_

#include <mutex>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIRDFDataSource.h"
#include "nsIRDFObserver.h"
#include "nsIRDFService.h"
#include "nsString.h"
#include "ovDeploymentSettings.h"
#include "ovIResource.h"

#define OV_RDF_PROPERTY_NS "http://" OV_SCHEMA_HOST "/rdf/property#"
#define OV_RDF_METADATA_NS "http://" OV_SCHEMA_HOST "/rdf/metadata#"

class ovRDFDataSource final : public nsIRDFDataSource {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIRDFDATASOURCE

  // Takes the in-memory data source and the RDF service; without them
  // every call answers NS_ERROR_NOT_INITIALIZED.
  ovRDFDataSource();

 private:
  ~ovRDFDataSource() = default;
  // What GetTarget answers itself: a property or metadata value of the
  // source's resource; resource null for what the in-memory source
  // answers.
  struct Answer {
    enum Kind { kProperty, kMetadata } kind = kProperty;
    nsCOMPtr<ovIResource> resource;
    nsCString name;
  };
  // NS_ERROR_UNEXPECTED for a property URI without "#" on a resource's node.
  nsresult Classify(nsIRDFResource* aSource, nsIRDFResource* aProperty, Answer& aAnswer);
  nsresult Target(const Answer& aAnswer, nsIRDFNode** aTarget);
  // The literal of aResource's value aName (empty when absent).
  nsresult LiteralOf(ovIResource* aResource, const nsACString& aName, nsIRDFNode** aResult);

  std::vector<nsCOMPtr<nsIRDFObserver>> Observers();

  nsCOMPtr<nsIRDFDataSource> mInner;
  std::mutex mObserversLock;
  std::vector<nsCOMPtr<nsIRDFObserver>> mObservers;
  nsCOMPtr<nsIRDFService> mRDF;
};

#endif  // OV_DATABASE_SRC_OVRDFDATASOURCE_H_
