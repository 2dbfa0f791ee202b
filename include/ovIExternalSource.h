// Where a copy of a file lies outside the peer network and how to read it:
// a storage type ("s3"), the object id in that storage and the AES-256 key
// and IV the object is encrypted with. Each source is an ExternalSource
// resource, a child of the File's metadata resource (properties "Type",
// "Uri", "SymKey", "InitialVector", the last two Base64).
//
// Threads: a source may be handed between threads (thread-safe reference
// count); the manager is a main-thread service.
#ifndef OV_INCLUDE_OVIEXTERNALSOURCE_H_
#define OV_INCLUDE_OVIEXTERNALSOURCE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISimpleEnumerator;
class ovIResource;
class ovISymetricKey;

#define OV_EXTERNALSOURCE_CONTRACTID "@ovelandi/externalstorage/source;1"
#define OV_EXTERNALSOURCESMANAGER_CONTRACTID "@ovelandi/externalstorage/sources-manager;1"

#define OV_IEXTERNALSOURCE_IID \
  { 0xfd12c595, 0xe952, 0x4cab, { 0x8c, 0x86, 0x2b, 0x86, 0xb1, 0xfb, 0x18, 0x69 } }
#define OV_IEXTERNALSOURCESMANAGER_IID \
  { 0x5e1e9f4e, 0x6199, 0x416d, { 0x80, 0xac, 0xc5, 0x16, 0xaf, 0x09, 0x37, 0x93 } }

// The storage type of the only store there is.
#define OV_EXTERNALSTORAGE_TYPE_S3 "s3"

class ovIExternalSource : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IEXTERNALSOURCE_IID)

  // Wraps a stored ExternalSource resource; the first failing read or key
  // import is returned and nothing is kept.
  NS_IMETHOD InitFromResource(ovIResource* aResource) = 0;
  // Makes the file's ExternalSource resource (a new child of its metadata)
  // for the given type, object id and key; the caller persists nothing
  // more.
  NS_IMETHOD Init(ovIResource* aFile, const nsACString& aType, const nsACString& aUri, ovISymetricKey* aKey) = 0;
  NS_IMETHOD GetType(nsACString& aType) = 0;
  NS_IMETHOD GetUri(nsACString& aUri) = 0;
  // Valid only after one of the two initialisations.
  NS_IMETHOD GetSymKey(ovISymetricKey** aKey) = 0;
  // Null before initialisation.
  NS_IMETHOD GetResource(ovIResource** aResource) = 0;
  NS_IMETHOD SetResource(ovIResource* aResource) = 0;
};

class ovIExternalSourcesManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IEXTERNALSOURCESMANAGER_IID)

  // Every source of the file, in the order its metadata lists them; an
  // empty enumerator (not a failure) when it has none.
  NS_IMETHOD EnumerateSources(ovIResource* aFile, nsISimpleEnumerator** aResult) = 0;
  // The file's sources of one type; an empty type matches all.
  NS_IMETHOD FindSources(const nsACString& aType, ovIResource* aFile, nsISimpleEnumerator** aResult) = 0;
};

#endif  // OV_INCLUDE_OVIEXTERNALSOURCE_H_
