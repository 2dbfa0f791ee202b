// Element searches over the XML Schema object model and the built-in type
// to variant type map (see ovIXmlSchemaUtils.h). No state between calls;
// each search keeps its own visited set of model groups, and a type that
// keeps an index (ovISchemaIndexedType) answers FindElementInType itself.
#ifndef OV_XML_BASE_SRC_OVXMLSCHEMAUTILS_H_
#define OV_XML_BASE_SRC_OVXMLSCHEMAUTILS_H_

#include <boost/container/small_vector.hpp>

#include "nsISchema.h"
#include "ovIXmlSchemaUtils.h"

class ovXmlSchemaUtils final : public ovIXmlSchemaUtils {
 public:
  NS_DECL_ISUPPORTS

  // Models are small: searching a short inline list beats hashing.
  using Visited = boost::container::small_vector<nsISupports*, 16>;
  using Path = boost::container::small_vector<nsISupports*, 8>;
  OV_DECL_OVIXMLSCHEMAUTILS

  ovXmlSchemaUtils() = default;

  // One instance for the whole process (no state).
  static ovIXmlSchemaUtils* Shared();

  // The variant data type of a built-in type number;
  // NS_ERROR_NOT_IMPLEMENTED for those without one.
  static nsresult VariantTypeOf(PRUint16 aBuiltin, PRUint16* aResult);
  // FindElement by walking the type chain, whatever the type keeps.
  nsresult SearchByName(nsISchemaComplexType* aType, const nsAString& aName,
                        nsISchemaComplexType** aDeclaringType, nsISchemaElement** aResult);
  // The object's identity, for visited sets and paths.
  static nsISupports* Identity(nsISupports* aObject);

 private:
  ~ovXmlSchemaUtils() = default;


  nsresult SearchGroup(nsISchemaModelGroup* aGroup, const nsAString& aNamespace, const nsAString& aName,
                       bool aDescend, Visited& aVisited, nsISchemaElement** aResult);
  // The group of an element's complex type, searched with the descend flag.
  nsresult SearchElementType(nsISchemaElement* aElement, const nsAString& aNamespace, const nsAString& aName,
                             Visited& aVisited, nsISchemaElement** aResult);
  nsresult SearchTypeChain(nsISchemaComplexType* aType, const nsAString& aNamespace, const nsAString& aName,
                           Path& aPath, Visited& aVisited, nsISchemaElement** aResult);
};

#endif  // OV_XML_BASE_SRC_OVXMLSCHEMAUTILS_H_
