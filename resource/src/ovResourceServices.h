// The services every resource object uses, process-wide: set when the
// resource factory starts (in this order: converter, description manager,
// data source, database service, factory) and dropped at "xpcom-shutdown",
// except the description manager. Each getter hands out its own reference,
// null while unset, so a caller on any thread keeps what it got even when
// shutdown clears the pointer meanwhile.
#ifndef OV_RESOURCE_SRC_OVRESOURCESERVICES_H_
#define OV_RESOURCE_SRC_OVRESOURCESERVICES_H_

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsString.h"

class ovIBasicTypeConverterService;
class ovIDatabaseDataSource;
class ovIDatabaseService;
class ovIResource;
class ovIResourceDescManager;

// What a resource asks of the factory: a new resource of the child type
// named by namespace and element name.
#define OV_IRESOURCEBYNAMEFACTORY_IID \
  { 0x63b8e2d5, 0x0f4a, 0x4c71, { 0x8d, 0x39, 0xa2, 0x5e, 0x16, 0xc7, 0xf0, 0x4b } }

class ovIResourceByNameFactory : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEBYNAMEFACTORY_IID)
  NS_IMETHOD CreateResourceByName(const nsACString& aNamespace, const nsACString& aName, ovIResource** aResult) = 0;
};

class ovResourceServices {
 public:
  static nsCOMPtr<ovIBasicTypeConverterService> Converter();
  static nsCOMPtr<ovIResourceDescManager> DescManager();
  static nsCOMPtr<ovIDatabaseDataSource> DataSource();
  static nsCOMPtr<ovIDatabaseService> DatabaseService();
  static nsCOMPtr<ovIResourceByNameFactory> Factory();

  static void Set(ovIBasicTypeConverterService* aConverter, ovIResourceDescManager* aDescManager,
                  ovIDatabaseDataSource* aDataSource, ovIDatabaseService* aDatabaseService,
                  ovIResourceByNameFactory* aFactory);
  // The database service alone, when it could not be had with the rest.
  static void SetDatabaseService(ovIDatabaseService* aDatabaseService);
  // Shutdown: all but the description manager.
  static void Clear();
};

#endif  // OV_RESOURCE_SRC_OVRESOURCESERVICES_H_
