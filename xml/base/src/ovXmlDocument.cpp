/*
 * Implements an XML document as a bag of named properties plus a list of child documents, typed by
 * a schema when its namespace has one. The bag must be bound before it is used, which
 * initialising, parsing and copying each do. Parsing goes from Walk to ReadElement and
 * ReadContentInto, which decide for each nested element whether it is a property or a child
 * document and recurse for children, sharing one ParseContext of lookups. Writing goes into memory
 * through a compact writer, or through the general text writer when a child or child list is of
 * another class. mLock guards the child list pointer and the child declarations, not the names or
 * the properties.
 */
#include "xml/base/src/ovXmlDocument.h"

#include <new>
#include <utility>

#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsIArray.h"
#include "nsIMutableArray.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "nsIVariant.h"
#include "nsServiceManagerUtils.h"
#include "ovIStringOutputStream.h"
#include "ovIThreadsafeVariant.h"
#include "core/src/ovThreadsafeVariant.h"
#include "core/src/ovVariantUtils.h"
#include "security/src/ovNSSUtils.h"
#include "xml/base/src/ovSchemaPropertyBag.h"
#include "xml/base/src/ovSchemaTypeIndex.h"
#include "xml/base/src/ovXmlChildList.h"
#include "xml/base/src/ovXmlCompactWriter.h"
#include "xml/base/src/ovXmlNodeSource.h"
#include "xml/base/src/ovXmlSchemaCache.h"
#include "xml/base/src/ovXmlSchemaUtils.h"
#include "xml/base/src/ovXmlTextReader.h"
#include "xml/base/src/ovXmlTextWriter.h"

#define OV_LOG_MODULE "xmldocument"

NS_IMPL_ADDREF(ovXmlDocument)
NS_IMPL_RELEASE(ovXmlDocument)

NS_IMETHODIMP ovXmlDocument::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  // The class's own IID yields the concrete object, with a reference. Serialising and copying use
  // this query to tell documents of this class from other implementations of the interface, and
  // then reach their members directly.
  if (aIID.Equals(NS_GET_IID(ovXmlDocument))) {
    AddRef();
    *aInstancePtr = this;
    return NS_OK;
  }
  return ns_impl::FinishQuery(ns_impl::FindInterface<ovXmlDocument, ovIXmlDocument, ovISchemaPropertyBag,
                                                     ovIMutablePropertyBag, ovIPropertyBag, ovISchemaChildListener>(
                                  this, aIID),
                              aInstancePtr);
}

namespace {

// The new variant's one reference goes to the caller.
nsCOMPtr<nsIVariant> Handed(nsRefPtr<ovThreadsafeVariant>& aValue, nsresult* aResult) {
  *aResult = aValue ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
  return nsCOMPtr<nsIVariant>(already_AddRefed<nsIVariant>(aValue.forget().take()));
}

nsCOMPtr<nsIVariant> EmptyValue(nsresult* aResult) {
  nsRefPtr<ovThreadsafeVariant> value = new (std::nothrow) ovThreadsafeVariant();
  return Handed(value, aResult);
}

// Takes the text over.
nsCOMPtr<nsIVariant> TextValue(nsCString& aText, nsresult* aResult) {
  nsRefPtr<ovThreadsafeVariant> value = ovThreadsafeVariant::HoldingUTF8(aText);
  return Handed(value, aResult);
}

// The types text converts to as text: the conversion gives a variant of
// the same UTF-8 text whichever of them is asked for.
bool IsTextType(PRUint16 aType) {
  switch (aType) {
    case nsIDataType::VTYPE_DOMSTRING:
    case nsIDataType::VTYPE_STRING_SIZE_IS:
    case nsIDataType::VTYPE_WSTRING_SIZE_IS:
    case nsIDataType::VTYPE_UTF8STRING:
    case nsIDataType::VTYPE_CSTRING:
    case nsIDataType::VTYPE_ASTRING:
      return true;
    default:
      return false;
  }
}

// The array a value holds, when it holds one.
nsCOMPtr<nsIArray> ArrayIn(nsIVariant* aValue) {
  // The type is checked first, so only values that hold an interface are asked for one. A failure
  // on the way gives null like a plain value does, and callers then treat the value as a single
  // one.
  PRUint16 type = 0;
  if (NS_FAILED(aValue->GetDataType(&type))) return nullptr;
  if (type != nsIDataType::VTYPE_INTERFACE && type != nsIDataType::VTYPE_INTERFACE_IS) return nullptr;
  nsCOMPtr<nsISupports> content;
  if (NS_FAILED(aValue->GetAsISupports(getter_AddRefs(content)))) return nullptr;
  nsCOMPtr<nsIArray> array = do_QueryInterface(content);
  return array;
}

// A binary value is written as xs:base64Binary, which needs the '=' fill
// the variant utilities leave out. The reader takes the text either way.
void FillBase64(nsIVariant* aValue, PRUint16 aType, nsCString& aText) {
  if (aType != nsIDataType::VTYPE_INTERFACE && aType != nsIDataType::VTYPE_INTERFACE_IS) return;
  // Complete base64 comes in groups of four characters. A text of 6 leaves 2 and gets "==", one of
  // 7 leaves 3 and gets "=", both ending at 8. A rest of 0 is already complete, and a rest of 1
  // cannot come from base64.
  size_t rest = aText.Length() % 4;
  if (rest < 2) return;
  nsCOMPtr<nsISupports> content;
  if (NS_FAILED(aValue->GetAsISupports(getter_AddRefs(content)))) return;
  nsCOMPtr<nsIStorageStream> storage = do_QueryInterface(content);
  // Other objects turn into text as well, and theirs is not base64: only a storage stream gets the
  // fill.
  if (!storage) return;
  aText.Append(rest == 2 ? "==" : "=");
}

bool IsWhitespaceNode(PRInt16 aType) {
  // Such a node at the start of an element settles nothing yet: ReadContentInto has to see the
  // next node to know whether it is a value or layout.
  return aType == OV_XML_NODE_WHITESPACE || aType == OV_XML_NODE_SIGNIFICANT_WHITESPACE;
}

bool IsTextNode(PRInt16 aType) { return aType == OV_XML_NODE_TEXT || aType == 4 /* CDATA */; }

}  // namespace

// mProperties stays null until the first binding, and the bag calls test for that. The shared
// variant utilities are tested where a value is converted, since a constructor cannot report a
// failure.
ovXmlDocument::ovXmlDocument()
    : mVariantUtils(ovVariantUtils::Shared()) {}

nsCOMPtr<ovIXmlChildList> ovXmlDocument::Children() {
  // The caller gets its own reference, so the list outlives a SetChildren on another thread. Null
  // means that the allocation failed.
  ovMutexLock lock(mLock);
  // Most documents have no children: the list is made when first asked for.
  if (!mChildren) mChildren = new (std::nothrow) ovXmlChildList();
  return mChildren;
}

// The bag operations: all go to the properties once they are bound.
#define OV_DOC_BAG() NS_ENSURE_TRUE(mProperties, NS_ERROR_NOT_INITIALIZED)

