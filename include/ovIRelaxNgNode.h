// The RELAX NG pattern model: the interfaces that the loader's pattern
// objects answer. A grammar is built and resolved on one thread (the
// loader's caller); after the load has succeeded the resolved objects are
// only read, and their schema views (nsISchemaElement, nsISchemaModelGroup,
// nsISchemaSimpleType) may then be read from any thread. Out interfaces
// carry a reference of their own; strings are UTF-8.
//
// Kinds (GetKind): 0 annotation or include, 1 attribute, 2 data, 3 define,
// 4 element, 5 grammar, 6 group, 7 param, 8 start, 9 name, 10 empty,
// 11 ref, 12 oneOrMore, 13 choice, 14 interleave, 15 text.
#ifndef OV_INCLUDE_OVIRELAXNGNODE_H_
#define OV_INCLUDE_OVIRELAXNGNODE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISimpleEnumerator;
class ovIMutablePropertyBag;
class ovIRelaxNgGrammar;
struct ovRelaxNgResolveContext;

enum : PRUint16 {
  OV_RELAXNG_KIND_ANNOTATION = 0,
  OV_RELAXNG_KIND_INCLUDE = 0,
  OV_RELAXNG_KIND_ATTRIBUTE = 1,
  OV_RELAXNG_KIND_DATA = 2,
  OV_RELAXNG_KIND_DEFINE = 3,
  OV_RELAXNG_KIND_ELEMENT = 4,
  OV_RELAXNG_KIND_GRAMMAR = 5,
  OV_RELAXNG_KIND_GROUP = 6,
  OV_RELAXNG_KIND_PARAM = 7,
  OV_RELAXNG_KIND_START = 8,
  OV_RELAXNG_KIND_NAME = 9,
  OV_RELAXNG_KIND_EMPTY = 10,
  OV_RELAXNG_KIND_REF = 11,
  OV_RELAXNG_KIND_ONEORMORE = 12,
  OV_RELAXNG_KIND_CHOICE = 13,
  OV_RELAXNG_KIND_INTERLEAVE = 14,
  OV_RELAXNG_KIND_TEXT = 15
};

class ovIRelaxNgAnnotation;

#define OV_RELAXNG_NODE_METHODS                                                                          \
  NS_IMETHOD GetKind(PRUint16* aKind) = 0;                                                               \
  /* The stored annotation of that qualified name; NS_ERROR_NOT_AVAILABLE when none. */                  \
  NS_IMETHOD GetAnnotation(const nsACString& aNamespace, const nsACString& aLocalName,                    \
                           ovIRelaxNgAnnotation** aResult) = 0;

#define OV_IRELAXNGNODE_IID \
  { 0xf1cd5893, 0x1711, 0x4c15, { 0xa6, 0xc3, 0x58, 0xb3, 0x13, 0x32, 0xb7, 0x2e } }

// Every node of the model.
class ovIRelaxNgNode : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGNODE_IID)
  OV_RELAXNG_NODE_METHODS
};

#define OV_IRELAXNGPATTERN_IID \
  { 0x051de11d, 0x3688, 0x4edb, { 0xa9, 0xff, 0xb9, 0x97, 0xc1, 0xd1, 0xe4, 0x76 } }

// What can stand as content: every node but define, include, param and
// name. Its pointer is also the node's ovIRelaxNgNode.
class ovIRelaxNgPattern : public ovIRelaxNgNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGPATTERN_IID)
};

#define OV_IRELAXNGNODECONTAINER_IID \
  { 0xefcd19e6, 0x3bb8, 0x411c, { 0x90, 0x01, 0x33, 0xa0, 0x34, 0xf8, 0xe5, 0x52 } }

