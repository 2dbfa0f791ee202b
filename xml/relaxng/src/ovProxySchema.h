// One target namespace's element declarations gathered from every grammar
// (see ovIProxySchema.h). mLock guards the table: the schema cache hands
// the object to any thread while the loader's thread adds elements.
#ifndef OV_XML_RELAXNG_SRC_OVPROXYSCHEMA_H_
#define OV_XML_RELAXNG_SRC_OVPROXYSCHEMA_H_

#include "core/src/ovLocks.h"
#include "core/src/ovOrderedHashtable.h"
#include "nsISchema.h"
#include "ovIProxySchema.h"

class ovProxySchema final : public ovIProxySchema, public nsISchema {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD AddElement(nsISchemaElement* aElement) override;
  NS_DECL_NSISCHEMACOMPONENT
  NS_DECL_NSISCHEMA

  explicit ovProxySchema(const nsACString& aNamespace);

 private:
  ~ovProxySchema();

  const nsString mNamespace;
  ovMutex mLock;
  ovOrderedHashtable mElements OV_GUARDED_BY(mLock);  // UTF-8 name -> nsISchemaElement
};

#endif  // OV_XML_RELAXNG_SRC_OVPROXYSCHEMA_H_
