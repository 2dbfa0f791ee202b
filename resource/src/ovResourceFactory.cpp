#include "resource/src/ovResourceFactory.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <new>
#include <utility>
#include <vector>

#include "core/src/ovThreadsafeVariant.h"
#include "database/src/ovDatabaseDataSource.h"
#include "nsComponentManagerUtils.h"
#include "nsIArray.h"
#include "nsIStorageStream.h"
#include "nsISimpleEnumerator.h"
#include "nsIVariant.h"
#include "nsServiceManagerUtils.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIDateTime.h"
#include "ovIResource.h"
#include "ovIResourceAdapter.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceIdGenerator.h"
#include "ovIResourceValueEditor.h"
#include "ovIResourceValueList.h"
#include "ovIThreadsafeVariant.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlSchemaCache.h"
#include "ovLog.h"
#include "prtime.h"
#include "resource/src/ovQueryCreationContext.h"
#include "resource/src/ovResource.h"
#include "resource/src/ovResourceCreationContext.h"
#include "resource/src/ovResourceValueEditor.h"
#include "xml/base/src/ovSchemaTypeIndex.h"
#include "xml/base/src/ovXmlDocument.h"

#define OV_LOG_MODULE "resourcefactory"

NS_IMPL_ISUPPORTS(ovResourceFactory, ovIResourceFactory, ovIResourceByNameFactory, ovIResourceWithIdFactory,
                  nsIObserver)

namespace {

const char kMetadataSuffix[] = "#metadata";
// Generated ids in a row that may turn out taken before creation gives up.
constexpr int kFreshIdAttempts = 1024;
// Resource XML from peers nests no deeper.
constexpr PRUint32 kMaxChildDepth = 64;

nsCString NameOf(nsISchemaComponent* aComponent) {
  nsString name;
  nsCOMPtr<nsISchemaComplexType> type = do_QueryInterface(aComponent);
  nsCOMPtr<nsISchemaElement> element = do_QueryInterface(aComponent);
  if (type) type->GetName(name);
  else if (element) element->GetName(name);
  return NS_ConvertUTF16toUTF8(name);
}

nsresult LiveObject(ovIDatabaseService* aService, const nsACString& aId, ovIResource** aResult) {
  if (!aService) return NS_ERROR_NOT_AVAILABLE;
  return aService->LookupResource(aId, aResult);
}

nsCString NamespaceOf(nsISchemaComponent* aComponent) {
  nsString ns;
  if (aComponent) aComponent->GetTargetNamespace(ns);
  return NS_ConvertUTF16toUTF8(ns);
}

// A document of aType may be loaded into aResource: its type is aType or
// derived from it. A proxy (no type) is taken as it is.
nsresult CheckTypeFits(ovIResource* aResource, nsISchemaComplexType* aType) {
  nsCOMPtr<nsISchemaComplexType> own;
  if (NS_FAILED(aResource->GetComplexType(getter_AddRefs(own))) || !own || own == aType) return NS_OK;
  // By name and namespace: the bare schema type and the description of a
  // name are one type, whoever loaded them.
  const nsCString name = NameOf(aType), ns = NamespaceOf(aType);
  nsCOMPtr<nsISchemaComplexType> current = own;
  for (int depth = 0; current && depth < 256; ++depth) {
    if (NameOf(current).Equals(name) && NamespaceOf(current).Equals(ns)) return NS_OK;
    nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(current);
    nsCOMPtr<ovIResourceDesc> base;
    if (!desc || NS_FAILED(desc->GetBaseDesc(getter_AddRefs(base)))) break;
    current = do_QueryInterface(base);
  }
  nsCString id;
  aResource->GetId(id);
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "A %s document cannot load into %s, a %s", NameOf(aType).get(),
                 id.get(), NameOf(own).get());
  return NS_ERROR_ILLEGAL_VALUE;
}

bool NamesMetadata(const nsACString& aName) { return StringEndsWith(aName, NS_LITERAL_CSTRING("_Metadata")); }

// Types that hold what only this profile knows (local paths, receive and
// relation states): every "*_Metadata" type, in the metadata namespace or
// not, and every type derived from one.
bool IsLocalOnly(const nsACString& aName, const nsACString& aNamespace, nsISchemaComplexType* aType) {
  if (NamesMetadata(aName) || aNamespace.EqualsLiteral(OV_RESOURCE_METADATA_NS)) return true;
  if (NamesMetadata(NameOf(aType)) || NamespaceOf(aType).EqualsLiteral(OV_RESOURCE_METADATA_NS)) return true;
  nsCOMPtr<ovIResourceDesc> current = do_QueryInterface(aType);
  for (int depth = 0; current && depth < 256; ++depth) {
    nsCString name;
    if (NS_FAILED(current->GetTypeName(name)) || NamesMetadata(name)) return true;
    nsCOMPtr<ovIResourceDesc> base;
    if (NS_FAILED(current->GetBaseDesc(getter_AddRefs(base)))) return true;
    current = base;
  }
  return current != nullptr;  // a chain that long is no type to trust
}

