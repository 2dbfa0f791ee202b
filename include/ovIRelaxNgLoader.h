// The RELAX NG loader, `@ovelandi/xml/relaxng-loader;1` (an instance per
// caller). Load reads a grammar file in the subset the system writes (the
// seventeen RELAX NG elements, foreign elements as annotations), follows
// its includes (regular files behind file:, resource: and chrome: URIs
// only), resolves it and only then registers its elements with the proxy
// schema service: a load that fails registers nothing. Read and Register
// split a load for a caller that decides, between the two, whether (and
// which of) a grammar's elements may reach the shared schema; a grammar
// read but never registered changes no schema. A load runs synchronously
// on the caller's thread; register annotation handlers before loads start.
#ifndef OV_INCLUDE_OVIRELAXNGLOADER_H_
#define OV_INCLUDE_OVIRELAXNGLOADER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISchemaElement;
class nsIURI;
class ovIRelaxNgAnnotation;
class ovIRelaxNgGrammar;
class ovIRelaxNgNode;

#define OV_RELAXNGLOADER_CONTRACTID "@ovelandi/xml/relaxng-loader;1"
#define OV_RELAXNGLOADER_CID \
  { 0x7b35b952, 0x2ea6, 0x4f32, { 0xbe, 0x17, 0x33, 0x37, 0x99, 0xd7, 0x3e, 0x57 } }

#define OV_IRELAXNGANNOTATIONHANDLER_IID \
  { 0x70fa69da, 0xa980, 0x4b2d, { 0xa7, 0x3e, 0x87, 0xef, 0xca, 0x68, 0xe2, 0xe1 } }

// Takes the annotations of one namespace during resolution; handled false
// leaves the annotation stored on its node.
class ovIRelaxNgAnnotationHandler : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGANNOTATIONHANDLER_IID)

  NS_IMETHOD HandleAnnotation(ovIRelaxNgAnnotation* aAnnotation, ovIRelaxNgNode* aNode, PRBool* aHandled) = 0;
};

#define OV_IRELAXNGELEMENTFILTER_IID \
  { 0x797f7899, 0x4ec0, 0x4930, { 0x8f, 0x6f, 0x13, 0xd9, 0xab, 0x58, 0x9b, 0x5e } }

// Asked by Register, on the loader's thread, for each element a grammar
// would hand to the shared schema, in order: the element registered in its
// place, aElement itself, another (such as the one the shared schema holds
// under that name, which keeps its content and takes this place in the
// schema's order) or null for none.
class ovIRelaxNgElementFilter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGELEMENTFILTER_IID)

  NS_IMETHOD Choose(nsISchemaElement* aElement, nsISchemaElement** aChosen) = 0;
};

#define OV_IRELAXNGLOADER_IID \
  { 0x72c2eb5f, 0x8fe6, 0x49b3, { 0x8d, 0xaa, 0x92, 0x5d, 0xec, 0x27, 0x1e, 0xa9 } }

class ovIRelaxNgLoader : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGLOADER_IID)

  NS_IMETHOD Load(nsIURI* aURI, ovIRelaxNgGrammar** aResult) = 0;
  NS_IMETHOD SetAnnotationHandler(const nsACString& aNamespace, ovIRelaxNgAnnotationHandler* aHandler) = 0;
  // Load without its registration: the grammar holds its elements (see
  // ovIRelaxNgGrammar::GetUnregisteredElements) until Register.
  NS_IMETHOD Read(nsIURI* aURI, ovIRelaxNgGrammar** aResult) = 0;
  // Registers a grammar that Read answered: for every held element what
  // aFilter chooses (null filter: the element), then the grammar itself
  // with the proxy schema service. A grammar registers once; again, or one this loader
  // kind did not read: NS_ERROR_INVALID_ARG.
  NS_IMETHOD Register(ovIRelaxNgGrammar* aGrammar, ovIRelaxNgElementFilter* aFilter) = 0;
};

#define OV_DECL_OVIRELAXNGLOADER                                              \
  NS_IMETHOD Load(nsIURI* aURI, ovIRelaxNgGrammar** aResult) override;        \
  NS_IMETHOD SetAnnotationHandler(const nsACString& aNamespace, ovIRelaxNgAnnotationHandler* aHandler) override; \
  NS_IMETHOD Read(nsIURI* aURI, ovIRelaxNgGrammar** aResult) override;        \
  NS_IMETHOD Register(ovIRelaxNgGrammar* aGrammar, ovIRelaxNgElementFilter* aFilter) override;

#endif  // OV_INCLUDE_OVIRELAXNGLOADER_H_
