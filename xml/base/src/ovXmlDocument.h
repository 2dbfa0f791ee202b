// One XML element as typed data (see ovIXmlDocument.h): properties in a
// schema property bag, child documents in a child list. mLock guards the
// child declarations and the exchange of the child list; the bag and the
// list lock themselves.
#ifndef OV_XML_BASE_SRC_OVXMLDOCUMENT_H_
#define OV_XML_BASE_SRC_OVXMLDOCUMENT_H_

#include <string>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/src/ovThreadsafeVariant.h"
#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "ovISchemaChildListener.h"
#include "ovIVariantUtils.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlSchemaCache.h"
#include "ovIXmlSchemaUtils.h"
#include "ovIXmlTextReader.h"
#include "xml/base/src/ovSchemaPropertyBag.h"

class ovXmlCompactWriter;
class ovXmlNodeSource;
class ovXmlTextReader;

// Answers QueryInterface for the object itself: Serialize writes the
// documents of its own kind without the writer interface.
#define OV_XMLDOCUMENT_IMPL_IID \
  { 0x2754587a, 0x8a96, 0x4ac1, { 0xae, 0x4d, 0x12, 0x40, 0xcc, 0x33, 0x73, 0xc7 } }

class ovXmlDocument final : public ovIXmlDocument, public ovISchemaChildListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_XMLDOCUMENT_IMPL_IID)
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROPERTYBAG
  OV_DECL_OVIMUTABLEPROPERTYBAG
  OV_DECL_OVISCHEMAPROPERTYBAG
  OV_DECL_OVIXMLDOCUMENT
  OV_DECL_OVISCHEMACHILDLISTENER

  ovXmlDocument();

  // AppendValue of each value in turn, with the declaration and the
  // name's list looked up once (see ovSchemaPropertyBag::AppendValues).
  nsresult AppendValues(const nsACString& aName, const std::vector<nsCOMPtr<nsIVariant>>& aValues);

  // The bytes Serialize writes, handed over whole in aBytes (its earlier
  // content replaced) instead of copied into a stream. A child or child
  // list of another kind sets *aForeign and leaves aBytes alone: only
  // Serialize, through the writer interface, writes those.
  nsresult SerializeCompact(std::string& aBytes, bool* aForeign);

  // What GetNamespace and GetName give, read in place.
  const nsCString& Namespace() const { return mNamespace; }
  const nsCString& Name() const { return mName; }

 private:
  ~ovXmlDocument() = default;

  // What one parse shares between the documents it fills. A parse asks
  // for the same few declarations again and again: they are kept here,
  // by type and qualified name, for the length of the parse.
  struct ParseContext {
    ovXmlNodeSource* source;
    nsCOMPtr<ovIXmlSchemaCache> cache;
    nsCOMPtr<ovIXmlSchemaUtils> utils;
    // A declaration found, with what the parse asks of it, each worked
    // out once (failures are asked again, as before).
    struct Found {
      nsCOMPtr<nsISchemaElement> declaration;
      bool typeKnown = false;  // GetType succeeded: type, kind, complex
      nsCOMPtr<nsISchemaType> type;
      PRUint16 kind = 0;
      nsresult complexRv = NS_OK;
      nsCOMPtr<nsISchemaComplexType> complex;
      bool storageKnown = false;  // as a property: data type and bound
      PRUint16 dataType = 0;
      PRUint32 maxOccurs = 1;
    };
    // By type and qualified name: the declaration, for types without an
    // index (the index answers by UTF-8 names itself).
    std::unordered_map<std::string, nsISchemaElement*> declarations;
    std::unordered_map<nsISchemaElement*, Found> found;
    // The cache's answer per namespace (null: no schema).
    std::unordered_map<std::string, nsCOMPtr<nsISchema>> schemas;
    std::string key;
    // How the first document of a type was bound: its defaults and the
    // child declarations it was told.
    struct Binding {
      nsCOMPtr<nsISchemaComplexType> type;  // keeps the key's object alive
      ovSchemaPropertyBag::Defaults defaults;
      std::shared_ptr<const ovSchemaTypeIndex> index;  // the first bag's
      std::vector<nsCOMPtr<nsISchemaElement>> children;
    };
    std::unordered_map<nsISchemaComplexType*, Binding> bindings;
    // The variant a typed value is converted from; kept while the
    // conversions hand back a variant of their own.
    nsRefPtr<ovThreadsafeVariant> scratch;
    ovSchemaPropertyBag::DeclarationMemo memo;
  };

  // What one Serialize shares between the documents it writes: the
  // property names of each type, walked once. mForeign tells that a child
  // or child list of another kind was met: only the writer interface can
  // write it.
  struct WriteContext {
    struct Names {
      nsCOMPtr<nsISchemaComplexType> type;  // keeps the key's object alive
      std::vector<nsCString> names;
    };
    std::unordered_map<nsISchemaComplexType*, Names> names;
    bool mForeign = false;
  };
  // WriteElement into the compact writer.
  nsresult WriteCompact(ovXmlCompactWriter& aWriter, WriteContext& aContext, const nsACString& aParentNamespace);
  nsresult WriteCompactProperty(ovXmlCompactWriter& aWriter, const nsCString& aName);
  nsresult WriteCompactProperty(ovXmlCompactWriter& aWriter, const nsCString& aName, nsIVariant* aValue);
  nsresult WriteCompactValue(ovXmlCompactWriter& aWriter, const nsCString& aName, nsIVariant* aValue);
  // Serialize through the writer interface, the way for foreign children.
  nsresult SerializeThroughWriter(nsIOutputStream* aStream);

  nsresult Bind();
  // Bind, repeating what an earlier document of the same type did; the
  // defaults left to fill when the element ends go to *aDefaults.
  nsresult BindFor(ParseContext& aContext, const ovSchemaPropertyBag::Defaults** aDefaults);
  nsresult WriteProperty(ovIXmlTextWriter* aWriter, const nsACString& aName, nsIVariant* aValue);
  nsresult ReadFrom(nsIInputStream* aStream);
  // The parse of the nodes aSource gives.
  nsresult Walk(ovXmlNodeSource& aSource);
  // The reader stands on the element's first content node, or on the
  // element itself when it is empty; aDepth is the element's depth.
  // aFound is the declaration aParentType gives the element, when the
  // parent has looked for it already.
  nsresult ReadElement(ParseContext& aContext, const nsACString& aNamespace, const nsACString& aName, bool aEmpty,
                       nsISchemaComplexType* aParentType, ParseContext::Found* aFound, PRInt32 aDepth);
  // The values of a repeated property read one after the other, stored
  // together when another name comes or the element ends.
  struct PendingValues {
    ParseContext::Found* found = nullptr;
    nsCString name;
    PRUint16 dataType = 0;
    std::vector<nsCOMPtr<nsIVariant>> values;
  };
  void FlushValues(PendingValues& aRun);
  // The element's content, up to its end.
  nsresult ReadContent(ParseContext& aContext, PRInt32 aDepth);
  nsresult ReadContentInto(ParseContext& aContext, PRInt32 aDepth, PendingValues& aRun);
  // Stores the element's text (taken over) or, with aEmpty, an empty value;
  // a repeated property's value waits in aRun.
  nsresult StoreProperty(ParseContext& aContext, const nsACString& aName, ParseContext::Found* aFound, bool aEmpty,
                         nsCString& aText, PendingValues& aRun);
  nsCOMPtr<ovIXmlChildList> Children();
  // aIndex: aType's index when the caller holds it for many names.
  static nsresult FindInType(ParseContext& aContext, nsISchemaComplexType* aType, const nsACString& aNamespace,
                             const nsACString& aName, ParseContext::Found** aResult,
                             const std::shared_ptr<const ovSchemaTypeIndex>* aIndex = nullptr);
  // GetType of the declaration and what follows from it, once.
  static nsresult KnowType(ParseContext::Found& aFound);

  ovMutex mLock;
  nsCString mNamespace;
  nsCString mName;
  nsCString mLabel;
  nsCOMPtr<nsISchemaComplexType> mComplexType;
  std::vector<nsCOMPtr<nsISchemaElement>> mChildDeclarations OV_GUARDED_BY(mLock);
  nsRefPtr<ovSchemaPropertyBag> mProperties;
  nsCOMPtr<ovIXmlChildList> mChildren OV_GUARDED_BY(mLock);
  ovIVariantUtils* mVariantUtils;  // the shared one, kept to the end of the process
};

#endif  // OV_XML_BASE_SRC_OVXMLDOCUMENT_H_