// A node with children. AddChild is the loader's, Resolve the resolution
// walk's; the last operations are used only inside the model.
class ovIRelaxNgNodeContainer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGNODECONTAINER_IID)

  NS_IMETHOD AddChild(nsISupports* aChild) = 0;
  NS_IMETHOD Resolve(ovRelaxNgResolveContext* aContext) = 0;
  // Stores the annotation under its qualified name, replacing one of the same name.
  NS_IMETHOD AddAnnotation(ovIRelaxNgAnnotation* aAnnotation) = 0;
  // Copies this node's annotations to aTarget; with aInheritedOnly only
  // those whose attribute "inherit" is "true".
  NS_IMETHOD CopyAnnotations(ovIRelaxNgNodeContainer* aTarget, PRBool aInheritedOnly) = 0;
};

#define OV_IRELAXNGOCCURRENCE_IID \
  { 0x627b76ed, 0xb237, 0x4bbb, { 0x9e, 0xaf, 0x4e, 0x68, 0x67, 0xed, 0xc4, 0xa3 } }

// Occurrence bounds of a particle and the bounds it hands to its content.
// 0xFFFFFFFF is unbounded.
class ovIRelaxNgOccurrence : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGOCCURRENCE_IID)

  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) = 0;
  NS_IMETHOD GetChildMinOccurs(PRUint32 aMin, PRUint32* aResult) = 0;
  NS_IMETHOD GetChildMaxOccurs(PRUint32 aMax, PRUint32* aResult) = 0;
  NS_IMETHOD SetMinOccurs(PRUint32 aMin) = 0;
  NS_IMETHOD SetMaxOccurs(PRUint32 aMax) = 0;
};

#define OV_IRELAXNGTEXTCONTENT_IID \
  { 0xc8b576da, 0x9ebd, 0x4cb6, { 0x83, 0xeb, 0xb0, 0x01, 0xe7, 0x07, 0x16, 0xa9 } }

// Patterns that take the text written inside them (annotation, param).
class ovIRelaxNgTextContent : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGTEXTCONTENT_IID)

  NS_IMETHOD SetText(const nsACString& aText) = 0;
};

#define OV_IRELAXNGANNOTATION_IID \
  { 0xd2dc0f14, 0x7da9, 0x40bb, { 0x8c, 0xd9, 0xe0, 0x00, 0x78, 0x24, 0x2c, 0x5f } }

// A foreign element of a grammar with its attributes (local name to UTF-8
// variant), its text and its child patterns.
class ovIRelaxNgAnnotation : public ovIRelaxNgPattern {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGANNOTATION_IID)

  NS_IMETHOD GetNamespace(nsACString& aResult) = 0;
  NS_IMETHOD GetName(nsACString& aResult) = 0;
  NS_IMETHOD GetAttributes(ovIMutablePropertyBag** aResult) = 0;
  NS_IMETHOD GetText(nsACString& aResult) = 0;
  NS_IMETHOD GetChildren(nsISimpleEnumerator** aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE when the attribute is absent.
  NS_IMETHOD GetAttribute(const nsACString& aName, nsACString& aResult) = 0;
};

#define OV_IRELAXNGANNOTATIONBAG_IID \
  { 0xe6282486, 0x0cba, 0x40ea, { 0x97, 0xb4, 0xa6, 0xb8, 0x5e, 0xef, 0xc6, 0xdd } }

// The annotation texts of a node, under their qualified-name keys.
class ovIRelaxNgAnnotationBag : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGANNOTATIONBAG_IID)

  NS_IMETHOD Reserved() = 0;  // NS_ERROR_NOT_IMPLEMENTED
  NS_IMETHOD GetProperties(ovIMutablePropertyBag** aResult) = 0;
};

#define OV_IRELAXNGGROUPNODE_IID \
  { 0x0f457be8, 0x08e3, 0x49e2, { 0xa9, 0xda, 0xa5, 0xf8, 0x2a, 0x5c, 0x1d, 0x17 } }

// The ordered children of a model group or an annotation.
class ovIRelaxNgGroupNode : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGGROUPNODE_IID)

  NS_IMETHOD SetName(const nsACString& aName) = 0;
  NS_IMETHOD GetChildren(nsISimpleEnumerator** aResult) = 0;
  // The simplified pattern that stands for this group, or null.
  NS_IMETHOD GetReplacement(ovIRelaxNgPattern** aResult) = 0;
};

