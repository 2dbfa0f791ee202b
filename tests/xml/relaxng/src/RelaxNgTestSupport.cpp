/*
 * Turns RELAX NG grammars and the schema types made from them into plain strings, so that tests
 * can compare whole structures with one equality check. Grammar text is written to a temporary
 * directory and loaded through a file URI; Describe then walks the loaded pattern tree, calling
 * itself through Children and Content. TypeAnswers puts one complex type through the schema
 * utilities and a schema property bag and logs each answer as a line. The components must be
 * registered before the rest is used, since loader, cache and bag are obtained by contract ID.
 */
#include "RelaxNgTestSupport.h"

#include <cstdio>
#include <vector>

#include "core/src/ovThreadsafeVariant.h"
#include "nsIUTF8StringEnumerator.h"
#include "nsIVariant.h"
#include "ovISchemaChildListener.h"
#include "ovISchemaPropertyBag.h"
#include "xml/base/src/ovXmlSchemaUtils.h"

#include "core/src/ovCoreDataConstructors.h"
#include "nsComponentManagerUtils.h"
#include "nsIGenericFactory.h"
#include "nsISimpleEnumerator.h"
#include "nsIURI.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovDeploymentSettings.h"
#include "ovIRelaxNgNode.h"
#include "ovIXmlSchemaCache.h"
#include "XmlTestSupport.h"
#include "XmlSchemaFakes.h"
#include "xml/relaxng/src/ovRelaxNgConstructors.h"

namespace {

using xmltest::ChildNames;

// Writes a result code as eight hex digits and the element as its address, so two answers are
// equal only if they name the same object. Success with no element gives 00000000/0. The addresses
// mean nothing outside the running process.
std::string Found(nsresult aRv, nsISchemaElement* aElement) {
  char code[16];
  snprintf(code, sizeof code, "%08x", unsigned(aRv));
  return std::string(code) + "/" + std::to_string(reinterpret_cast<uintptr_t>(aElement));
}

}  // namespace

