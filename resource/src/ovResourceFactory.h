// The resource factory (see ovIResourceFactory.h). Init takes the shared
// services into ovResourceServices; "xpcom-shutdown" drops them (except the
// description manager). mLock makes "look up the live object, else make
// and register one" a single step, so two threads asking for one id get
// one object. A document from outside is read into detached objects that
// share one data source made for that reading and no lock: nobody else
// can reach them before the reading hands out its result.
#ifndef OV_RESOURCE_SRC_OVRESOURCEFACTORY_H_
#define OV_RESOURCE_SRC_OVRESOURCEFACTORY_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResourceFactory.h"
#include "resource/src/ovResourceServices.h"

class ovIBasicTypeConverterService;
class ovIDatabaseDataSource;
class ovIDatabaseService;
class ovIResourceDescManager;
class ovIXmlSchemaCache;

class ovResourceFactory final : public ovObserveSubscriber,
                                public ovIResourceFactory,
                                public ovIResourceByNameFactory,
                                public ovIResourceWithIdFactory {
 public:
  NS_DECL_ISUPPORTS

  NS_IMETHOD CreateResourceInContext(ovIResourceCreationContext* aContext, ovIResource** aResult) override;
  NS_IMETHOD CreateResource(nsISchemaComplexType* aType, ovIResource** aResult) override;
  NS_IMETHOD CreateResourceWithId(const nsACString& aId, nsISchemaComplexType* aType,
                                  ovIResource** aResult) override;
  NS_IMETHOD CreateResourceByName(const nsACString& aNamespace, const nsACString& aName,
                                  ovIResource** aResult) override;
  NS_IMETHOD FromElement(ovIXmlDocument* aDocument, ovIResource** aResult) override;
  NS_IMETHOD CreateQueryList(ovIResourceQuery* aQuery, ovIResource** aResult) override;
  NS_IMETHOD LoadFromElement(ovIResource* aResource, ovIXmlDocument* aDocument) override;
  NS_IMETHOD ToXml(ovIResource* aResource, ovIXmlDocument** aResult) override;
  NS_IMETHOD GetResourceProxy(const nsACString& aId, ovIResource** aResult) override;
  NS_IMETHOD CopyResource(ovIResource* aSource, ovIResource** aResult) override;
  NS_IMETHOD FromOutsideElement(ovIXmlDocument* aDocument, ovIResource** aResult) override;

  ovResourceFactory();
  // The services by contract ID, then InitWith. The database service asks
  // for the factory while it is made: when the factory is asked for it
  // then (or the other way round), the service is taken at first use.
  nsresult Init();
  // The first null service fails with NS_ERROR_UNEXPECTED; those before it
  // stay set.
  nsresult InitWith(ovIBasicTypeConverterService* aConverter, ovIResourceDescManager* aDescManager,
                    ovIDatabaseDataSource* aDataSource, ovIDatabaseService* aDatabaseService);

 private:
  ~ovResourceFactory() override = default;
  static nsresult OnShutdown(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);

  // The database service once it can be had; NS_ERROR_UNEXPECTED after
  // shutdown.
  nsresult EnsureDatabaseService();
  // The live object of the id, or a new registered one with its metadata.
  nsresult ObjectForId(const nsACString& aId, nsISchemaComplexType* aType, ovIResource** aResult);
  nsresult ToXmlAt(ovIResource* aResource, PRUint32 aDepth, ovIXmlDocument** aResult);
  // What one reading of a document hands down to its child documents.
  struct Reading {
    // The resources whose documents hold this one, outermost first; none
    // of them may come back as a child.
    std::vector<ovIResource*> mAncestors;
    // Set for a document from outside: the cache of its detached objects,
    // and those made so far by id.
    nsCOMPtr<ovIDatabaseDataSource> mDetachedSource;
    std::unordered_map<std::string, nsCOMPtr<ovIResource>> mDetached;
  };
  // aAnonymous (may be null): the document named no id, so the object is
  // new under one of ours.
  nsresult FromElementIn(ovIXmlDocument* aDocument, Reading& aReading, ovIResource** aResult,
                         bool* aAnonymous = nullptr);
  nsresult LoadInto(ovIResource* aResource, ovIXmlDocument* aDocument, Reading& aReading);
  // The reading's detached object of the id (with a detached metadata
  // object), made on first request.
  nsresult DetachedForId(const nsACString& aId, nsISchemaComplexType* aType, Reading& aReading,
                         ovIResource** aResult);
  // Local form for "Peer", global for other descriptions, else GenerateId;
  // an id that a live object holds is passed over.
  nsresult NewIdFor(nsISchemaComplexType* aType, bool aDescribed, nsACString& aId);

  nsCOMPtr<ovIXmlSchemaCache> mSchemaCache;
  ovMutex mLock;
  // Set while Init could not take the database service.
  bool mDatabaseServiceLater OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCEFACTORY_H_
