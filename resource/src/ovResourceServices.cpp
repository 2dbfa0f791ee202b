/*
 * Keeps five process-wide service pointers behind one mutex and hands out counted references to
 * them. Set and Clear swap pointers while holding the lock and let the old references go
 * afterwards, so a service's destructor does not run under the lock. Getters copy the pointer
 * under the lock, which means that a service cannot be freed between reading the pointer and
 * adding the reference.
 */
#include "resource/src/ovResourceServices.h"

#include "core/src/ovLocks.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResourceDescManager.h"

namespace {

// Guards the five pointers below, not the calls made on the services themselves.
ovMutex gLock;
nsCOMPtr<ovIBasicTypeConverterService> gConverter OV_GUARDED_BY(gLock);
nsCOMPtr<ovIResourceDescManager> gDescManager OV_GUARDED_BY(gLock);
nsCOMPtr<ovIDatabaseDataSource> gDataSource OV_GUARDED_BY(gLock);
nsCOMPtr<ovIDatabaseService> gDatabaseService OV_GUARDED_BY(gLock);
nsCOMPtr<ovIResourceByNameFactory> gFactory OV_GUARDED_BY(gLock);

}  // namespace

nsCOMPtr<ovIBasicTypeConverterService> ovResourceServices::Converter() {
  ovMutexLock lock(gLock);
  return gConverter;
}

nsCOMPtr<ovIResourceDescManager> ovResourceServices::DescManager() {
  ovMutexLock lock(gLock);
  return gDescManager;
}

nsCOMPtr<ovIDatabaseDataSource> ovResourceServices::DataSource() {
  ovMutexLock lock(gLock);
  return gDataSource;
}

nsCOMPtr<ovIDatabaseService> ovResourceServices::DatabaseService() {
  ovMutexLock lock(gLock);
  return gDatabaseService;
}

nsCOMPtr<ovIResourceByNameFactory> ovResourceServices::Factory() {
  ovMutexLock lock(gLock);
  return gFactory;
}

void ovResourceServices::Set(ovIBasicTypeConverterService* aConverter, ovIResourceDescManager* aDescManager,
                             ovIDatabaseDataSource* aDataSource, ovIDatabaseService* aDatabaseService,
                             ovIResourceByNameFactory* aFactory) {
  // The old services are released outside the lock.
  nsCOMPtr<ovIBasicTypeConverterService> converter(aConverter);
  // The new references are taken before the lock, so no service code runs while it is held.
  nsCOMPtr<ovIResourceDescManager> descManager(aDescManager);
  nsCOMPtr<ovIDatabaseDataSource> dataSource(aDataSource);
  nsCOMPtr<ovIDatabaseService> databaseService(aDatabaseService);
  nsCOMPtr<ovIResourceByNameFactory> factory(aFactory);
  ovMutexLock lock(gLock);
  // After the swaps the locals hold the old services. All five change under one lock, but a caller
  // that uses two getters may still see one from before and one from after.
  gConverter.swap(converter);
  gDescManager.swap(descManager);
  gDataSource.swap(dataSource);
  gDatabaseService.swap(databaseService);
  gFactory.swap(factory);
  lock.Unlock();
}

void ovResourceServices::SetDatabaseService(ovIDatabaseService* aDatabaseService) {
  nsCOMPtr<ovIDatabaseService> databaseService(aDatabaseService);
  // Declared after the reference, so it is destroyed first: the old service is released once the
  // mutex is free, even without an explicit unlock.
  ovMutexLock lock(gLock);
  gDatabaseService.swap(databaseService);
}

void ovResourceServices::Clear() {
  nsCOMPtr<ovIBasicTypeConverterService> converter;
  nsCOMPtr<ovIDatabaseDataSource> dataSource;
  nsCOMPtr<ovIDatabaseService> databaseService;
  nsCOMPtr<ovIResourceByNameFactory> factory;
  // The locals above are empty, so swapping stores null and moves the old services out. They are
  // released when the function returns.
  ovMutexLock lock(gLock);
  gConverter.swap(converter);
  gDataSource.swap(dataSource);
  gDatabaseService.swap(databaseService);
  gFactory.swap(factory);
  lock.Unlock();
}
