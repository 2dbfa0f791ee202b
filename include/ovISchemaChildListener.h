// Told each complex-typed child element declaration that a schema property
// enumerator passes over (ovISchemaPropertyEnumerator.h), in schema order,
// on the enumerator's thread.
#ifndef OV_INCLUDE_OVISCHEMACHILDLISTENER_H_
#define OV_INCLUDE_OVISCHEMACHILDLISTENER_H_

#include "nsISupports.h"

class nsISchemaElement;

#define OV_ISCHEMACHILDLISTENER_IID \
  { 0x74bc8186, 0xbea0, 0x4fbf, { 0x97, 0x0c, 0x06, 0x74, 0x18, 0x78, 0xbe, 0x17 } }

class ovISchemaChildListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISCHEMACHILDLISTENER_IID)

  NS_IMETHOD AppendChild(nsISchemaElement* aElement) = 0;
};

#define OV_DECL_OVISCHEMACHILDLISTENER NS_IMETHOD AppendChild(nsISchemaElement* aElement) override;

#endif  // OV_INCLUDE_OVISCHEMACHILDLISTENER_H_