// The resource's text of a document value; NS_ERROR_NOT_AVAILABLE for a
// value the document holds none of (an unset default).
nsresult ValueToText(nsIVariant* aValue, ovIBasicTypeConverterService* aConverter, nsACString& aText) {
  NS_ENSURE_ARG(aValue);
  PRUint16 type = 0;
  nsresult rv = aValue->GetDataType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  switch (type) {
    case nsIDataType::VTYPE_EMPTY:
    case nsIDataType::VTYPE_VOID:
      return NS_ERROR_NOT_AVAILABLE;
    case nsIDataType::VTYPE_INTERFACE:
    case nsIDataType::VTYPE_INTERFACE_IS: {
      nsCOMPtr<nsISupports> content;
      rv = aValue->GetAsISupports(getter_AddRefs(content));
      NS_ENSURE_SUCCESS(rv, rv);
      if (nsCOMPtr<ovIDateTime> date = do_QueryInterface(content)) return aConverter->DateTimeToString(date, aText);
      nsCOMPtr<nsIStorageStream> binary = do_QueryInterface(content, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      return aConverter->BinaryToString(binary, aText);
    }
    // The converter's forms, so that a value reads back as it was written.
    case nsIDataType::VTYPE_BOOL: {
      PRBool flag = PR_FALSE;
      rv = aValue->GetAsBool(&flag);
      NS_ENSURE_SUCCESS(rv, rv);
      return aConverter->BoolToString(flag, aText);
    }
    case nsIDataType::VTYPE_FLOAT:
    case nsIDataType::VTYPE_DOUBLE: {
      double number = 0;
      rv = aValue->GetAsDouble(&number);
      NS_ENSURE_SUCCESS(rv, rv);
      return aConverter->DoubleToString(number, aText);
    }
    default:
      return aValue->GetAsAUTF8String(aText);
  }
}

// The built-in type a property element declares, looked up once for all
// the values of the element; the lookup's failure is what converting any
// of them answers.
struct ValueKind {
  nsresult mRv = NS_OK;
  PRUint16 mKind = 0;
  bool mTextual = false;
};

ValueKind KindOf(nsresult aRv, PRUint16 aBuiltinType) {
  ValueKind result;
  result.mRv = aRv;
  result.mKind = aBuiltinType;
  if (NS_FAILED(result.mRv)) return result;
  using B = nsISchemaBuiltinType;
  const PRUint16 kind = result.mKind;
  // Every kind from byte to unsignedShort is an integer but the two binaries.
  const bool integer = kind >= B::BUILTIN_TYPE_BYTE && kind <= B::BUILTIN_TYPE_UNSIGNEDSHORT &&
                       kind != B::BUILTIN_TYPE_BASE64BINARY && kind != B::BUILTIN_TYPE_HEXBINARY;
  result.mTextual = !integer && kind != B::BUILTIN_TYPE_BOOLEAN && kind != B::BUILTIN_TYPE_DECIMAL &&
                    kind != B::BUILTIN_TYPE_FLOAT && kind != B::BUILTIN_TYPE_DOUBLE &&
                    kind != B::BUILTIN_TYPE_BASE64BINARY && kind != B::BUILTIN_TYPE_DATETIME;
  return result;
}

// aText converted as the property element's built-in type declares, the
// result handed to aSink (Int64, Bool, Double, Object or Text);
// NS_ERROR_NOT_AVAILABLE for an empty text of a type that is not text.
template <class Sink>
nsresult ConvertText(const ValueKind& aKind, const nsACString& aText, ovIBasicTypeConverterService* aConverter,
                     Sink& aSink) {
  NS_ENSURE_SUCCESS(aKind.mRv, aKind.mRv);
  using B = nsISchemaBuiltinType;
  if (aText.IsEmpty() && !aKind.mTextual) return NS_ERROR_NOT_AVAILABLE;
  nsresult rv;
  switch (aKind.mKind) {
    case B::BUILTIN_TYPE_BYTE:
    case B::BUILTIN_TYPE_UNSIGNEDBYTE:
    case B::BUILTIN_TYPE_INTEGER:
    case B::BUILTIN_TYPE_POSITIVEINTEGER:
    case B::BUILTIN_TYPE_NEGATIVEINTEGER:
    case B::BUILTIN_TYPE_NONNEGATIVEINTEGER:
    case B::BUILTIN_TYPE_NONPOSITIVEINTEGER:
    case B::BUILTIN_TYPE_INT:
    case B::BUILTIN_TYPE_UNSIGNEDINT:
    case B::BUILTIN_TYPE_LONG:
    case B::BUILTIN_TYPE_UNSIGNEDLONG:
    case B::BUILTIN_TYPE_SHORT:
    case B::BUILTIN_TYPE_UNSIGNEDSHORT: {
      PRInt64 number = 0;
      rv = aConverter->StringToInt64(aText, &number);
      NS_ENSURE_SUCCESS(rv, rv);
      return aSink.Int64(number);
    }
    case B::BUILTIN_TYPE_BOOLEAN: {
      PRBool flag = PR_FALSE;
      rv = aConverter->StringToBool(aText, &flag);
      NS_ENSURE_SUCCESS(rv, rv);
      return aSink.Bool(flag);
    }
    case B::BUILTIN_TYPE_DECIMAL:
    case B::BUILTIN_TYPE_FLOAT:
    case B::BUILTIN_TYPE_DOUBLE: {
      double number = 0;
      rv = aConverter->StringToDouble(aText, &number);
      NS_ENSURE_SUCCESS(rv, rv);
      return aSink.Double(number);
    }
    case B::BUILTIN_TYPE_BASE64BINARY: {
      nsCOMPtr<nsIStorageStream> binary;
      rv = aConverter->StringToBinary(aText, getter_AddRefs(binary));
      NS_ENSURE_SUCCESS(rv, rv);
      return aSink.Object(binary);
    }
    case B::BUILTIN_TYPE_DATETIME: {
      nsCOMPtr<ovIDateTime> date;
      rv = aConverter->StringToDateTime(aText, getter_AddRefs(date));
      NS_ENSURE_SUCCESS(rv, rv);
      return aSink.Object(date);
    }
    default:
      return aSink.Text(aText);
  }
}

// Stores what ConvertText gives in a new variant, made directly and set
// before anyone else has it: every value written passes here.
struct VariantSink {
  nsresult Int64(PRInt64 aValue) {
    return Make([&](nsDiscriminatedUnion* aData) { return nsVariant::SetFromInt64(aData, aValue); });
  }
  nsresult Bool(PRBool aValue) {
    return Make([&](nsDiscriminatedUnion* aData) { return nsVariant::SetFromBool(aData, aValue); });
  }
  nsresult Double(double aValue) {
    return Make([&](nsDiscriminatedUnion* aData) { return nsVariant::SetFromDouble(aData, aValue); });
  }
  nsresult Object(nsISupports* aValue) {
    return Make([&](nsDiscriminatedUnion* aData) { return nsVariant::SetFromISupports(aData, aValue); });
  }
  // Fixed, a document keeps the text as it is instead of a copy.
  nsresult Text(const nsACString& aText) {
    return Make([&](nsDiscriminatedUnion* aData) { return nsVariant::SetFromAUTF8String(aData, aText); }, true);
  }
  template <class F>
  nsresult Make(F&& aSetter, bool aFixed = false) {
    nsresult rv = NS_OK;
    mValue = ovThreadsafeVariant::Made(aSetter, &rv, aFixed);
    return rv;
  }
  nsRefPtr<ovThreadsafeVariant> mValue;
};

// Keeps nothing: only whether the text converts matters.
struct CheckSink {
  nsresult Int64(PRInt64) { return NS_OK; }
  nsresult Bool(PRBool) { return NS_OK; }
  nsresult Double(double) { return NS_OK; }
  nsresult Object(nsISupports*) { return NS_OK; }
  nsresult Text(const nsACString&) { return NS_OK; }
};

// A document value of the property element's built-in type;
// NS_ERROR_NOT_AVAILABLE for an empty text of a type that is not text.
nsresult TextToValue(const ValueKind& aKind, const nsACString& aText, ovIBasicTypeConverterService* aConverter,
                     nsIVariant** aResult) {
  NS_ENSURE_SUCCESS(aKind.mRv, aKind.mRv);
  if (aText.IsEmpty() && !aKind.mTextual) return NS_ERROR_NOT_AVAILABLE;
  VariantSink sink;
  nsresult rv = ConvertText(aKind, aText, aConverter, sink);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(sink.mValue, NS_ERROR_UNEXPECTED);
  *aResult = sink.mValue.forget().take();
  return NS_OK;
}

// A value from a document must read back as its type, or the resource
// would hold what its XML form cannot carry. Any text is a text.
nsresult CheckValue(const ValueKind& aKind, const nsACString& aText, ovIBasicTypeConverterService* aConverter) {
  NS_ENSURE_SUCCESS(aKind.mRv, aKind.mRv);
  if (aKind.mTextual) return NS_OK;
  // The converter's answer, without a value made only to be dropped.
  CheckSink sink;
  nsresult rv = ConvertText(aKind, aText, aConverter, sink);
  if (rv == NS_ERROR_NOT_AVAILABLE) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult NextElement(nsISimpleEnumerator* aEnum, bool& aMore, nsCOMPtr<nsISupports>& aNext) {
  PRBool more = PR_FALSE;
  nsresult rv = aEnum->HasMoreElements(&more);
  NS_ENSURE_SUCCESS(rv, rv);
  aMore = more;
  if (!more) return NS_OK;
  return aEnum->GetNext(getter_AddRefs(aNext));
}

// One property declaration of a typed document, with what the factory
// asks of it.
struct PropertyFacts {
  nsISchemaElement* mElement;
  const nsCString& mName;
  ValueKind mKind;
  PRUint32 mMaxOccurs;
  nsresult mMaxOccursRv;
  size_t mDeclarations;  // how many the type declares; 0 when not known
};

// aEach for every declaration the document's enumerator yields, in that
// order, ending as the enumerator ends. A document of ours takes them from
// its type's index, where names and facts were worked out once.
template <typename Each>
nsresult ForEachProperty(ovIXmlDocument* aDocument, Each&& aEach) {
  nsRefPtr<ovXmlDocument> ours;
  nsCOMPtr<nsISchemaComplexType> type;
  std::shared_ptr<const ovSchemaTypeIndex> index;
  if (NS_SUCCEEDED(aDocument->QueryInterface(NS_GET_IID(ovXmlDocument), getter_AddRefs(ours))) && ours &&
      NS_SUCCEEDED(ours->GetComplexType(getter_AddRefs(type))) && type)
    index = ovSchemaTypeIndex::Of(type);
  nsresult rv;
  if (index && index->HasProperties()) {
    NS_ENSURE_SUCCESS(index->PropertiesSetup(), index->PropertiesSetup());
    for (const ovSchemaTypeIndex::Property& property : index->Properties()) {
      const nsCString name = NS_SUCCEEDED(property.mNameRv) ? property.mName : NameOf(property.mElement);
      rv = aEach(PropertyFacts{property.mElement, name, KindOf(property.mBuiltinRv, property.mBuiltinType),
                               property.mMaxOccurs, property.mMaxOccursRv, index->Properties().size()});
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return index->PropertiesEnd();
  }
  nsCOMPtr<nsISimpleEnumerator> elements;
  rv = aDocument->GetEnumerator(getter_AddRefs(elements));
  NS_ENSURE_SUCCESS(rv, rv);
  for (;;) {
    bool more = false;
    nsCOMPtr<nsISupports> next;
    rv = NextElement(elements, more, next);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!more) return NS_OK;
    nsCOMPtr<nsISchemaElement> element = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    const nsCString name = NameOf(element);
    nsCOMPtr<nsISchemaType> schemaType;
    nsresult kindRv = element->GetType(getter_AddRefs(schemaType));
    nsCOMPtr<nsISchemaBuiltinType> builtin;
    if (NS_SUCCEEDED(kindRv)) builtin = do_QueryInterface(schemaType, &kindRv);
    PRUint16 builtinType = 0;
    if (NS_SUCCEEDED(kindRv)) kindRv = builtin->GetBuiltinType(&builtinType);
    PRUint32 maxOccurs = 0;
    nsresult maxRv = element->GetMaxOccurs(&maxOccurs);
    rv = aEach(PropertyFacts{element, name, KindOf(kindRv, builtinType), maxOccurs, maxRv, 0});
    NS_ENSURE_SUCCESS(rv, rv);
  }
}

// The metadata object of aId when its description has a metadata type
// (null otherwise), made by aMake as live objects or detached ones are.
template <typename Make>
nsresult MetadataFor(ovIResourceDesc* aDesc, const nsACString& aId, Make aMake, nsCOMPtr<ovIResource>& aMetadata) {
  nsCOMPtr<nsISchemaComplexType> metadataType;
  nsresult rv = aDesc->GetMetadataType(getter_AddRefs(metadataType));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!metadataType) return NS_OK;
  nsCString metadataId(aId);
  metadataId.Append(kMetadataSuffix);
  rv = aMake(metadataId, metadataType, getter_AddRefs(aMetadata));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aMetadata->SetSubjectId(aId);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace

ovResourceFactory::ovResourceFactory() {
  mSchemaCache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID);
  Subscribe("xpcom-shutdown", this, &ovResourceFactory::OnShutdown);
}

nsresult ovResourceFactory::Init() {
  nsresult rv;
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) {
    ovResourceServices::Set(converter, nullptr, nullptr, nullptr, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) {
    ovResourceServices::Set(converter, manager, nullptr, nullptr, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIDatabaseService> service = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) {
    // Most likely the service is being made and has asked for us.
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "database service not ready (0x%08x), taken at first use", unsigned(rv));
    NS_ENSURE_TRUE_LOGGED(mSchemaCache, "mSchemaCache", NS_ERROR_UNEXPECTED);
    ovResourceServices::Set(converter, manager, source, nullptr, this);
    ovMutexLock lock(mLock);
    mDatabaseServiceLater = true;
    return NS_OK;
  }
  return InitWith(converter, manager, source, service);
}

nsresult ovResourceFactory::EnsureDatabaseService() {
  {
    ovMutexLock lock(mLock);
    if (!mDatabaseServiceLater) return NS_OK;
  }
  nsresult rv;
  nsCOMPtr<ovIDatabaseService> service = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  // Shutdown may have come meanwhile.
  if (!mDatabaseServiceLater) return NS_OK;
  ovResourceServices::SetDatabaseService(service);
  mDatabaseServiceLater = false;
  return NS_OK;
}

nsresult ovResourceFactory::InitWith(ovIBasicTypeConverterService* aConverter, ovIResourceDescManager* aDescManager,
                                     ovIDatabaseDataSource* aDataSource, ovIDatabaseService* aDatabaseService) {
  NS_ENSURE_TRUE_LOGGED(mSchemaCache, "mSchemaCache", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(aConverter && aDescManager && aDataSource && aDatabaseService, "services",
                        NS_ERROR_UNEXPECTED);
  ovResourceServices::Set(aConverter, aDescManager, aDataSource, aDatabaseService, this);
  return NS_OK;
}

nsresult ovResourceFactory::OnShutdown(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  auto* self = static_cast<ovResourceFactory*>(aOwner);
  {
    ovMutexLock lock(self->mLock);
    self->mDatabaseServiceLater = false;
  }
  ovResourceServices::Clear();
  return NS_OK;
}

nsresult ovResourceFactory::NewIdFor(nsISchemaComplexType* aType, bool aDescribed, nsACString& aId) {
  nsresult rv;
  nsCOMPtr<ovIResourceIdGenerator> generator = do_GetService(OV_RESOURCEIDGENERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  const nsCOMPtr<ovIDatabaseService> service = ovResourceServices::DatabaseService();
  // An id given by hand may lie ahead of the counter: a fresh id that a
  // live object already has would hand that object out as the new one.
  for (int attempt = 0; attempt < kFreshIdAttempts; ++attempt) {
    if (!aDescribed) rv = generator->GenerateId(aId);
    else if (NameOf(aType).EqualsLiteral("Peer")) rv = generator->GenerateLocalId(aId);
    else rv = generator->GenerateGlobalId(aId);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> live;
    if (NS_FAILED(LiveObject(service, aId, getter_AddRefs(live))) || !live) return NS_OK;
  }
  NS_ENSURE_TRUE_LOGGED(false, "fresh id", NS_ERROR_UNEXPECTED);
  return NS_ERROR_UNEXPECTED;
}

nsresult ovResourceFactory::ObjectForId(const nsACString& aId, nsISchemaComplexType* aType, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE_LOGGED(ovResourceServices::DataSource(), "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  nsresult ensured = EnsureDatabaseService();
  NS_ENSURE_SUCCESS(ensured, ensured);
  // Fetched once for both lookups (each fetch takes the services' lock).
  const nsCOMPtr<ovIDatabaseService> service = ovResourceServices::DatabaseService();
  // A second object of a live id would replace it in the registry, and the
  // first one's death would then drop the second one's cache.
  if (NS_SUCCEEDED(LiveObject(service, aId, aResult)) && *aResult) return NS_OK;
  nsCOMPtr<ovIResource> metadata;
  if (nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(aType)) {
    nsCOMPtr<ovIResourceDesc> item;
    nsresult rv = desc->GetItemDesc(getter_AddRefs(item));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = MetadataFor(desc, aId,
                     [this](const nsACString& aMetadataId, nsISchemaComplexType* aMetadataType, ovIResource** aMade) {
                       return ObjectForId(aMetadataId, aMetadataType, aMade);
                     },
                     metadata);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovMutexLock lock(mLock);
  if (NS_SUCCEEDED(LiveObject(service, aId, aResult)) && *aResult) return NS_OK;
  nsresult rv = ovResource::Create(aId, aType, metadata, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovResourceFactory::CreateResourceInContext(ovIResourceCreationContext* aContext,
                                                         ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG(aContext);
  nsCOMPtr<nsISchemaComplexType> type;
  nsresult rv = aContext->GetDescription(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(type, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(type);
  nsCString id;
  rv = NewIdFor(type, true, id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  rv = ObjectForId(id, type, getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  if (desc) {
    nsCOMPtr<ovIDatabaseDataSource> source = ovResourceServices::DataSource();
    NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
    rv = source->SetValue(resource, NS_LITERAL_CSTRING("Id"), id);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIDateTime> now = do_CreateInstance(OV_DATETIME_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = now->SetTime(PR_Now());
  NS_ENSURE_SUCCESS(rv, rv);
  rv = resource->SetDateTimeProperty(NS_LITERAL_CSTRING("Created"), now);
  NS_ENSURE_SUCCESS(rv, rv);
  if (desc) {
    nsCOMPtr<ovIResourceAdapter> adapter;
    rv = desc->GetAdapter(getter_AddRefs(adapter));
    NS_ENSURE_SUCCESS(rv, rv);
    // A chain without any adapter has no creation behaviour.
    if (adapter) {
      rv = adapter->OnCreate(resource, aContext);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  *aResult = resource.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovResourceFactory::CreateResource(nsISchemaComplexType* aType, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIResourceCreationContext> context = new ovResourceCreationContext(aType);
  return CreateResourceInContext(context, aResult);
}

NS_IMETHODIMP ovResourceFactory::CreateResourceWithId(const nsACString& aId, nsISchemaComplexType* aType,
                                                      ovIResource** aResult) {
  return ObjectForId(aId, aType, aResult);
}

NS_IMETHODIMP ovResourceFactory::CreateResourceByName(const nsACString& aNamespace, const nsACString& aName,
                                                      ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE_LOGGED(mSchemaCache, "mSchemaCache", NS_ERROR_UNEXPECTED);
  const NS_ConvertUTF8toUTF16 ns(aNamespace);
  nsCOMPtr<nsISchema> schema;
  nsresult rv = mSchemaCache->GetSchema(ns, getter_AddRefs(schema));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaElement> element;
  rv = schema->GetElementByName(NS_ConvertUTF8toUTF16(aName), getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(element, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsISchemaType> elementType;
  rv = element->GetType(getter_AddRefs(elementType));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> type = do_QueryInterface(elementType, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The schema's type is bare; a described type is created as its
  // description, so that it gets its id, metadata and adapter.
  if (nsCOMPtr<ovIResourceDescManager> manager = ovResourceServices::DescManager()) {
    nsCOMPtr<ovIResourceDesc> desc;
    if (NS_SUCCEEDED(manager->GetDescription(NameOf(type), getter_AddRefs(desc))) && desc) {
      nsString descNs;
      if (NS_SUCCEEDED(desc->GetTargetNamespace(descNs)) && descNs.Equals(ns)) type = do_QueryInterface(desc);
    }
  }
  return CreateResource(type, aResult);
}

NS_IMETHODIMP ovResourceFactory::FromElement(ovIXmlDocument* aDocument, ovIResource** aResult) {
  Reading reading;
  return FromElementIn(aDocument, reading, aResult);
}

NS_IMETHODIMP ovResourceFactory::FromOutsideElement(ovIXmlDocument* aDocument, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  Reading reading;
  // One cache for the whole document: its objects find each other's
  // values and children, and nobody else's.
  reading.mDetachedSource = new (std::nothrow) ovDatabaseDataSource();
  NS_ENSURE_TRUE(reading.mDetachedSource, NS_ERROR_OUT_OF_MEMORY);
  return FromElementIn(aDocument, reading, aResult);
}

nsresult ovResourceFactory::DetachedForId(const nsACString& aId, nsISchemaComplexType* aType, Reading& aReading,
                                          ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE_LOGGED(ovResourceServices::DataSource(), "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  nsresult rv = EnsureDatabaseService();
  NS_ENSURE_SUCCESS(rv, rv);
  // The live object is never handed out, but its id may not pass one type
  // off as another.
  nsCOMPtr<ovIResource> live;
  if (NS_SUCCEEDED(LiveObject(ovResourceServices::DatabaseService(), aId, getter_AddRefs(live))) && live) {
    rv = CheckTypeFits(live, aType);
    NS_ENSURE_SUCCESS(rv, rv);
    live = nullptr;
  }
  const std::string key(aId.BeginReading(), aId.Length());
  auto found = aReading.mDetached.find(key);
  if (found != aReading.mDetached.end()) {
    rv = CheckTypeFits(found->second, aType);
    NS_ENSURE_SUCCESS(rv, rv);
    return nsCOMPtr<ovIResource>(found->second).CopyTo(aResult);
  }
  nsCOMPtr<ovIResource> metadata;
  if (nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(aType)) {
    rv = MetadataFor(desc, aId,
                     [&](const nsACString& aMetadataId, nsISchemaComplexType* aMetadataType, ovIResource** aMade) {
                       return DetachedForId(aMetadataId, aMetadataType, aReading, aMade);
                     },
                     metadata);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIResource> made;
  rv = ovResource::CreateDetached(aId, aType, metadata, aReading.mDetachedSource, getter_AddRefs(made));
  NS_ENSURE_SUCCESS(rv, rv);
  try {
    aReading.mDetached.emplace(key, made);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  *aResult = made.forget().take();
  return NS_OK;
}

nsresult ovResourceFactory::FromElementIn(ovIXmlDocument* aDocument, Reading& aReading, ovIResource** aResult,
                                         bool* aAnonymous) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (aAnonymous) *aAnonymous = false;
  NS_ENSURE_ARG(aDocument);
  nsCOMPtr<ovIResourceDescManager> manager = ovResourceServices::DescManager();
  NS_ENSURE_TRUE_LOGGED(manager, "gDescManager", NS_ERROR_UNEXPECTED);
  nsCString name, ns;
  nsresult rv = aDocument->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aDocument->GetNamespace(ns);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> type;
  nsCOMPtr<ovIResourceDesc> desc;
  if (NS_SUCCEEDED(manager->GetDescription(name, getter_AddRefs(desc))) && desc) {
    nsString descNs;
    if (NS_SUCCEEDED(desc->GetTargetNamespace(descNs)) && NS_ConvertUTF16toUTF8(descNs).Equals(ns))
      type = do_QueryInterface(desc);
  }
  if (!type) {
    rv = aDocument->GetComplexType(getter_AddRefs(type));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(type, NS_ERROR_UNEXPECTED);
  }
  const bool outside = aReading.mDetachedSource != nullptr;
  if (outside && IsLocalOnly(name, ns, type)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "A %s document from outside is refused: the type is local only",
                   name.get());
    return NS_ERROR_ILLEGAL_VALUE;
  }
  nsCString id;
  bool fresh = false;
  nsCOMPtr<nsIVariant> idValue;
  if (NS_FAILED(aDocument->GetProperty(NS_LITERAL_CSTRING("Id"), getter_AddRefs(idValue))) || !idValue) {
    nsCOMPtr<ovIResourceIdGenerator> generator = do_GetService(OV_RESOURCEIDGENERATOR_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = generator->GenerateId(id);
    NS_ENSURE_SUCCESS(rv, rv);
    fresh = true;
    if (aAnonymous) *aAnonymous = true;
  } else {
    PRUint16 kind = 0;
    rv = idValue->GetDataType(&kind);
    NS_ENSURE_SUCCESS(rv, rv);
    if (kind != nsIDataType::VTYPE_EMPTY && kind != nsIDataType::VTYPE_VOID) {
      rv = idValue->GetAsAUTF8String(id);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    if (id.IsEmpty()) {
      nsCOMPtr<ovIResourceIdGenerator> generator = do_GetService(OV_RESOURCEIDGENERATOR_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = generator->GenerateGlobalId(id);
      NS_ENSURE_SUCCESS(rv, rv);
      fresh = true;
    }
  }
  nsCOMPtr<ovIResource> resource;
  if (outside) {
    rv = DetachedForId(id, type, aReading, getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    rv = ObjectForId(id, type, getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
    // The live object of the id: a File's rows never take a FileList.
    rv = CheckTypeFits(resource, type);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // A document naming its own parent (or an ancestor) as a child would
  // make the resource hold itself.
  for (ovIResource* ancestor : aReading.mAncestors) {
    NS_ENSURE_TRUE_LOGGED(ancestor != resource.get(), "child is not an ancestor", NS_ERROR_ILLEGAL_VALUE);
  }
  rv = LoadInto(resource, aDocument, aReading);
  NS_ENSURE_SUCCESS(rv, rv);
  // The document's missing or empty "Id" must not become the row's id.
  if (fresh) {
    rv = resource->SetProperty(NS_LITERAL_CSTRING("Id"), id);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = resource.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovResourceFactory::CreateQueryList(ovIResourceQuery* aQuery, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIResourceCreationContext> context = new ovQueryCreationContext(aQuery);
  return CreateResourceInContext(context, aResult);
}

NS_IMETHODIMP ovResourceFactory::LoadFromElement(ovIResource* aResource, ovIXmlDocument* aDocument) {
  Reading reading;
  return LoadInto(aResource, aDocument, reading);
}

nsresult ovResourceFactory::LoadInto(ovIResource* aResource, ovIXmlDocument* aDocument, Reading& aReading) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG(aDocument);
  // A resource of ours takes the single values together, in one step of
  // the data source; any other is given them one by one. Those gathered are
  // set before a multi-valued property and at the end (after a failure
  // too), so they go in the order and up to the point they would one by one.
  nsRefPtr<ovResource> ours;
  if (NS_FAILED(aResource->QueryInterface(NS_GET_IID(ovResource), getter_AddRefs(ours)))) ours = nullptr;
  // A detached object forgets in its own cache, never in the live one's.
  nsCOMPtr<ovIDatabaseDataSource> source = ours ? ours->ValueSource() : ovResourceServices::DataSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIBasicTypeConverterService> converter = ovResourceServices::Converter();
  NS_ENSURE_TRUE_LOGGED(converter, "gConverterService", NS_ERROR_UNEXPECTED);
  nsresult rv = source->ForgetResource(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<std::pair<nsCString, nsCString>> singles;
  auto setSingles = [&]() -> nsresult {
    if (singles.empty()) return NS_OK;
    nsresult set = ours->SetProperties(std::move(singles));
    singles.clear();
    return set;
  };
  rv = ForEachProperty(aDocument, [&](const PropertyFacts& aFacts) -> nsresult {
    const nsCString& name = aFacts.mName;
    const ValueKind& kind = aFacts.mKind;
    NS_ENSURE_SUCCESS(aFacts.mMaxOccursRv, aFacts.mMaxOccursRv);
    nsresult rv;
    if (aFacts.mMaxOccurs > 1) {
      rv = setSingles();
      NS_ENSURE_SUCCESS(rv, rv);
      // The list once, not one name lookup per value.
      nsCOMPtr<nsIArray> values;
      rv = aDocument->GetValueArray(name, getter_AddRefs(values));
      NS_ENSURE_SUCCESS(rv, rv);
      PRUint32 count = 0;
      rv = values->GetLength(&count);
      NS_ENSURE_SUCCESS(rv, rv);
      if (count == 0) return NS_OK;
      nsCOMPtr<ovIResourceValueEditor> editor;
      rv = aResource->GetPropertyEditor(name, getter_AddRefs(editor));
      NS_ENSURE_SUCCESS(rv, rv);
      // An editor of ours takes the texts together, in one step of the
      // data source; any other is given them one by one.
      nsRefPtr<ovResourceValueEditor> ours;
      if (NS_FAILED(editor->QueryInterface(NS_GET_IID(ovResourceValueEditor), getter_AddRefs(ours)))) ours = nullptr;
      std::vector<nsCString> texts;
      if (ours) texts.reserve(count);
      nsresult ended = NS_OK;
      for (PRUint32 i = 0; i < count && NS_SUCCEEDED(ended); ++i) {
        nsCOMPtr<nsIVariant> value;
        ended = values->QueryElementAt(i, NS_GET_IID(nsIVariant), getter_AddRefs(value));
        if (NS_FAILED(ended)) break;
        nsCString text;
        ended = ValueToText(value, converter, text);
        if (ended == NS_ERROR_NOT_AVAILABLE) {
          ended = NS_OK;
          continue;
        }
        if (NS_FAILED(ended)) break;
        ended = CheckValue(kind, text, converter);
        if (NS_FAILED(ended)) break;
        if (ours) {
          texts.push_back(std::move(text));
        } else {
          ended = editor->AddValue(text);
        }
      }
      // The texts before a failure are added, as one by one they would be.
      if (ours && !texts.empty()) {
        rv = ours->AddValues(texts);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      return ended;
    }
    nsCOMPtr<nsIVariant> value;
    if (NS_FAILED(aDocument->GetProperty(name, getter_AddRefs(value))) || !value) return NS_OK;
    nsCString text;
    rv = ValueToText(value, converter, text);
    if (rv == NS_ERROR_NOT_AVAILABLE) return NS_OK;
    NS_ENSURE_SUCCESS(rv, rv);
    rv = CheckValue(kind, text, converter);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!ours) return aResource->SetProperty(name, text);
    try {
      // Room for the type's values at once, not a copy of them all per doubling.
      if (singles.capacity() == 0 && aFacts.mDeclarations) singles.reserve(aFacts.mDeclarations);
      singles.emplace_back(name, std::move(text));
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
    return NS_OK;
  });
  // The values gathered came before any failure: set as they would have been.
  nsresult set = setSingles();
  NS_ENSURE_SUCCESS(set, set);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> children;
  rv = aDocument->EnumerateChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  // A child document without an id (a Message's Attachments) cannot name
  // the child it updates: it replaces the children of its element that the
  // resource had, or each update from a peer's copy would add one more.
  // The old ones go only once the new ones are in, so that a reader (or a
  // process killed in between) always finds a whole one.
  std::vector<std::pair<nsCString, nsCString>> replacedNames;
  std::vector<nsCOMPtr<ovIResource>> replaced;
  const bool outside = aReading.mDetachedSource != nullptr;
  for (;;) {
    bool more = false;
    nsCOMPtr<nsISupports> next;
    rv = NextElement(children, more, next);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!more) break;
    nsCOMPtr<ovIXmlDocument> childDocument = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> child;
    NS_ENSURE_TRUE_LOGGED(aReading.mAncestors.size() < kMaxChildDepth, "depth < kMaxChildDepth", NS_ERROR_FAILURE);
    aReading.mAncestors.push_back(aResource);
    bool anonymous = false;
    rv = FromElementIn(childDocument, aReading, getter_AddRefs(child), &anonymous);
    aReading.mAncestors.pop_back();
    NS_ENSURE_SUCCESS(rv, rv);
    // A detached object has no children but those of its own document.
    if (anonymous && !outside) {
      std::pair<nsCString, nsCString> element;
      rv = childDocument->GetNamespace(element.first);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = childDocument->GetName(element.second);
      NS_ENSURE_SUCCESS(rv, rv);
      if (std::find(replacedNames.begin(), replacedNames.end(), element) == replacedNames.end()) {
        nsCOMPtr<nsISimpleEnumerator> old;
        rv = aResource->GetChildren(element.first, element.second, getter_AddRefs(old));
        NS_ENSURE_SUCCESS(rv, rv);
        for (;;) {
          bool moreOld = false;
          nsCOMPtr<nsISupports> nextOld;
          rv = NextElement(old, moreOld, nextOld);
          NS_ENSURE_SUCCESS(rv, rv);
          if (!moreOld) break;
          nsCOMPtr<ovIResource> oldChild = do_QueryInterface(nextOld, &rv);
          NS_ENSURE_SUCCESS(rv, rv);
          try {
            replaced.push_back(std::move(oldChild));
          } catch (const std::bad_alloc&) {
            return NS_ERROR_OUT_OF_MEMORY;
          }
        }
        try {
          replacedNames.push_back(std::move(element));
        } catch (const std::bad_alloc&) {
          return NS_ERROR_OUT_OF_MEMORY;
        }
      }
    }
    rv = aResource->AddChild(child);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  for (const nsCOMPtr<ovIResource>& old : replaced) {
    rv = aResource->RemoveChild(old);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovResourceFactory::ToXml(ovIResource* aResource, ovIXmlDocument** aResult) {
  return ToXmlAt(aResource, 0, aResult);
}

nsresult ovResourceFactory::ToXmlAt(ovIResource* aResource, PRUint32 aDepth, ovIXmlDocument** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<ovIBasicTypeConverterService> converter = ovResourceServices::Converter();
  NS_ENSURE_TRUE_LOGGED(converter, "gConverterService", NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISchemaComplexType> type;
  nsresult rv = aResource->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = document->InitWithType(type);
  NS_ENSURE_SUCCESS(rv, rv);
  // A document of ours takes a list's values at once.
  nsRefPtr<ovXmlDocument> ours;
  if (NS_FAILED(document->QueryInterface(NS_GET_IID(ovXmlDocument), getter_AddRefs(ours)))) ours = nullptr;
  std::vector<nsCOMPtr<nsIVariant>> listValues;
  // A resource of ours gives its single values at once, in one step of the
  // data source; any other is asked for them one by one.
  nsRefPtr<ovResource> own;
  if (NS_FAILED(aResource->QueryInterface(NS_GET_IID(ovResource), getter_AddRefs(own)))) own = nullptr;
  std::vector<std::pair<nsCString, nsCString>> singles;  // the last of a name holds
  if (own) {
    rv = own->GetProperties(singles);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = ForEachProperty(document, [&](const PropertyFacts& aFacts) -> nsresult {
    const nsCString& name = aFacts.mName;
    const ValueKind& kind = aFacts.mKind;
    NS_ENSURE_SUCCESS(aFacts.mMaxOccursRv, aFacts.mMaxOccursRv);
    nsresult rv;
    if (aFacts.mMaxOccurs < 2) {
      nsCString text;
      if (own) {
        for (auto it = singles.rbegin(); it != singles.rend(); ++it) {
          if (it->first.View() == name.View()) {
            text.Assign(it->second);
            break;
          }
        }
      } else {
        rv = aResource->GetProperty(name, text);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      nsCOMPtr<nsIVariant> value;
      rv = TextToValue(kind, text, converter, getter_AddRefs(value));
      // An unset number, date or binary is an empty element: a typed
      // document without a value for it cannot be written.
      if (rv == NS_ERROR_NOT_AVAILABLE) {
        nsCOMPtr<nsIWritableVariant> empty = new (std::nothrow) ovThreadsafeVariant();
        NS_ENSURE_TRUE(empty, NS_ERROR_OUT_OF_MEMORY);
        rv = empty->SetAsEmpty();
        NS_ENSURE_SUCCESS(rv, rv);
        value = empty;
      }
      NS_ENSURE_SUCCESS(rv, rv);
      return document->SetProperty(name, value);
    }
    nsCOMPtr<ovIResourceValueList> values;
    rv = aResource->GetPropertyValues(name, getter_AddRefs(values));
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 count = 0;
    rv = values->GetCount(&count);
    NS_ENSURE_SUCCESS(rv, rv);
    if (count == 0) {
      // The empty list is still part of the form.
      return document->GetValueCount(name, &count);
    }
    listValues.clear();
    if (ours) {
      try {
        listValues.reserve(count);
      } catch (const std::bad_alloc&) {
        return NS_ERROR_OUT_OF_MEMORY;
      }
    }
    for (PRUint32 i = 0; i < count; ++i) {
      nsCString text;
      rv = values->GetValue(i, text);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<nsIVariant> value;
      rv = TextToValue(kind, text, converter, getter_AddRefs(value));
      NS_ENSURE_SUCCESS(rv, rv);
      if (ours) {
        listValues.push_back(std::move(value));
        continue;
      }
      rv = document->AppendValue(name, value);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return ours ? ours->AppendValues(name, listValues) : NS_OK;
  });
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> children;
  rv = aResource->GetAllChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlChildList> childList;
  rv = document->GetChildren(getter_AddRefs(childList));
  NS_ENSURE_SUCCESS(rv, rv);
  for (;;) {
    bool more = false;
    nsCOMPtr<nsISupports> next;
    rv = NextElement(children, more, next);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!more) break;
    nsCOMPtr<ovIResource> child = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // Children that hold their parent, directly or not, would nest for ever.
    NS_ENSURE_TRUE_LOGGED(aDepth < kMaxChildDepth, "aDepth < kMaxChildDepth", NS_ERROR_FAILURE);
    nsCOMPtr<ovIXmlDocument> childDocument;
    rv = ToXmlAt(child, aDepth + 1, getter_AddRefs(childDocument));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = childList->Add(childDocument);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = document.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovResourceFactory::GetResourceProxy(const nsACString& aId, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv = EnsureDatabaseService();
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  // A proxy standing in for a live object would replace it in the registry.
  if (NS_SUCCEEDED(LiveObject(ovResourceServices::DatabaseService(), aId, aResult)) && *aResult) return NS_OK;
  return ovResource::Create(aId, nullptr, nullptr, aResult);
}

NS_IMETHODIMP ovResourceFactory::CopyResource(ovIResource* aSource, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG(aSource);
  nsCOMPtr<ovIXmlDocument> document;
  nsresult rv = ToXml(aSource, getter_AddRefs(document));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> type;
  rv = aSource->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(type);
  nsCString id;
  rv = NewIdFor(type, desc != nullptr, id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> copy;
  rv = CreateResourceWithId(id, type, getter_AddRefs(copy));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = LoadFromElement(copy, document);
  NS_ENSURE_SUCCESS(rv, rv);
  // The copy's row is its own: "Id" is the new id, not the source's.
  rv = copy->SetProperty(NS_LITERAL_CSTRING("Id"), id);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = copy.forget().take();
  return NS_OK;
}