NS_IMETHODIMP ovXmlDocument::GetEnumerator(nsISimpleEnumerator** aResult) {
  // Until the document is bound, this and the other forwarding methods return
  // NS_ERROR_NOT_INITIALIZED before they look at an argument.
  OV_DOC_BAG();
  return mProperties->GetEnumerator(aResult);
}
NS_IMETHODIMP ovXmlDocument::GetKeyEnumerator(nsIUTF8StringEnumerator** aResult) {
  OV_DOC_BAG();
  return mProperties->GetKeyEnumerator(aResult);
}
NS_IMETHODIMP ovXmlDocument::GetProperty(const nsACString& aName, nsIVariant** aResult) {
  OV_DOC_BAG();
  return mProperties->GetProperty(aName, aResult);
}
NS_IMETHODIMP ovXmlDocument::PropertyEquals(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) {
  OV_DOC_BAG();
  return mProperties->PropertyEquals(aName, aValue, aResult);
}
NS_IMETHODIMP ovXmlDocument::GetValueAt(const nsACString& aName, PRUint32 aIndex, nsIVariant** aResult) {
  OV_DOC_BAG();
  return mProperties->GetValueAt(aName, aIndex, aResult);
}
NS_IMETHODIMP ovXmlDocument::GetValueCount(const nsACString& aName, PRUint32* aResult) {
  OV_DOC_BAG();
  return mProperties->GetValueCount(aName, aResult);
}
NS_IMETHODIMP ovXmlDocument::GetValueEnumerator(const nsACString& aName, nsISimpleEnumerator** aResult) {
  OV_DOC_BAG();
  return mProperties->GetValueEnumerator(aName, aResult);
}
NS_IMETHODIMP ovXmlDocument::GetValueArray(const nsACString& aName, nsIArray** aResult) {
  OV_DOC_BAG();
  return mProperties->GetValueArray(aName, aResult);
}
NS_IMETHODIMP ovXmlDocument::HasValue(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) {
  OV_DOC_BAG();
  return mProperties->HasValue(aName, aValue, aResult);
}
NS_IMETHODIMP ovXmlDocument::GetGetter(ovIPropertyGetter** aResult) {
  OV_DOC_BAG();
  return mProperties->GetGetter(aResult);
}
NS_IMETHODIMP ovXmlDocument::SetProperty(const nsACString& aName, nsIVariant* aValue) {
  OV_DOC_BAG();
  return mProperties->SetProperty(aName, aValue);
}
NS_IMETHODIMP ovXmlDocument::DeleteProperty(const nsACString& aName) {
  OV_DOC_BAG();
  return mProperties->DeleteProperty(aName);
}
NS_IMETHODIMP ovXmlDocument::AppendValue(const nsACString& aName, nsIVariant* aValue) {
  OV_DOC_BAG();
  return mProperties->AppendValue(aName, aValue);
}
nsresult ovXmlDocument::AppendValues(const nsACString& aName, const std::vector<nsCOMPtr<nsIVariant>>& aValues) {
  OV_DOC_BAG();
  // The last argument tells the bag what type the values already have. Values from a caller are
  // marked as unconverted, while FlushValues passes the data type its values were converted to.
  return mProperties->AppendValues(aName, aValues, ovSchemaPropertyBag::kUnconverted);
}
NS_IMETHODIMP ovXmlDocument::RemoveValue(const nsACString& aName, nsIVariant* aValue) {
  OV_DOC_BAG();
  return mProperties->RemoveValue(aName, aValue);
}
NS_IMETHODIMP ovXmlDocument::CopyFrom(ovIPropertyBag* aSource) {
  OV_DOC_BAG();
  return mProperties->CopyFrom(aSource);
}
NS_IMETHODIMP ovXmlDocument::AddListener(ovIPropertyBagListener* aListener) {
  OV_DOC_BAG();
  return mProperties->AddListener(aListener);
}
NS_IMETHODIMP ovXmlDocument::RemoveListener(ovIPropertyBagListener* aListener) {
  OV_DOC_BAG();
  return mProperties->RemoveListener(aListener);
}
NS_IMETHODIMP ovXmlDocument::Clear() {
  OV_DOC_BAG();
  return mProperties->Clear();
}
NS_IMETHODIMP ovXmlDocument::GetSetter(ovIPropertySetter** aResult) {
  OV_DOC_BAG();
  return mProperties->GetSetter(aResult);
}
NS_IMETHODIMP ovXmlDocument::GetComplexType(nsISchemaComplexType** aResult) {
  OV_DOC_BAG();
  return mProperties->GetComplexType(aResult);
}
NS_IMETHODIMP ovXmlDocument::InitFromSchema(const nsACString& aTypeName, nsISchemaComplexType* aType,
                                            ovISchemaChildListener* aListener) {
  // Rebinds the bag alone: mNamespace, mName and mComplexType keep their values, unlike in
  // InitWithType. WriteCompact therefore asks the bag for its bound type and does not rely on
  // mComplexType.
  OV_DOC_BAG();
  return mProperties->InitFromSchema(aTypeName, aType, aListener);
}
NS_IMETHODIMP ovXmlDocument::HasPropertyValue(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) {
  OV_DOC_BAG();
  return mProperties->HasPropertyValue(aName, aValue, aResult);
}

NS_IMETHODIMP ovXmlDocument::GetNamespace(nsACString& aResult) {
  aResult.Assign(mNamespace);
  return NS_OK;
}

NS_IMETHODIMP ovXmlDocument::GetName(nsACString& aResult) {
  aResult.Assign(mName);
  return NS_OK;
}

NS_IMETHODIMP ovXmlDocument::GetLabel(nsACString& aResult) {
  // The label lives only in memory: neither way of writing puts it out, parsing does not set it
  // and CopyFromDocument does not take it over.
  aResult.Assign(mLabel);
  return NS_OK;
}

NS_IMETHODIMP ovXmlDocument::SetLabel(const nsACString& aLabel) {
  mLabel.Assign(aLabel);
  return NS_OK;
}

NS_IMETHODIMP ovXmlDocument::AppendChild(nsISchemaElement* aElement) {
  NS_ENSURE_ARG(aElement);
  // Binding passes this document as the child listener, so declarations arrive here while the bag
  // is being set up. BindFor lets go of mLock before it starts a binding for that reason.
  ovMutexLock lock(mLock);
  mChildDeclarations.emplace_back(aElement);
  return NS_OK;
}

NS_IMETHODIMP ovXmlDocument::GetChildDeclarations(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<nsIMutableArray> array;
  rv = NS_NewArray(getter_AddRefs(array));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // The declarations are copied into a new array under the lock, so the enumerator shows the
    // state at this moment and later additions do not disturb it.
    ovMutexLock lock(mLock);
    for (const auto& declaration : mChildDeclarations) array->AppendElement(declaration, PR_FALSE);
  }
  return NS_NewArrayEnumerator(aResult, array);
}