#define OV_IRELAXNGGROUP_IID \
  { 0xbb8c6c04, 0xd850, 0x4b92, { 0x9b, 0x56, 0xcf, 0xb1, 0x43, 0xbd, 0x6f, 0xa3 } }
class ovIRelaxNgGroup : public ovIRelaxNgPattern {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGGROUP_IID)
  NS_IMETHOD GetChildren(nsISimpleEnumerator** aResult) = 0;
};

#define OV_IRELAXNGINTERLEAVE_IID \
  { 0x415e9371, 0x8b43, 0x425b, { 0xb9, 0xec, 0x68, 0xec, 0x77, 0x95, 0xd8, 0x48 } }
class ovIRelaxNgInterleave : public ovIRelaxNgPattern {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGINTERLEAVE_IID)
  NS_IMETHOD GetChildren(nsISimpleEnumerator** aResult) = 0;
};

#define OV_IRELAXNGCHOICE_IID \
  { 0x8632ae47, 0xcd56, 0x4133, { 0xa5, 0x69, 0x7e, 0x76, 0x42, 0x57, 0xe7, 0x29 } }
class ovIRelaxNgChoice : public ovIRelaxNgPattern {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGCHOICE_IID)
  NS_IMETHOD GetChildren(nsISimpleEnumerator** aResult) = 0;
};

#define OV_IRELAXNGONEORMORE_IID \
  { 0x4aea24eb, 0xd41d, 0x46bd, { 0xa4, 0xd0, 0x48, 0x93, 0xfb, 0x58, 0x5a, 0x4a } }
// Hands every query it does not answer itself to its content.
class ovIRelaxNgOneOrMore : public ovIRelaxNgPattern {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGONEORMORE_IID)
  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) = 0;
};

#define OV_IRELAXNGSTART_IID \
  { 0x4ce1d93c, 0x1e5b, 0x4101, { 0xaa, 0x00, 0x29, 0x3e, 0x46, 0xd9, 0x3a, 0x03 } }
class ovIRelaxNgStart : public ovIRelaxNgPattern {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGSTART_IID)
  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) = 0;
};

#define OV_IRELAXNGEMPTY_IID \
  { 0x2a1ca2e1, 0xdba7, 0x4a51, { 0x84, 0x2a, 0x8c, 0xbf, 0xe3, 0xda, 0xeb, 0x0a } }
class ovIRelaxNgEmpty : public ovIRelaxNgPattern {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGEMPTY_IID)
};

#define OV_IRELAXNGTEXT_IID \
  { 0xde2eb2e3, 0x6ae7, 0x4146, { 0x99, 0xce, 0xe2, 0xfb, 0x98, 0x6b, 0x5a, 0x94 } }
class ovIRelaxNgText : public ovIRelaxNgPattern {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGTEXT_IID)
};

#define OV_IRELAXNGDATA_IID \
  { 0x16b0a0a8, 0x6ae0, 0x4b7d, { 0x89, 0x5b, 0x14, 0x65, 0x27, 0x7c, 0x06, 0xf5 } }
// A data pattern; after resolution also an nsISchemaSimpleType.
class ovIRelaxNgData : public ovIRelaxNgPattern {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGDATA_IID)

  NS_IMETHOD GetType(nsACString& aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE when there are none.
  NS_IMETHOD GetParams(nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD GetContent(nsISimpleEnumerator** aResult) = 0;
};

#define OV_IRELAXNGPARAM_IID \
  { 0x24f83bbe, 0xb94a, 0x43c9, { 0xb1, 0xa3, 0x69, 0xc7, 0x0b, 0xed, 0x53, 0xa6 } }
class ovIRelaxNgParam : public ovIRelaxNgNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGPARAM_IID)

  NS_IMETHOD SetName(const nsACString& aName) = 0;
  NS_IMETHOD SetValue(const nsACString& aValue) = 0;
};

