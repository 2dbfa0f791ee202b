// Shared by the RELAX NG tests: the rows the loader and the proxy schemas
// need beside the XML rows, grammar files in a temporary directory loaded
// through the real loader and file channels, and a text form of a resolved
// pattern tree that the tables compare against.
#ifndef OV_TESTS_XML_RELAXNG_SRC_RELAXNGTESTSUPPORT_H_
#define OV_TESTS_XML_RELAXNG_SRC_RELAXNGTESTSUPPORT_H_

#include <map>
#include <string>
#include <vector>

#include "CoreValueTestSupport.h"
#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "ovIRelaxNgGrammar.h"
#include "ovIRelaxNgLoader.h"

namespace rngtest {

constexpr const char kRng[] = "http://relaxng.org/ns/structure/1.0";

// The XML rows (XmlTestSupport.h), the weak-reference enumerator and rows
// 200 and 201; idempotent.
nsresult RegisterRelaxNgRows();

// A grammar element around aBody, of namespace aNs, with the prefixes x
// (urn:x, foreign) and e (the schema-extensions namespace) declared.
std::string Grammar(const std::string& aNs, const std::string& aBody);

// Writes aFiles (name -> text) into aDir and loads aMain through a new loader.
nsresult LoadFiles(const corevalues::TempDir& aDir, const std::map<std::string, std::string>& aFiles,
                   const std::string& aMain, nsCOMPtr<ovIRelaxNgGrammar>* aGrammar = nullptr,
                   ovIRelaxNgLoader* aLoader = nullptr);
nsresult LoadText(const std::string& aText, nsCOMPtr<ovIRelaxNgGrammar>* aGrammar = nullptr);

// "name[min,max]{content}" for elements ("u" for unbounded), "ref:N[min,max]",
// "group(...)", "choice(...)", "interleave(...)", "oneOrMore(...)",
// "empty", "data:type", "text", "@ns:name" for attributes.
std::string Describe(nsISupports* aPattern);
// The start's content described.
std::string DescribeStart(ovIRelaxNgGrammar* aGrammar);

// The schema cache's schema of the namespace, or null.
nsCOMPtr<nsISchema> CachedSchema(const std::string& aNamespace);

// Everything typed documents ask of a type, as text to compare: the
// searches for aNames in aNs, another and no namespace, and a schema bag
// bound to the type (defaults, children, its walk, values stored).
std::string TypeAnswers(nsISchemaComplexType* aType, const std::string& aNs, const std::vector<std::string>& aNames);

// A complex type seen through a wrapper that keeps no index: searches and
// bags walk its model.
class Unindexed final : public nsISchemaComplexType {
 public:
  NS_DECL_ISUPPORTS
  NS_FORWARD_NSISCHEMACOMPONENT(mInner->)
  NS_FORWARD_NSISCHEMATYPE(mInner->)
  NS_FORWARD_NSISCHEMACOMPLEXTYPE(mInner->)
  explicit Unindexed(nsISchemaComplexType* aInner) : mInner(aInner) {}

 private:
  ~Unindexed() = default;
  nsCOMPtr<nsISchemaComplexType> mInner;
};

}  // namespace rngtest

#endif  // OV_TESTS_XML_RELAXNG_SRC_RELAXNGTESTSUPPORT_H_
