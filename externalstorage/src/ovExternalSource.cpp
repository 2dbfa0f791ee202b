/*
 * Holds the type, object id and key of one encrypted object and moves them between memory and a
 * resource. A source is filled either from an existing resource or by creating a new child under a
 * file's metadata; both ways finish their reading first and then set the four members in one
 * locked step. The getters hand out what was set, so one of the two initialisers has to come
 * first.
 */
#include "externalstorage/src/ovExternalSource.h"

#include "nsComponentManagerUtils.h"
#include "ovIResourceDesc.h"
#include "ovLog.h"

#define OV_LOG_MODULE "extstorage"

NS_IMPL_ISUPPORTS(ovExternalSource, ovIExternalSource)

NS_IMETHODIMP ovExternalSource::InitFromResource(ovIResource* aResource) {
  NS_ENSURE_ARG(aResource);
  // Everything is read into locals and the key imported before mLock is taken: a failed read or
  // import leaves the members as they were.
  nsCString type, uri, key, iv;
  nsresult rv = aResource->GetProperty(nsCString("Type"), type);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->GetProperty(nsCString("Uri"), uri);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->GetProperty(nsCString("SymKey"), key);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->GetProperty(nsCString("InitialVector"), iv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISymetricKey> symKey = do_CreateInstance(OV_SYMETRICKEY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = symKey->Import(key, iv);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mType = type;
  mUri = uri;
  mKey = symKey;
  mResource = aResource;
  return NS_OK;
}

NS_IMETHODIMP ovExternalSource::Init(ovIResource* aFile, const nsACString& aType, const nsACString& aUri,
                                     ovISymetricKey* aKey) {
  NS_ENSURE_ARG(aFile);
  NS_ENSURE_ARG(aKey);
  // Key and IV are exported before the child is created, so a key that cannot be exported adds
  // nothing to the metadata.
  nsCString key, iv, hash;
  nsresult rv = aKey->ExportKey(key);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aKey->ExportIV(iv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aFile->GetProperty(nsCString(OV_EXTERNALSOURCE_FILE_HASH), hash);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> metadata;
  rv = aFile->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(metadata, "metadata", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResource> child;
  rv = metadata->CreateChild(nsCString(OV_RESOURCE_NS), nsCString(OV_EXTERNALSOURCE_TYPE), getter_AddRefs(child));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(child, "child", NS_ERROR_UNEXPECTED);
  {
    ovMutexLock lock(mLock);
    mType = aType;
    mUri = aUri;
    mKey = aKey;
    mResource = child;
  }
  // These four names are the ones InitFromResource reads back.
  rv = child->SetProperty(nsCString("Type"), aType);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = child->SetProperty(nsCString("Uri"), aUri);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = child->SetProperty(nsCString("SymKey"), key);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = child->SetProperty(nsCString("InitialVector"), iv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A file without a hash still gets its source; the child then lacks the property instead of
  // holding an empty one.
  if (!hash.IsEmpty()) {
    rv = child->SetProperty(nsCString(OV_EXTERNALSOURCE_FILE_HASH), hash);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovExternalSource::GetType(nsACString& aType) {
  ovMutexLock lock(mLock);
  aType = mType;
  return NS_OK;
}

NS_IMETHODIMP ovExternalSource::GetUri(nsACString& aUri) {
  ovMutexLock lock(mLock);
  aUri = mUri;
  return NS_OK;
}

NS_IMETHODIMP ovExternalSource::GetSymKey(ovISymetricKey** aKey) {
  NS_ENSURE_ARG_POINTER(aKey);
  ovMutexLock lock(mLock);
  // The one getter that fails on an unset object: type and URI come back empty, the resource null.
  NS_ENSURE_TRUE_LOGGED(mKey, "mKey", NS_ERROR_NOT_INITIALIZED);
  *aKey = mKey;
  NS_ADDREF(*aKey);
  return NS_OK;
}

NS_IMETHODIMP ovExternalSource::GetResource(ovIResource** aResource) {
  NS_ENSURE_ARG_POINTER(aResource);
  ovMutexLock lock(mLock);
  *aResource = mResource;
  NS_IF_ADDREF(*aResource);
  return NS_OK;
}

NS_IMETHODIMP ovExternalSource::SetResource(ovIResource* aResource) {
  ovMutexLock lock(mLock);
  mResource = aResource;
  return NS_OK;
}