NS_IMETHODIMP ovXmlDocument::GetChildren(ovIXmlChildList** aResult) {
  // Makes an empty list for a document that has none, so success always comes with a list. Code
  // that only wants to know whether there are children reads mChildren under the lock instead.
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = Children().forget().take();
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP ovXmlDocument::SetChildren(ovIXmlChildList* aChildren) {
  NS_ENSURE_ARG(aChildren);
  // Locals are destroyed in reverse order, so this must stay declared above the lock. Below it,
  // dropping the last reference would destroy the old list, and perhaps its documents, while mLock
  // is held.
  nsCOMPtr<ovIXmlChildList> previous;  // released after the lock
  ovMutexLock lock(mLock);
  previous = mChildren;
  mChildren = aChildren;
  return NS_OK;
}

NS_IMETHODIMP ovXmlDocument::EnumerateChildren(nsISimpleEnumerator** aResult) {
  nsCOMPtr<ovIXmlChildList> children = Children();
  NS_ENSURE_TRUE(children, NS_ERROR_OUT_OF_MEMORY);
  return children->Enumerate(aResult);
}

nsresult ovXmlDocument::Bind() {
  // A bag that exists is bound again rather than replaced. With a null mComplexType the bag
  // becomes untyped and takes any property name.
  if (!mProperties) {
    mProperties = new (std::nothrow) ovSchemaPropertyBag();
    NS_ENSURE_TRUE(mProperties, NS_ERROR_OUT_OF_MEMORY);
  }
  return mProperties->InitFromSchema(mNamespace, mComplexType, this);
}

nsresult ovXmlDocument::BindFor(ParseContext& aContext, const ovSchemaPropertyBag::Defaults** aDefaults) {
  *aDefaults = nullptr;
  // Binding a type costs a walk over its declarations, so the first document of a type in a parse
  // records the result and later ones repeat it. With three elements of one type, the first goes
  // through InitRecording and the other two through InitLike. An untyped document has nothing to
  // record.
  if (!mComplexType) return Bind();
  if (!mProperties) {
    mProperties = new (std::nothrow) ovSchemaPropertyBag();
    NS_ENSURE_TRUE(mProperties, NS_ERROR_OUT_OF_MEMORY);
  }
  auto found = aContext.bindings.find(mComplexType.get());
  if (found != aContext.bindings.end()) {
    // InitLike gets no listener and leaves the defaults out. The child declarations are therefore
    // added by hand below, and the defaults go back to ReadElement, which fills them in after the
    // content.
    nsresult rv = mProperties->InitLike(mNamespace, mComplexType, found->second.index);
    NS_ENSURE_SUCCESS(rv, rv);
    *aDefaults = &found->second.defaults;
    ovMutexLock lock(mLock);
    mChildDeclarations.insert(mChildDeclarations.end(), found->second.children.begin(),
                              found->second.children.end());
    return NS_OK;
  }
  size_t before;
  {
    ovMutexLock lock(mLock);
    // The document may hold declarations from an earlier binding, and only those added from here
    // on belong to this type. With 2 before and 5 after, the last 3 are recorded.
    before = mChildDeclarations.size();
  }
  ParseContext::Binding binding;
  nsresult rv = mProperties->InitRecording(mNamespace, mComplexType, this, &binding.defaults);
  NS_ENSURE_SUCCESS(rv, rv);
  // Only a binding that succeeded is repeated.
  binding.type = mComplexType;
  binding.index = mProperties->BoundIndex();
  {
    ovMutexLock lock(mLock);
    binding.children.assign(mChildDeclarations.begin() + before, mChildDeclarations.end());
  }
  aContext.bindings.emplace(mComplexType.get(), std::move(binding));
  return NS_OK;
}

// A namespace without a schema is no error: the document is then bound untyped. Once there is a
// schema, a failed search for the element or a type that is not complex fails the call before
// Bind, with the new names already set.
NS_IMETHODIMP ovXmlDocument::Init(const nsACString& aNamespace, const nsACString& aName) {
  mNamespace.Assign(aNamespace);
  mName.Assign(aName);
  nsresult rv;
  nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Our own cache is asked in UTF-8: most documents have no schema, and
  // the conversions would be all their Init costs.
  nsCOMPtr<nsISchema> schema;
  nsRefPtr<ovXmlSchemaCache> own;
  // The query succeeds only for the project's own cache class. Another implementation is asked
  // through the interface, which takes UTF-16. A failed lookup in either counts as having no
  // schema.
  if (NS_SUCCEEDED(cache->QueryInterface(NS_GET_IID(ovXmlSchemaCache), getter_AddRefs(own))) && own) {
    if (NS_FAILED(own->SchemaOfUTF8(mNamespace, schema))) schema = nullptr;
  } else if (NS_FAILED(cache->GetSchema(NS_ConvertUTF8toUTF16(mNamespace), getter_AddRefs(schema)))) {
    schema = nullptr;
  }
  if (schema) {
    ovIXmlSchemaUtils* utils = ovXmlSchemaUtils::Shared();
    nsCOMPtr<nsISchemaElement> element;
    rv = utils->FindElementInSchema(schema, NS_ConvertUTF8toUTF16(mNamespace), NS_ConvertUTF8toUTF16(mName),
                                    getter_AddRefs(element));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchemaType> type;
    rv = element->GetType(getter_AddRefs(type));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type);
    NS_ENSURE_TRUE(complex, NS_ERROR_INVALID_ARG);
    mComplexType = complex;
  }
  return Bind();
}

NS_IMETHODIMP ovXmlDocument::InitWithType(nsISchemaComplexType* aType) {
  NS_ENSURE_ARG(aType);
  nsString ns, name;
  nsresult rv = aType->GetTargetNamespace(ns);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aType->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  // Members are changed only after both getters have succeeded, so a failure up to here leaves the
  // document as it was. The document takes the name of the type, as no element is known.
  mComplexType = aType;
  CopyUTF16toUTF8(ns, mNamespace);
  CopyUTF16toUTF8(name, mName);
  return Bind();
}

NS_IMETHODIMP ovXmlDocument::Serialize(nsIOutputStream* aStream) {
  NS_ENSURE_ARG(aStream);
  // Everything is collected in memory first. If an object of another class turns up halfway,
  // nothing has reached the stream yet and the general writer can start from the beginning.
  std::string bytes;
  bool foreign = false;
  nsresult rv = SerializeCompact(bytes, &foreign);
  // Tested before rv, because a foreign object also makes the compact way return an error, and
  // that one means "use the other way" and not a failure.
  if (foreign) return SerializeThroughWriter(aStream);
  NS_ENSURE_SUCCESS(rv, rv);
  // The stream is given a 32-bit length, so a larger size would be cut by the cast below.
  NS_ENSURE_TRUE(bytes.size() < PR_UINT32_MAX, NS_ERROR_OUT_OF_MEMORY);
  return OV_WriteAll(aStream, bytes.data(), PRUint32(bytes.size()));
}

nsresult ovXmlDocument::SerializeCompact(std::string& aBytes, bool* aForeign) {
  NS_ENSURE_ARG_POINTER(aForeign);
  ovXmlCompactWriter writer;
  // One context serves the whole tree: it carries the property names per type from one document to
  // the next and brings the foreign mark back up through the recursion.
  WriteContext context;
  nsresult rv = WriteCompact(writer, context, EmptyCString());
  *aForeign = context.mForeign;
  // aBytes is assigned only on success, so after an abort or an error the caller's string is
  // unchanged.
  if (context.mForeign) return NS_ERROR_ABORT;
  NS_ENSURE_SUCCESS(rv, rv);
  writer.EndDocument();
  aBytes = writer.TakeBytes();
  return NS_OK;
}

