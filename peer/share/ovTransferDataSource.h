// The transfer lists' RDF data sources: a decorator over the store's RDF
// data source (`@ovelandi/database/rdf-data-source;1`) that adds a root
// whose NC child arcs are the current transfers, and properties of the
// store's property namespace computed on demand (IconUrl, Name, ViewUrl
// for every stored resource; the subclass's own for its transfers).
// Everything else is the store's. Observers are added to the store's data
// source as asynchronous proxies on the user interface's queue.
//
// Created by the user interface; called on its thread only. No lock: the
// managers read guard their own state.
#ifndef OV_PEER_SHARE_OVTRANSFERDATASOURCE_H_
#define OV_PEER_SHARE_OVTRANSFERDATASOURCE_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsIRDFDataSource.h"
#include "nsIRDFService.h"
#include "nsString.h"
#include "ovIFileResourceProvider.h"
#include "ovITransferViewUtil.h"

class ovIResource;

class ovTransferDataSource : public nsIRDFDataSource {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIRDFDATASOURCE

  // Gets the services, then the subclass's InitView.
  nsresult Init();

  // The subclass's part. GetDynamicTarget answers NS_ERROR_NOT_AVAILABLE
  // for "no value here", success with a null target to let the store's
  // data source answer.
  virtual nsresult GetDynamicTarget(nsIRDFResource* aNode, const nsACString& aName, nsIRDFNode** aTarget) = 0;
  virtual nsresult GetChildren(std::vector<nsCOMPtr<nsISupports>>& aList) = 0;
  virtual nsresult IsDynamicProperty(const nsACString& aName, bool* aResult) = 0;
  virtual nsresult InitView(nsACString& aURI, nsACString& aRootURI) = 0;

 protected:
  virtual ~ovTransferDataSource() = default;
  // The local name of a property of the store's namespace; false for any
  // other property.
  static bool LocalName(nsIRDFResource* aProperty, nsACString& aName);
  nsresult TextLiteral(const nsACString& aUTF8, nsIRDFNode** aResult);
  nsresult IntLiteral(PRInt32 aValue, nsIRDFNode** aResult);
  nsresult ProviderText(ovIResource* aResource, const nsACString& aName, nsIRDFNode** aResult);
  void LogTarget(nsIRDFResource* aSource, nsIRDFResource* aProperty, nsIRDFNode* aTarget);

  nsCOMPtr<nsIRDFDataSource> mStore;
  nsCOMPtr<nsISupports> mProvider;
  nsCOMPtr<nsIRDFService> mRDF;
  nsCOMPtr<ovITransferViewUtil> mUtil;
  nsCString mURI;
  nsCString mRootURI;
};

#endif  // OV_PEER_SHARE_OVTRANSFERDATASOURCE_H_