namespace rngtest {

NS_IMPL_ISUPPORTS(Unindexed, nsISchemaComplexType, nsISchemaType, nsISchemaComponent)

nsresult RegisterRelaxNgRows() {
  // The general XML components go in first, and a failure there is returned before the RELAX NG
  // rows are added.
  nsresult rv = xmltest::RegisterXmlRows();
  if (NS_FAILED(rv)) return rv;
  static const xmltest::ModuleRow kRows[] = {{32, ovWeakReferenceEnumeratorConstructor},
                                             {200, ovProxySchemaServiceConstructor},
                                             {201, ovRelaxNgLoaderConstructor}};
  return xmltest::RegisterModuleRows(kRows);
}

// Wraps a body in a grammar element with the prefixes x and e bound and aNs as the default for
// names. Both arguments are pasted in unescaped, so they must already be valid as XML at their
// place.
std::string Grammar(const std::string& aNs, const std::string& aBody) {
  return std::string("<grammar xmlns=\"") + kRng + "\" xmlns:x=\"urn:x\" xmlns:e=\"" OV_SCHEMA_EXTENSIONS_NS
         "\" ns=\"" + aNs + "\">" + aBody + "</grammar>";
}

// Writes all files before loading, so that the main one can refer to the others by relative name.
// aGrammar may be null if only the result matters. A null aLoader gets a new loader; passing one
// lets several loads share it.
nsresult LoadFiles(const corevalues::TempDir& aDir, const std::map<std::string, std::string>& aFiles,
                   const std::string& aMain, nsCOMPtr<ovIRelaxNgGrammar>* aGrammar, ovIRelaxNgLoader* aLoader) {
  for (const auto& [name, text] : aFiles) corevalues::WriteFile(aDir / name, text);
  nsCOMPtr<ovIRelaxNgLoader> loader = aLoader;
  nsresult rv = NS_OK;
  if (!loader) loader = do_CreateInstance(OV_RELAXNGLOADER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURI> uri;
  rv = NS_NewURI(getter_AddRefs(uri), nsCString(("file://" + (aDir / aMain)).c_str()));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIRelaxNgGrammar> grammar;
  rv = loader->Load(uri, getter_AddRefs(grammar));
  // Assigned whether or not Load succeeded, so a grammar left in the caller's pointer by an
  // earlier load is replaced after a failure too.
  if (aGrammar) *aGrammar = grammar;
  return rv;
}

nsresult LoadText(const std::string& aText, nsCOMPtr<ovIRelaxNgGrammar>* aGrammar) {
  // The directory object has to outlive the load, which reads the file from it.
  corevalues::TempDir dir;
  return LoadFiles(dir, {{"g.rng", aText}}, "g.rng", aGrammar);
}

namespace {

// Unbounded is a reserved number in the interface, so it is written as u to keep it apart from a
// real count.
std::string Bound(PRUint32 aValue) {
  return aValue == nsISchemaParticle::OCCURRENCE_UNBOUNDED ? "u" : std::to_string(aValue);
}

// Gives, for example, [0,u] for any number of times. A node that is no particle, or that fails to
// give either bound, becomes [?] and does not stop the description.
std::string Bounds(nsISupports* aNode) {
  nsCOMPtr<nsISchemaParticle> particle = do_QueryInterface(aNode);
  PRUint32 min = 0, max = 0;
  if (!particle || NS_FAILED(particle->GetMinOccurs(&min)) || NS_FAILED(particle->GetMaxOccurs(&max)))
    return "[?]";
  return "[" + Bound(min) + "," + Bound(max) + "]";
}

// Lists the children in the order the group holds them, separated by commas. A question mark means
// the node is no group or gave no children list, while an empty group gives an empty string.
std::string Children(nsISupports* aNode) {
  nsCOMPtr<ovIRelaxNgGroupNode> group = do_QueryInterface(aNode);
  nsCOMPtr<nsISimpleEnumerator> children;
  if (!group || NS_FAILED(group->GetChildren(getter_AddRefs(children)))) return "?";
  std::string out;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    children->GetNext(getter_AddRefs(next));
    if (!out.empty()) out += ", ";
    out += Describe(next);
  }
  return out;
}

// The one pattern inside a node. No content and a failed query both give an empty string, which
// Describe uses to leave out an element's braces.
std::string Content(nsISupports* aNode) {
  nsCOMPtr<ovIRelaxNgOccurrence> single = do_QueryInterface(aNode);
  nsCOMPtr<ovIRelaxNgPattern> content;
  if (!single || NS_FAILED(single->GetContent(getter_AddRefs(content))) || !content) return "";
  return Describe(content);
}

}  // namespace

// Describes a pattern and everything below it, so element a holding text comes out as
// a[1,1]{text}. A null pattern or one without a kind gives a question mark.
std::string Describe(nsISupports* aPattern) {
  nsCOMPtr<ovIRelaxNgNode> node = do_QueryInterface(aPattern);
  PRUint16 kind = 0;
  if (!node || NS_FAILED(node->GetKind(&kind))) return "?";
  nsCString name;
  switch (kind) {
    case OV_RELAXNG_KIND_ELEMENT: {
      nsCOMPtr<ovIRelaxNgElement> element = do_QueryInterface(aPattern);
      element->GetName(name);
      std::string content = Content(aPattern);
      return std::string(name.get()) + Bounds(aPattern) + (content.empty() ? "" : "{" + content + "}");
    }
    // A reference is written by name and not followed; a grammar that refers to itself would
    // otherwise never finish.
    case OV_RELAXNG_KIND_REF: {
      nsCOMPtr<ovIRelaxNgReference> ref = do_QueryInterface(aPattern);
      ref->GetName(name);
      return std::string("ref:") + name.get() + Bounds(aPattern);
    }
    // Only elements and references show their bounds; the grouping kinds show just their children.
    case OV_RELAXNG_KIND_GROUP:
      return "group(" + Children(aPattern) + ")";
    case OV_RELAXNG_KIND_CHOICE:
      return "choice(" + Children(aPattern) + ")";
    case OV_RELAXNG_KIND_INTERLEAVE:
      return "interleave(" + Children(aPattern) + ")";
    case OV_RELAXNG_KIND_ONEORMORE:
      return "oneOrMore(" + Content(aPattern) + ")";
    case OV_RELAXNG_KIND_EMPTY:
      return "empty";
    case OV_RELAXNG_KIND_TEXT:
      return "text";
    case OV_RELAXNG_KIND_DATA: {
      nsCOMPtr<ovIRelaxNgData> data = do_QueryInterface(aPattern);
      data->GetType(name);
      return std::string("data:") + name.get();
    }
    case OV_RELAXNG_KIND_ATTRIBUTE: {
      nsCOMPtr<ovIRelaxNgAttribute> attribute = do_QueryInterface(aPattern);
      nsCString ns;
      attribute->GetNamespace(ns);
      attribute->GetName(name);
      // The namespace comes first and the colon is written even if it is empty, so attribute b in
      // no namespace reads @:b.
      return std::string("@") + ns.get() + ":" + name.get();
    }
    default:
      // A kind without a case still shows its number, which makes it visible in a failed
      // comparison.
      return "kind" + std::to_string(kind);
  }
}

// Each step that can fail has its own words, so a failed comparison shows whether the grammar, its
// start or the start's content was missing.
std::string DescribeStart(ovIRelaxNgGrammar* aGrammar) {
  if (!aGrammar) return "no grammar";
  nsCOMPtr<ovIRelaxNgStart> start;
  if (NS_FAILED(aGrammar->GetStart(getter_AddRefs(start)))) return "no start";
  nsCOMPtr<ovIRelaxNgPattern> content;
  if (NS_FAILED(start->GetContent(getter_AddRefs(content)))) return "empty start";
  return Describe(content);
}

// Looks only at what the cache holds and loads nothing. The result is null both if the service is
// missing and if GetSchema hands nothing back.
nsCOMPtr<nsISchema> CachedSchema(const std::string& aNamespace) {
  nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID);
  nsCOMPtr<nsISchema> schema;
  if (cache) cache->GetSchema(NS_ConvertUTF8toUTF16(aNamespace), getter_AddRefs(schema));
  return schema;
}

