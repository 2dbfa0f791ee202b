// The schema of one target namespace that gathers the element
// declarations of every RELAX NG grammar (see ovIProxySchemaService.h).
// Any thread may call it: a proxy schema is read while another thread
// loads a grammar that adds to it. Elements are kept in the order of their
// last addition; only the element part of nsISchema is answered.
#ifndef OV_INCLUDE_OVIPROXYSCHEMA_H_
#define OV_INCLUDE_OVIPROXYSCHEMA_H_

#include "nsISupports.h"

class nsISchemaElement;

#define OV_IPROXYSCHEMA_IID \
  { 0x396b846a, 0xb9af, 0x411a, { 0xa3, 0xcb, 0x2e, 0x2f, 0xe3, 0x25, 0x5c, 0xac } }

class ovIProxySchema : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROXYSCHEMA_IID)

  // Adds or replaces the element of that name; one of another namespace:
  // NS_ERROR_INVALID_ARG.
  NS_IMETHOD AddElement(nsISchemaElement* aElement) = 0;
};

#endif  // OV_INCLUDE_OVIPROXYSCHEMA_H_
