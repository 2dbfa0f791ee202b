// One XML element as typed data (see ovIXmlDocument.h): properties in a
// schema property bag, child documents in a child list. mLock guards the
// child declarations and the exchange of the child list; the bag and the
// list lock themselves.
#ifndef OV_XML_BASE_SRC_OVXMLDOCUMENT_H_
#define OV_XML_BASE_SRC_OVXMLDOCUMENT_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "ovISchemaChildListener.h"
#include "ovIVariantUtils.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlSchemaCache.h"
#include "ovIXmlSchemaUtils.h"
#include "ovIXmlTextReader.h"

class ovXmlDocument final : public ovIXmlDocument, public ovISchemaChildListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROPERTYBAG
  OV_DECL_OVIMUTABLEPROPERTYBAG
  OV_DECL_OVISCHEMAPROPERTYBAG
  OV_DECL_OVIXMLDOCUMENT
  OV_DECL_OVISCHEMACHILDLISTENER

  ovXmlDocument();

 private:
  ~ovXmlDocument() = default;

  // What one parse shares between the documents it fills.
  struct ParseContext {
    ovIXmlTextReader* reader;
    nsCOMPtr<ovIXmlSchemaCache> cache;
    nsCOMPtr<ovIXmlSchemaUtils> utils;
  };

  nsresult Bind();
  nsresult WriteProperty(ovIXmlTextWriter* aWriter, const nsACString& aName, nsIVariant* aValue);
  nsresult ReadFrom(nsIInputStream* aStream);
  // The reader stands on the element's first content node, or on the
  // element itself when it is empty; aDepth is the element's depth.
  nsresult ReadElement(ParseContext& aContext, const nsACString& aNamespace, const nsACString& aName, bool aEmpty,
                       nsISchemaComplexType* aParentType, PRInt32 aDepth);
  nsresult StoreProperty(ParseContext& aContext, const nsACString& aName, nsISchemaElement* aDeclaration,
                         nsIVariant* aValue);
  nsCOMPtr<ovIXmlChildList> Children();

  ovMutex mLock;
  nsCString mNamespace;
  nsCString mName;
  nsCString mLabel;
  nsCOMPtr<nsISchemaComplexType> mComplexType;
  std::vector<nsCOMPtr<nsISchemaElement>> mChildDeclarations OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISchemaPropertyBag> mProperties;
  nsCOMPtr<ovIXmlChildList> mChildren OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIVariantUtils> mVariantUtils;
};

#endif  // OV_XML_BASE_SRC_OVXMLDOCUMENT_H_