// Builds a log to be compared between two types or two moments: lookups by namespace and name,
// lookups by name alone, then binding, walking, reading and setting through a property bag. A
// difference in order, result code or element identity changes the text.
std::string TypeAnswers(nsISchemaComplexType* aType, const std::string& aNs, const std::vector<std::string>& aNames) {
  ovIXmlSchemaUtils* utils = ovXmlSchemaUtils::Shared();
  std::string out;
  for (const std::string& name : aNames) {
    // Each name is asked for in the given namespace, in a foreign one and in none, so wrong
    // matches are logged as well as right ones. Two names give six of these lines.
    for (const std::string& ns : {aNs, std::string("urn:t:other"), std::string()}) {
      nsCOMPtr<nsISchemaElement> element;
      nsresult rv = utils->FindElementInType(aType, NS_ConvertUTF8toUTF16(ns.c_str()),
                                             NS_ConvertUTF8toUTF16(name.c_str()), getter_AddRefs(element));
      out += "in " + ns + ":" + name + "=" + Found(rv, element) + "\n";
    }
    nsCOMPtr<nsISchemaElement> element;
    nsCOMPtr<nsISchemaComplexType> declaring;
    nsresult rv = utils->FindElement(aType, NS_ConvertUTF8toUTF16(name.c_str()), getter_AddRefs(declaring),
                                     getter_AddRefs(element));
    // Stays empty if no declaring type came back, so the line then ends after "of".
    nsString declaringName;
    if (declaring) declaring->GetName(declaringName);
    out += "by " + name + "=" + Found(rv, element) + " of " + NS_ConvertUTF16toUTF8(declaringName).Storage() + "\n";
  }
  // The bag's binding: defaults set and complex children told, and the
  // declarations it reads back for each name.
  nsCOMPtr<ovISchemaPropertyBag> bag = do_CreateInstance(OV_SCHEMAPROPERTYBAG_CONTRACTID);
  // Created before the binding because InitFromSchema is what reports the complex children to it.
  nsRefPtr<ChildNames> children = new ChildNames();
  if (!bag) return "no bag";
  // Here and below, Found with a null element serves only to write the result code.
  out += "bind=" + Found(bag->InitFromSchema(nsCString("t"), aType, children), nullptr) + "\n";
  for (const std::string& child : children->mNames) out += "child " + child + "\n";
  // The declarations and names the bound bag walks, in schema order.
  nsCOMPtr<nsISimpleEnumerator> elements;
  nsresult walked = bag->GetEnumerator(getter_AddRefs(elements));
  // The condition stores each result in walked, so the loop ends on the first failure of either
  // call and the line after it can log why. If GetEnumerator failed, the first test keeps the null
  // enumerator from being used.
  for (PRBool more = PR_FALSE; NS_SUCCEEDED(walked) && NS_SUCCEEDED(walked = elements->HasMoreElements(&more)) && more;) {
    nsCOMPtr<nsISupports> next;
    walked = elements->GetNext(getter_AddRefs(next));
    // An entry that is no schema element becomes null and is logged with address 0 instead of
    // being skipped.
    nsCOMPtr<nsISchemaElement> element = do_QueryInterface(next);
    out += "walk " + Found(walked, element) + "\n";
  }
  out += "walk end " + Found(walked, nullptr) + "\n";
  nsCOMPtr<nsIUTF8StringEnumerator> keys;
  walked = bag->GetKeyEnumerator(getter_AddRefs(keys));
  for (PRBool more = PR_FALSE; NS_SUCCEEDED(walked) && NS_SUCCEEDED(walked = keys->HasMore(&more)) && more;) {
    nsCString key;
    walked = keys->GetNext(key);
    out += "key " + key.Storage() + "\n";
  }
  out += "keys end " + Found(walked, nullptr) + "\n";
  // Each name is read before it is set, so the read shows what binding left there. All names share
  // one bag, so a later one is read after the earlier ones were set.
  for (const std::string& name : aNames) {
    nsCOMPtr<nsIVariant> value;
    nsresult rv = bag->GetProperty(nsCString(name.c_str()), getter_AddRefs(value));
    // Remains 0 if the bag gave no value, so the result code beside it is needed to read the type.
    PRUint16 dataType = 0;
    if (value) value->GetDataType(&dataType);
    nsCOMPtr<nsIWritableVariant> text = new ovThreadsafeVariant();
    // The same text goes to each name; 12 reads as a string and as a number alike.
    text->SetAsAUTF8String(nsCString("12"));
    nsresult set = bag->SetProperty(nsCString(name.c_str()), text);
    out += "bag " + name + "=" + Found(rv, nullptr) + " type " + std::to_string(dataType) + " set " +
           Found(set, nullptr) + "\n";
  }
  return out;
}

}  // namespace rngtest