nsresult ovXmlDocument::SerializeThroughWriter(nsIOutputStream* aStream) {
  nsRefPtr<ovXmlTextWriter> writer = new (std::nothrow) ovXmlTextWriter();
  NS_ENSURE_TRUE(writer, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = writer->Init(aStream);
  NS_ENSURE_SUCCESS(rv, rv);
  // No indent and no StartDocument: the output has neither layout nor an XML declaration, as in
  // the compact way. ToString asks for both.
  rv = writer->SetIndent(0);
  if (NS_SUCCEEDED(rv)) rv = WriteElement(writer, EmptyCString());
  if (NS_SUCCEEDED(rv)) rv = writer->EndDocument();
  // The writer is closed after a failure too, but the earlier error is the one returned. A failure
  // of Close counts only when all went well before.
  nsresult closed = writer->Close();
  if (NS_SUCCEEDED(rv)) rv = closed;
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The same steps and checks as WriteElement, in the same order, so both
// ways give the same bytes and the same failures.
nsresult ovXmlDocument::WriteCompact(ovXmlCompactWriter& aWriter, WriteContext& aContext,
                                     const nsACString& aParentNamespace) {
  OV_DOC_BAG();
  nsresult rv = aWriter.StartElement(mName.View());
  NS_ENSURE_SUCCESS(rv, rv);
  // A namespace is declared only where it changes. The top call passes an empty parent, so a root
  // in namespace "a" declares it, a child also in "a" does not, and a child without a namespace
  // under it writes an empty one to leave "a" again.
  if (!mNamespace.Equals(aParentNamespace)) {
    rv = aWriter.WriteNamespace(mNamespace.View());
    NS_ENSURE_SUCCESS(rv, rv);
  }

  nsISchemaComplexType* type = mProperties->BoundType();
  // For a typed document the property names are walked once per type and write. Later documents of
  // that type take the names from the context and fetch only their own values.
  auto known = type ? aContext.names.find(type) : aContext.names.end();
  if (!type) {
    // An untyped bag's names are its own: taken with their values at once.
    ovMutablePropertyBag::Entries entries;
    rv = mProperties->SnapshotUntyped(entries);
    NS_ENSURE_SUCCESS(rv, rv);
    for (const auto& [name, value] : entries) {
      rv = WriteCompactProperty(aWriter, name, value);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  } else if (known != aContext.names.end()) {
    for (const nsCString& name : known->second.names) {
      rv = WriteCompactProperty(aWriter, name);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  } else {
    nsCOMPtr<nsIUTF8StringEnumerator> keys;
    rv = mProperties->GetKeyEnumerator(getter_AddRefs(keys));
    NS_ENSURE_SUCCESS(rv, rv);
    WriteContext::Names walked{type, {}};
    for (;;) {
      PRBool more = PR_FALSE;
      rv = keys->HasMore(&more);
      NS_ENSURE_SUCCESS(rv, rv);
      if (!more) break;
      nsCString name;
      rv = keys->GetNext(name);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteCompactProperty(aWriter, name);
      NS_ENSURE_SUCCESS(rv, rv);
      walked.names.push_back(std::move(name));
    }
    // A type's names come from its declarations: the same for every
    // document of the type.
    aContext.names.emplace(type, std::move(walked));
  }

  // Properties are written before the children, so the order in which the two were mixed in parsed
  // text is not kept. The list pointer is copied under the lock and walked without it, as each
  // child takes its own lock.
  nsCOMPtr<ovIXmlChildList> children;
  {
    ovMutexLock lock(mLock);
    children = mChildren;
  }
  if (children) {
    nsRefPtr<ovXmlChildList> list;
    // Documents() exists only on the project's own list class. Any other list is marked as
    // foreign, and Serialize then starts again with WriteElement, which needs only the interfaces.
    if (NS_FAILED(children->QueryInterface(NS_GET_IID(ovXmlChildList), getter_AddRefs(list))) || !list) {
      aContext.mForeign = true;
      return NS_ERROR_ABORT;
    }
    for (const nsCOMPtr<ovIXmlDocument>& each : list->Documents()) {
      nsRefPtr<ovXmlDocument> child;
      if (NS_FAILED(each->QueryInterface(NS_GET_IID(ovXmlDocument), getter_AddRefs(child))) || !child) {
        aContext.mForeign = true;
        return NS_ERROR_ABORT;
      }
      // This document's namespace is the child's parent namespace, which decides whether the child
      // declares its own.
      rv = child->WriteCompact(aWriter, aContext, mNamespace);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return aWriter.EndElement();
}

nsresult ovXmlDocument::WriteCompactProperty(ovXmlCompactWriter& aWriter, const nsCString& aName) {
  nsCOMPtr<nsIVariant> value;
  nsresult rv = mProperties->GetProperty(aName, getter_AddRefs(value));
  NS_ENSURE_SUCCESS(rv, rv);
  return WriteCompactProperty(aWriter, aName, value);
}

nsresult ovXmlDocument::WriteCompactProperty(ovXmlCompactWriter& aWriter, const nsCString& aName,
                                             nsIVariant* aValue) {
  nsresult rv;
  // An array becomes one element per item, all under the property's name: three items give three
  // elements and an empty array gives none. A single empty value still gives one empty element.
  if (nsCOMPtr<nsIArray> values = ArrayIn(aValue)) {
    PRUint32 count = 0;
    rv = values->GetLength(&count);
    NS_ENSURE_SUCCESS(rv, rv);
    for (PRUint32 i = 0; i < count; ++i) {
      nsCOMPtr<nsIVariant> item;
      rv = values->QueryElementAt(i, NS_GET_IID(nsIVariant), getter_AddRefs(item));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteCompactValue(aWriter, aName, item);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return NS_OK;
  }
  return WriteCompactValue(aWriter, aName, aValue);
}

nsresult ovXmlDocument::WriteCompactValue(ovXmlCompactWriter& aWriter, const nsCString& aName, nsIVariant* aValue) {
  // The format has no prefixes: StartElement refuses a name with a colon.
  nsresult rv = aWriter.StartElement(aName.View());
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint16 type = nsIDataType::VTYPE_EMPTY;
  // An absent value counts as empty: the element is written with nothing in it.
  if (aValue) aValue->GetDataType(&type);
  if (type == nsIDataType::VTYPE_UTF8STRING || type == nsIDataType::VTYPE_CSTRING) {
    // Our variant's text goes straight into the writer: the same text the
    // copy below gives, without the copy (most values are strings).
    nsRefPtr<ovThreadsafeVariant> own;
    // The lambda sets rv, so a failed write shows only after the call. When the query or the read
    // gives false, the general conversion below takes over inside the element already started,
    // which must not be started twice.
    if (NS_SUCCEEDED(aValue->QueryInterface(NS_GET_IID(ovThreadsafeVariant), getter_AddRefs(own))) && own &&
        own->ReadNarrowString([&](std::string_view aText) { rv = aText.empty() ? NS_OK : aWriter.WriteText(aText); })) {
      NS_ENSURE_SUCCESS(rv, rv);
      return aWriter.EndElement();
    }
  }
  if (type != nsIDataType::VTYPE_EMPTY) {
    NS_ENSURE_TRUE(mVariantUtils, NS_ERROR_UNEXPECTED);
    nsCString text;
    rv = mVariantUtils->ToString(aValue, text);
    // Values that are not plain narrow text are converted first, and only then can binary ones get
    // their fill, which depends on the length of the text.
    NS_ENSURE_SUCCESS(rv, rv);
    FillBase64(aValue, type, text);
    if (!text.IsEmpty()) {
      rv = aWriter.WriteText(text.View());
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return aWriter.EndElement();
}

NS_IMETHODIMP ovXmlDocument::ToString(nsACString& aResult) {
  nsresult rv;
  nsCOMPtr<ovIStringOutputStream> stream = do_CreateInstance(OV_STRINGOUTPUTSTREAM_CONTRACTID, &rv);
  NS_ENSURE_TRUE_LOGGED(stream, "stream", NS_ERROR_FAILURE);
  nsRefPtr<ovXmlTextWriter> writer = new (std::nothrow) ovXmlTextWriter();
  NS_ENSURE_TRUE(writer, NS_ERROR_OUT_OF_MEMORY);
  rv = writer->Init(stream);
  NS_ENSURE_SUCCESS(rv, rv);
  // This form is meant for reading: indented and with an XML declaration, so its text differs from
  // what Serialize gives for the same document.
  rv = writer->SetIndent(1);
  if (NS_SUCCEEDED(rv)) rv = writer->StartDocument(NS_LITERAL_CSTRING("1.0"), NS_LITERAL_CSTRING("UTF-8"), NS_LITERAL_CSTRING("yes"));
  if (NS_SUCCEEDED(rv)) rv = WriteElement(writer, EmptyCString());
  if (NS_SUCCEEDED(rv)) rv = writer->EndDocument();
  nsresult closed = writer->Close();
  if (NS_SUCCEEDED(rv)) rv = closed;
  NS_ENSURE_SUCCESS(rv, rv);
  // The text is taken only after the writer has been closed and its errors checked, so a partial
  // document is never returned.
  return stream->GetData(aResult);
}

nsresult ovXmlDocument::WriteProperty(ovIXmlTextWriter* aWriter, const nsACString& aName, nsIVariant* aValue) {
  // The format has no prefixes: a name with a colon would need one.
  NS_ENSURE_TRUE(ovXmlTextWriter::IsNCName(aName), NS_ERROR_ILLEGAL_VALUE);
  // The counterpart of WriteCompactValue. Which of the two runs depends on the classes of the
  // children, so a change to the output here must be made there as well.
  nsresult rv = aWriter->StartElement(aName);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint16 type = nsIDataType::VTYPE_EMPTY;
  if (aValue) aValue->GetDataType(&type);
  if (type != nsIDataType::VTYPE_EMPTY) {
    NS_ENSURE_TRUE(mVariantUtils, NS_ERROR_UNEXPECTED);
    nsCString text;
    rv = mVariantUtils->ToString(aValue, text);
    NS_ENSURE_SUCCESS(rv, rv);
    FillBase64(aValue, type, text);
    if (!text.IsEmpty()) {
      rv = aWriter->WriteString(text);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  rv = aWriter->EndElement();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovXmlDocument::WriteElement(ovIXmlTextWriter* aWriter, const nsACString& aParentNamespace) {
  NS_ENSURE_ARG(aWriter);
  OV_DOC_BAG();
  // The name is checked here because the general writer is used through its interface.
  // WriteProperty does the same for property names.
  NS_ENSURE_TRUE(ovXmlTextWriter::IsNCName(mName), NS_ERROR_ILLEGAL_VALUE);
  nsresult rv = aWriter->StartElement(mName);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!mNamespace.Equals(aParentNamespace)) {
    rv = aWriter->WriteAttribute(NS_LITERAL_CSTRING("xmlns"), mNamespace);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  nsCOMPtr<nsIUTF8StringEnumerator> keys;
  rv = mProperties->GetKeyEnumerator(getter_AddRefs(keys));
  NS_ENSURE_SUCCESS(rv, rv);
  for (;;) {
    PRBool more = PR_FALSE;
    rv = keys->HasMore(&more);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!more) break;
    nsCString name;
    rv = keys->GetNext(name);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIVariant> value;
    rv = mProperties->GetProperty(name, getter_AddRefs(value));
    NS_ENSURE_SUCCESS(rv, rv);
    // Repeated values become repeated elements, as in WriteCompactProperty.
    if (nsCOMPtr<nsIArray> values = ArrayIn(value)) {
      PRUint32 count = 0;
      rv = values->GetLength(&count);
      NS_ENSURE_SUCCESS(rv, rv);
      for (PRUint32 i = 0; i < count; ++i) {
        nsCOMPtr<nsIVariant> item;
        rv = values->QueryElementAt(i, NS_GET_IID(nsIVariant), getter_AddRefs(item));
        NS_ENSURE_SUCCESS(rv, rv);
        rv = WriteProperty(aWriter, name, item);
        NS_ENSURE_SUCCESS(rv, rv);
      }
    } else {
      rv = WriteProperty(aWriter, name, value);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }

  nsCOMPtr<ovIXmlChildList> children;
  {
    ovMutexLock lock(mLock);
    children = mChildren;
  }
  nsCOMPtr<nsISimpleEnumerator> each;
  if (children) {
    rv = children->Enumerate(getter_AddRefs(each));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Without a child list there is no enumerator, and the loop is skipped.
  while (each) {
    PRBool more = PR_FALSE;
    rv = each->HasMoreElements(&more);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!more) break;
    nsCOMPtr<nsISupports> next;
    rv = each->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // The child writes itself through the interface, so any implementation can take part. This is
    // what lets this way handle the documents the compact one gives up on.
    rv = child->WriteElement(aWriter, mNamespace);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = aWriter->EndElement();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovXmlDocument::ParseString(const nsACString& aText) {
  {
    // Text in memory is walked without the reader's tree, unless it
    // declares a DOCTYPE: that one stops the walk before its first node.
    ovXmlNodeSource source(aText.View());
    nsresult rv = Walk(source);
    // When the reader is needed, the result of the walk is dropped and the text is parsed again
    // from its start.
    if (!source.NeedsReader()) return rv;
  }
  nsCOMPtr<nsIInputStream> stream;
  nsresult rv;
  // The text outlives the parse, which keeps no stream: read in place.
  if (aText.Length() <= PRUint32(PR_INT32_MAX)) {
    rv = NS_NewByteInputStream(getter_AddRefs(stream), aText.BeginReading(), PRInt32(aText.Length()),
                               NS_ASSIGNMENT_DEPEND);
  } else {
    // The byte stream takes its length as a signed 32-bit number, at most 2,147,483,647. Longer
    // text goes in through the string form, which has no such argument.
    rv = NS_NewCStringInputStream(getter_AddRefs(stream), aText);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return ReadFrom(stream);
}

NS_IMETHODIMP ovXmlDocument::Parse(nsIInputStream* aStream) {
  NS_ENSURE_ARG(aStream);
  return ReadFrom(aStream);
}

nsresult ovXmlDocument::ReadFrom(nsIInputStream* aStream) {
  nsRefPtr<ovXmlTextReader> reader = new (std::nothrow) ovXmlTextReader();
  NS_ENSURE_TRUE(reader, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = reader->Init(aStream);
  NS_ENSURE_SUCCESS(rv, rv);
  // Whitespace is decided here: inside a property it is the value.
  reader->SetPreserveWhitespace(PR_TRUE);
  ovXmlNodeSource source(reader);
  return Walk(source);
}

nsresult ovXmlDocument::Walk(ovXmlNodeSource& aSource) {
  nsresult rv;
  // The context lives for one parse and is passed down to every child, so schemas, declarations,
  // types and bindings found for one element serve all later ones.
  ParseContext context{&aSource, nullptr, nullptr};
  context.cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  context.utils = ovXmlSchemaUtils::Shared();

  // The document element: what comes before it (white space, comments,
  // a DOCTYPE) is passed over.
  PRInt16 type = 0;
  for (;;) {
    PRBool more = PR_FALSE;
    rv = aSource.Read(&more);
    // Input of nothing (or only white space) leaves the document as it is.
    if (NS_FAILED(rv) && !aSource.SawContent()) return NS_OK;
    NS_ENSURE_SUCCESS(rv, rv);
    if (!more) return NS_OK;
    type = aSource.NodeType();
    if (type == OV_XML_NODE_ELEMENT) break;
  }
  // The names, the empty flag and the depth are taken now, because the next Read moves the source
  // away from the start tag.
  nsCString ns, name;
  aSource.NamespaceUri(ns);
  aSource.LocalName(name);
  bool empty = aSource.IsEmptyElement();
  PRInt32 depth = aSource.Depth();
  // ReadElement expects the source on the first node after the start tag. An empty element has no
  // content to enter, so the source stays where it is.
  if (!empty) {
    PRBool more = PR_FALSE;
    rv = aSource.Read(&more);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = ReadElement(context, ns, name, empty, nullptr, nullptr, depth);
  NS_ENSURE_SUCCESS(rv, rv);
  // Malformed text after the document element fails the parse too.
  return aSource.Finish();
}

void ovXmlDocument::FlushValues(PendingValues& aRun) {
  // Refused values are dropped, as one by one.
  if (!aRun.values.empty()) mProperties->AppendValues(aRun.name, aRun.values, aRun.dataType);
  aRun.values.clear();
  // With no declaration set, the next repeatable value starts a new run under its own name.
  aRun.found = nullptr;
}

nsresult ovXmlDocument::StoreProperty(ParseContext& aContext, const nsACString& aName, ParseContext::Found* aFound,
                                      bool aEmpty, nsCString& aText, PendingValues& aRun) {
  nsresult rv;
  // Values are stored in the order they were read.
  if (aRun.found && aRun.found != aFound) FlushValues(aRun);
  if (mComplexType) {
    // The data type and the bound are worked out once per declaration and kept in Found, as every
    // occurrence of the element needs them.
    if (!aFound->storageKnown) {
      nsCOMPtr<nsISchemaSimpleType> simple = do_QueryInterface(aFound->type, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      PRUint16 dataType = 0;
      rv = aContext.utils->GetVariantType(simple, &dataType);
      NS_ENSURE_SUCCESS(rv, rv);
      PRUint32 maxOccurs = 1;
      aFound->declaration->GetMaxOccurs(&maxOccurs);
      aFound->dataType = dataType;
      aFound->maxOccurs = maxOccurs;
      aFound->storageKnown = true;
    }
    const PRUint16 dataType = aFound->dataType;
    NS_ENSURE_TRUE(mVariantUtils, NS_ERROR_UNEXPECTED);
    nsCOMPtr<nsIVariant> converted;
    // An empty element is converted from an empty variant and not from a text of no characters, so
    // the conversion can tell the two apart.
    if (aEmpty) {
      nsCOMPtr<nsIVariant> value = EmptyValue(&rv);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mVariantUtils->ConvertToType(value, dataType, getter_AddRefs(converted));
    } else if (IsTextType(dataType)) {
      // What the conversion would make of the text: its own variant of it.
      converted = TextValue(aText, &rv);
    } else {
      // Read through a variant of the text that nobody keeps, unless the
      // conversion hands back that very variant.
      if (!aContext.scratch) aContext.scratch = new (std::nothrow) ovThreadsafeVariant();
      NS_ENSURE_TRUE(aContext.scratch, NS_ERROR_OUT_OF_MEMORY);
      rv = aContext.scratch->TakeAUTF8String(aText);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mVariantUtils->ConvertToType(aContext.scratch, dataType, getter_AddRefs(converted));
      // The bag may keep this variant. Giving up the context's reference makes the next value
      // start with a fresh one, where reusing it would overwrite the value just stored.
      if (converted == static_cast<nsIVariant*>(aContext.scratch.get())) aContext.scratch = nullptr;
    }
    NS_ENSURE_SUCCESS(rv, rv);
    // A property that may occur more than once is held in the run until another property arrives
    // or the content ends. A single one goes to the bag at once.
    if (aFound->maxOccurs > 1) {
      if (!converted) return NS_OK;
      if (!aRun.found) {
        aRun.found = aFound;
        aRun.name.Assign(aName);
        aRun.dataType = dataType;
      }
      // Errors are returned as codes in this class, so a vector that cannot grow is turned into
      // one instead of letting the exception out.
      try {
        aRun.values.push_back(std::move(converted));
      } catch (const std::bad_alloc&) {
        return NS_ERROR_OUT_OF_MEMORY;
      }
      return NS_OK;
    }
    // A value the bag refuses is dropped.
    mProperties->StoreConverted(aName, converted, dataType, false, &aContext.memo);
    return NS_OK;
  }

  nsCOMPtr<nsIVariant> value = aEmpty ? EmptyValue(&rv) : TextValue(aText, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Untyped: repeated elements of one name become a list.
  nsCOMPtr<nsIVariant> existing;
  // For the values x, y, z of one name, x is stored plain. With y the stored x comes back and is
  // no list, so it is removed and appended again, then y is appended. With z a list is found, and
  // z only joins it.
  if (NS_SUCCEEDED(mProperties->StoreIfAbsent(aName, value, getter_AddRefs(existing))) && existing) {
    nsCOMPtr<nsIArray> list = ArrayIn(existing);
    nsCOMPtr<nsIMutableArray> mutableList = do_QueryInterface(list);
    if (!mutableList) {
      mProperties->DeleteProperty(aName);
      mProperties->AppendValue(aName, existing);
    }
    mProperties->AppendValue(aName, value);
  }
  return NS_OK;
}

nsresult ovXmlDocument::FindInType(ParseContext& aContext, nsISchemaComplexType* aType,
                                   const nsACString& aNamespace, const nsACString& aName,
                                   ParseContext::Found** aResult,
                                   const std::shared_ptr<const ovSchemaTypeIndex>* aIndex) {
  std::string& key = aContext.key;
  // The key is the type's address, the namespace, a zero byte and the name. Without the zero byte,
  // namespace "ab" with name "c" and namespace "a" with name "bc" would be the same key. XML text
  // cannot contain that byte.
  key.assign(reinterpret_cast<const char*>(&aType), sizeof(aType));
  key.append(aNamespace.BeginReading(), aNamespace.Length());
  key.push_back('\0');
  key.append(aName.BeginReading(), aName.Length());
  nsISchemaElement* known = nullptr;
  std::shared_ptr<const ovSchemaTypeIndex> held;
  const ovSchemaTypeIndex* index = nullptr;
  // The index may stand in only for the shared utilities. Another implementation might find
  // something else, so its own search is asked and its results are kept in the declarations map.
  if (aContext.utils.get() == ovXmlSchemaUtils::Shared()) {
    if (aIndex) {
      index = aIndex->get();
    } else {
      held = ovSchemaTypeIndex::Of(aType);
      index = held.get();
    }
  }
  if (index) {
    // The index uses the same layout without the address, so the key is passed from behind it.
    known = index->FindUtf8(std::string_view(key).substr(sizeof(aType)));
  } else {
    auto found = aContext.declarations.find(key);
    if (found != aContext.declarations.end()) known = found->second;
  }
  if (known) {
    auto found = aContext.found.find(known);
    if (found != aContext.found.end()) {
      *aResult = &found->second;
      return NS_OK;
    }
  }
  // A declaration known from the index but not yet met in this parse skips the search and only
  // gets its entry below.
  nsCOMPtr<nsISchemaElement> declaration = known;
  if (!declaration) {
    nsresult rv = aContext.utils->FindElementInType(aType, NS_ConvertUTF8toUTF16(aNamespace),
                                                    NS_ConvertUTF8toUTF16(aName), getter_AddRefs(declaration));
    if (NS_FAILED(rv)) return rv;
    if (!declaration) return NS_ERROR_NOT_AVAILABLE;
    // Only what was found is kept: a failure stays the search's own answer.
    if (!index) aContext.declarations.emplace(key, declaration.get());
  }
  // The address of this entry is returned and held while further elements are looked up, in the
  // run of values and through the reading of a child. The container must therefore not move its
  // entries when it grows.
  ParseContext::Found& entry = aContext.found[declaration.get()];
  if (!entry.declaration) entry.declaration = std::move(declaration);
  if (index && !entry.storageKnown) {
    // The index worked out the data type and bound of what a search by
    // the local name finds: when that is this declaration, they are its.
    const ovSchemaTypeIndex::Named* named = index->FindNamed(aName);
    if (named && NS_SUCCEEDED(named->mRv) && NS_SUCCEEDED(named->mInfoRv) &&
        named->mElement.get() == entry.declaration.get()) {
      entry.dataType = named->mDataType;
      entry.maxOccurs = named->mMaxOccurs;
      entry.storageKnown = true;
    }
  }
  *aResult = &entry;
  return NS_OK;
}

nsresult ovXmlDocument::KnowType(ParseContext::Found& aFound) {
  if (aFound.typeKnown) return NS_OK;
  nsCOMPtr<nsISchemaType> type;
  nsresult rv = aFound.declaration->GetType(getter_AddRefs(type));
  if (NS_FAILED(rv)) return rv;
  PRUint16 kind = 0;
  if (type) type->GetSchemaType(&kind);
  // The result of the query is stored and not returned: a simple type is normal for a property.
  // Only ReadElement, which needs a complex type, treats it as an error.
  aFound.complex = do_QueryInterface(type, &aFound.complexRv);
  aFound.type = std::move(type);
  aFound.kind = kind;
  // Set last, so a GetType that failed is tried again and not taken as an answer.
  aFound.typeKnown = true;
  return NS_OK;
}

nsresult ovXmlDocument::ReadElement(ParseContext& aContext, const nsACString& aNamespace, const nsACString& aName,
                                    bool aEmpty, nsISchemaComplexType* aParentType, ParseContext::Found* aFound,
                                    PRInt32 aDepth) {
  mNamespace.Assign(aNamespace);
  mName.Assign(aName);

  nsresult rv;
  // An element without a namespace has no schema to look in and is bound untyped, whatever its
  // parent is.
  if (!mNamespace.IsEmpty()) {
    // Without a parent type, for the document element or a child of an untyped document, the
    // declaration is looked up in the schema of the namespace. Below a typed parent it comes from
    // the parent's type.
    if (!aParentType) {
      // The schema of each namespace is asked for once per parse.
      auto known = aContext.schemas.find(mNamespace.Storage());
      if (known == aContext.schemas.end()) {
        nsCOMPtr<nsISchema> schema;
        // A failed lookup is stored as null too, so a namespace without a schema is asked for only
        // once.
        if (NS_FAILED(aContext.cache->GetSchema(NS_ConvertUTF8toUTF16(mNamespace), getter_AddRefs(schema)))) {
          schema = nullptr;
        }
        known = aContext.schemas.emplace(mNamespace.Storage(), schema).first;
      }
      if (nsISchema* schema = known->second) {
        nsCOMPtr<nsISchemaElement> declaration;
        rv = aContext.utils->FindElementInSchema(schema, NS_ConvertUTF8toUTF16(mNamespace), NS_ConvertUTF8toUTF16(mName),
                                                 getter_AddRefs(declaration));
        NS_ENSURE_SUCCESS(rv, rv);
        // A schema that does not give a declaration for this name leaves the document untyped.
        if (declaration) {
          nsCOMPtr<nsISchemaType> type;
          rv = declaration->GetType(getter_AddRefs(type));
          NS_ENSURE_SUCCESS(rv, rv);
          nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type, &rv);
          NS_ENSURE_SUCCESS(rv, rv);
          mComplexType = complex;
        }
      }
    } else {
      ParseContext::Found* found = aFound;
      // ReadContentInto has already found the declaration when it decided that this is a child,
      // and passes it along to save a second search.
      if (!found) {
        rv = FindInType(aContext, aParentType, mNamespace, mName, &found);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      rv = KnowType(*found);
      NS_ENSURE_SUCCESS(rv, rv);
      NS_ENSURE_SUCCESS(found->complexRv, found->complexRv);
      mComplexType = found->complex;
    }
  }
  // Set only when a recorded binding was repeated. The defaults are then still missing from the
  // bag and are filled in after the content has been read.
  const ovSchemaPropertyBag::Defaults* defaults = nullptr;
  // Binding comes before the content, because storing a property needs the bag and its type.
  rv = BindFor(aContext, &defaults);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aEmpty ? NS_OK : ReadContent(aContext, aDepth);
  // After a failure too: a failed read leaves the defaults in place.
  if (defaults) {
    nsresult filled = mProperties->FillDefaults(*defaults);
    if (NS_SUCCEEDED(rv)) rv = filled;
  }
  return rv;
}

nsresult ovXmlDocument::ReadContent(ParseContext& aContext, PRInt32 aDepth) {
  // The reading below returns from many places. This wrapper gives them all one point at which the
  // values still held are sent to the bag.
  PendingValues run;
  nsresult rv = ReadContentInto(aContext, aDepth, run);
  // After a failure too: what was read stays, as it did value by value.
  FlushValues(run);
  return rv;
}

nsresult ovXmlDocument::ReadContentInto(ParseContext& aContext, PRInt32 aDepth, PendingValues& aRun) {
  ovXmlNodeSource& source = *aContext.source;
  nsresult rv;
  nsCOMPtr<ovIXmlChildList> children;
  nsRefPtr<ovXmlChildList> ownChildren;
  nsCString childNs, childName, text;
  // The type's index once for all the children's names.
  std::shared_ptr<const ovSchemaTypeIndex> typeIndex;
  if (mComplexType && aContext.utils.get() == ovXmlSchemaUtils::Shared()) {
    typeIndex = ovSchemaTypeIndex::Of(mComplexType);
  }
  for (;;) {
    // -1 past the last node.
    PRInt32 depth = source.Depth();
    // A node no deeper than the element itself means that its content is over. For an element at
    // depth 1, nodes at depth 2 or more are handled, and the first at 1 or less returns and is
    // left for the caller to pass.
    if (depth <= aDepth) return NS_OK;
    PRInt16 type = source.NodeType();

    if (type == OV_XML_NODE_ELEMENT) {
      source.NamespaceUri(childNs);
      source.LocalName(childName);
      // Taken before the source moves on, like the names above: the nodes that follow say nothing
      // about the start tag.
      PRInt32 childEmpty = source.IsEmptyElement() ? 1 : 0;
      ParseContext::Found* childFound = nullptr;
      PRUint16 childKind = 0;
      if (mComplexType) {
        // In a typed document a name for which no declaration is found fails the parse. An untyped
        // one accepts any element.
        rv = FindInType(aContext, mComplexType, childNs, childName, &childFound, &typeIndex);
        NS_ENSURE_SUCCESS(rv, rv);
        rv = KnowType(*childFound);
        NS_ENSURE_SUCCESS(rv, rv);
        childKind = childFound->kind;
      }

      bool isChild = false;
      bool emptyValue = false;
      // A property lies in its document's namespace: an untyped element of
      // another namespace can only be a child document.
      bool foreign = !mComplexType && !childNs.Equals(mNamespace);
      // Emptied for each element, so that no text from the one before can become its value.
      text.Truncate();
      if (childEmpty == 1) {
        // With no content to look at, the type or the namespace decides: a complex type or a
        // foreign namespace makes a child document, anything else a property with an empty value.
        isChild = childKind == nsISchemaType::SCHEMA_TYPE_COMPLEX || foreign;
        emptyValue = !isChild;
      } else {
        // The first node inside decides. Untyped and in the document's own namespace, <a>5</a> is
        // the property "5", <a></a> is an empty value, <a> </a> is a value of one space and
        // <a><b/></a> is a child document.
        PRBool more = PR_FALSE;
        rv = source.Read(&more);
        NS_ENSURE_SUCCESS(rv, rv);
        if (!more) return NS_OK;
        PRInt16 next = source.NodeType();
        if (IsWhitespaceNode(next)) {
          // Only white space: the value when the element ends here, else
          // the layout of a child document's content.
          source.TakeValue(text);
          rv = source.Read(&more);
          NS_ENSURE_SUCCESS(rv, rv);
          if (!more) return NS_OK;
          next = source.NodeType();
          // White space followed by anything but the end tag is layout, so the element is a child
          // and the text taken is not used. A complex type or a foreign namespace makes it a child
          // even when white space is all there is.
          if (next != OV_XML_NODE_END_ELEMENT || childKind == nsISchemaType::SCHEMA_TYPE_COMPLEX || foreign) {
            isChild = true;
          }
        } else if (IsTextNode(next) && !foreign) {
          source.TakeValue(text);
        } else if (next == OV_XML_NODE_END_ELEMENT && !foreign) {
          emptyValue = true;
        } else {
          isChild = true;
        }
      }

      if (isChild) {
        PRInt32 childDepth = depth;
        nsRefPtr<ovXmlDocument> child = new (std::nothrow) ovXmlDocument();
        NS_ENSURE_TRUE(child, NS_ERROR_OUT_OF_MEMORY);
        // The source already stands behind the start tag of a child with content, as ReadElement
        // requires. childDepth tells the child where its own content ends.
        rv = child->ReadElement(aContext, childNs, childName, childEmpty == 1, mComplexType, childFound, childDepth);
        // A child joins the list only after it has been read whole. On a failure it is dropped,
        // while the properties and children read before it stay.
        NS_ENSURE_SUCCESS(rv, rv);
        // The list is asked for with the first child only, so a document with nothing but
        // properties never gets one.
        if (!children) {
          children = Children();
          NS_ENSURE_TRUE(children, NS_ERROR_OUT_OF_MEMORY);
          // A list of our own is told the names the child was read with.
          children->QueryInterface(NS_GET_IID(ovXmlChildList), getter_AddRefs(ownChildren));
        }
        rv = ownChildren ? ownChildren->AddNamed(child, childNs, childName) : children->Add(child);
        NS_ENSURE_SUCCESS(rv, rv);
      } else {
        rv = StoreProperty(aContext, childName, childFound, emptyValue, text, aRun);
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }

    PRBool more = PR_FALSE;
    // Passes the node just handled. After a property or child with content, its end tag may still
    // lie ahead or be the current node. It is deeper than aDepth and no start tag, so it is
    // stepped over.
    rv = source.Read(&more);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!more) return NS_OK;
  }
}

NS_IMETHODIMP ovXmlDocument::CopyFromDocument(ovIXmlDocument* aSourceDocument) {
  NS_ENSURE_TRUE_LOGGED(aSourceDocument, "sourceDocument", NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsRefPtr<ovXmlDocument> same;
  // Copying a document onto itself takes the general way below: the direct one reads the source's
  // members while it binds the target.
  if (NS_SUCCEEDED(aSourceDocument->QueryInterface(NS_GET_IID(ovXmlDocument), getter_AddRefs(same))) && same &&
      same != this) {
    // One of ours (every packet sent is copied): its name and the type it
    // was bound to are taken over, without looking the schema up again.
    mNamespace.Assign(same->mNamespace);
    mName.Assign(same->mName);
    mComplexType = same->mComplexType;
    rv = Bind();
  } else {
    nsCString ns, name;
    rv = aSourceDocument->GetNamespace(ns);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aSourceDocument->GetName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    // Only the names can be learnt from another implementation, so Init has to look the type up
    // again.
    rv = Init(ns, name);
  }
  NS_ENSURE_SUCCESS(rv, rv);

  // Stored as they are, without the checks of SetProperty.
  if (same && same != this && same->mProperties) rv = mProperties->CopyFromBag(*same->mProperties);
  else rv = mProperties->CopyFrom(aSourceDocument);
  // The binding above must have succeeded before this step, as both ways of copying write into
  // mProperties.
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIXmlChildList> sourceChildren;
  if (same && same != this) {
    // Its list as it is: asking for it would make one for a document
    // that has none, on every packet sent.
    ovMutexLock lock(same->mLock);
    sourceChildren = same->mChildren;
  } else {
    rv = aSourceDocument->GetChildren(getter_AddRefs(sourceChildren));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!sourceChildren) return NS_OK;
  // Our own list is read without an enumerator over a new array: every
  // packet sent is copied once, and most have no children.
  nsRefPtr<ovXmlChildList> known;
  if (NS_SUCCEEDED(sourceChildren->QueryInterface(NS_GET_IID(ovXmlChildList), getter_AddRefs(known))) && known) {
    // A list of its own is walked here, so adding to the target cannot disturb the loop.
    std::vector<nsCOMPtr<ovIXmlDocument>> documents = known->Documents();
    if (documents.empty()) return NS_OK;
    nsCOMPtr<ovIXmlChildList> children = Children();
    NS_ENSURE_TRUE(children, NS_ERROR_OUT_OF_MEMORY);
    for (const nsCOMPtr<ovIXmlDocument>& document : documents) {
      // The source's child documents are passed on as they are, without a new document being made
      // here, and join the children the target already has.
      rv = children->Add(document);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return NS_OK;
  }
  nsCOMPtr<nsISimpleEnumerator> each;
  rv = sourceChildren->Enumerate(getter_AddRefs(each));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlChildList> children = Children();
  NS_ENSURE_TRUE(children, NS_ERROR_OUT_OF_MEMORY);
  return children->AddAll(each);
}

NS_IMETHODIMP ovXmlDocument::ClearDocument() {
  OV_DOC_BAG();
  // Only the contents go: the names, the type, the label and the child declarations stay, so the
  // document can be filled again without another Init. If the bag cannot be cleared, the children
  // are left untouched.
  nsresult rv = mProperties->Clear();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlChildList> children = Children();
  NS_ENSURE_TRUE(children, NS_ERROR_OUT_OF_MEMORY);
  return children->Clear();
}