#define OV_IRELAXNGNAME_IID \
  { 0x4627e25f, 0x5409, 0x4d8d, { 0x9c, 0xd2, 0xb2, 0x28, 0x30, 0xca, 0x33, 0x1b } }
// A name that resolution gives to a pattern (no tag of its own).
class ovIRelaxNgName : public ovIRelaxNgNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGNAME_IID)

  NS_IMETHOD GetName(nsACString& aResult) = 0;
};

#define OV_IRELAXNGELEMENT_IID \
  { 0xd952e1ae, 0x00f9, 0x40d0, { 0xa2, 0xd7, 0xc0, 0xd7, 0x43, 0xc0, 0x1b, 0xd1 } }
// An element pattern; also an nsISchemaElement.
class ovIRelaxNgElement : public ovIRelaxNgPattern {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGELEMENT_IID)

  NS_IMETHOD GetNamespace(nsACString& aResult) = 0;
  NS_IMETHOD GetName(nsACString& aResult) = 0;
  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) = 0;
};

#define OV_IRELAXNGELEMENTANNOTATIONS_IID \
  { 0x9e1ed2a8, 0x60b2, 0x47b6, { 0xb1, 0x14, 0xdd, 0x45, 0x63, 0x76, 0xa2, 0xb5 } }
class ovIRelaxNgElementAnnotations : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGELEMENTANNOTATIONS_IID)

  NS_IMETHOD GetAnnotationBag(ovIRelaxNgAnnotationBag** aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE when no such annotation is stored.
  NS_IMETHOD GetAnnotationText(const nsACString& aNamespace, const nsACString& aLocalName, nsACString& aResult) = 0;
};

#define OV_IRELAXNGATTRIBUTE_IID \
  { 0x6f2acf8e, 0x30e4, 0x4186, { 0x82, 0x26, 0x48, 0x7e, 0xb5, 0x33, 0x06, 0x3b } }
// An attribute pattern; also an nsISchemaAttribute.
class ovIRelaxNgAttribute : public ovIRelaxNgPattern {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGATTRIBUTE_IID)

  NS_IMETHOD GetNamespace(nsACString& aResult) = 0;
  NS_IMETHOD GetName(nsACString& aResult) = 0;
  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) = 0;
};

#define OV_IRELAXNGDEFINE_IID \
  { 0x7fda4df9, 0x90d5, 0x4809, { 0xa4, 0x72, 0x43, 0xd8, 0x37, 0x82, 0x29, 0x05 } }
// A named definition; never content.
class ovIRelaxNgDefine : public ovIRelaxNgNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGDEFINE_IID)

  NS_IMETHOD GetName(nsACString& aResult) = 0;
  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) = 0;
};

#define OV_IRELAXNGREFERENCE_IID \
  { 0x803c0dd4, 0xd315, 0x4d2e, { 0x97, 0xdd, 0xdf, 0xc9, 0xaa, 0x03, 0xe6, 0x95 } }
// A ref. Once resolution has begun it answers the interfaces of the
// pattern it names; one that names an element answers nsISchemaElement
// with the bounds of its own position.
class ovIRelaxNgReference : public ovIRelaxNgPattern {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGREFERENCE_IID)

  NS_IMETHOD GetName(nsACString& aResult) = 0;
  NS_IMETHOD GetGrammar(ovIRelaxNgGrammar** aResult) = 0;
  NS_IMETHOD GetTarget(ovIRelaxNgPattern** aResult) = 0;
};

#define OV_IRELAXNGINCLUDE_IID \
  { 0x92e40921, 0x4c39, 0x4297, { 0x8c, 0xfd, 0x4e, 0x2c, 0x54, 0x44, 0xaa, 0xf2 } }
class ovIRelaxNgInclude : public ovIRelaxNgNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAXNGINCLUDE_IID)

  NS_IMETHOD GetGrammar(ovIRelaxNgGrammar** aResult) = 0;
};

#endif  // OV_INCLUDE_OVIRELAXNGNODE_H_
