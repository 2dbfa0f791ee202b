// Reading a namespace's proxy schema (its elements, their types, model
// groups, particles and annotations) on one thread while another thread
// loads grammars that add to the same namespace and replace its elements.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "RelaxNgTestSupport.h"
#include "nsISchema.h"
#include "ovIRelaxNgNode.h"

namespace {

using namespace rngtest;

// A loader thread adds sixty more grammars to one namespace while the test thread keeps walking
// the schema object it fetched beforehand, so lookups and replacements meet in the same element
// table. The walk skips whatever it fails to reach, and the loader counts its failed loads instead
// of asserting on its own thread. Exact numbers are checked after the join, when the table has
// stopped changing.
constexpr char kNs[] = "urn:t:race";

// Only e<i> and s contain elements and so register with the schema; k and m hold plain data and
// are reached through their parent's model group.
std::string RaceGrammar(int aIndex) {
  // Each grammar adds e<i> and replaces the shared element "s".
  const std::string kids = "<element name=\"k\"><x:doc>kid</x:doc><data type=\"int\"/></element>"
                           "<oneOrMore><element name=\"m\"><data type=\"string\"/></element></oneOrMore>";
  return Grammar(kNs, "<start><element name=\"e" + std::to_string(aIndex) + "\"><element name=\"s\">" + kids +
                          "</element>" + kids + "</element></start>");
}

// A load may replace s between the count and a lookup, so an index can go stale; a failed step
// skips that element and is not counted as an error.
PRUint32 Walk(nsISchema* aSchema) {
  PRUint32 seen = 0, count = 0;
  if (NS_FAILED(aSchema->GetElementCount(&count))) return 0;
  for (PRUint32 i = 0; i < count; ++i) {
    nsCOMPtr<nsISchemaElement> element;
    if (NS_FAILED(aSchema->GetElementByIndex(i, getter_AddRefs(element)))) continue;
    nsCOMPtr<nsISchemaType> type;
    if (NS_FAILED(element->GetType(getter_AddRefs(type)))) continue;
    nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type);
    nsCOMPtr<nsISchemaModelGroup> group;
    if (!complex || NS_FAILED(complex->GetModelGroup(getter_AddRefs(group)))) continue;
    PRUint32 particles = 0;
    group->GetParticleCount(&particles);
    for (PRUint32 p = 0; p < particles; ++p) {
      nsCOMPtr<nsISchemaParticle> particle;
      if (NS_SUCCEEDED(group->GetParticle(p, getter_AddRefs(particle)))) {
        PRUint32 max = 0;
        particle->GetMaxOccurs(&max);
        ++seen;
      }
    }
    nsCOMPtr<nsISchemaElement> kid;
    if (NS_SUCCEEDED(group->GetElementByName(NS_ConvertUTF8toUTF16("k"), getter_AddRefs(kid)))) {
      nsCOMPtr<ovIRelaxNgElementAnnotations> annotations = do_QueryInterface(kid);
      nsCString text;
      if (annotations) annotations->GetAnnotationText(nsCString("urn:x"), nsCString("doc"), text);
    }
  }
  return seen;
}

TEST(ProxySchemaRaceTest, ReadersWalkWhileAnotherThreadLoads) {
  ASSERT_EQ(RegisterRelaxNgRows(), NS_OK);
  ASSERT_EQ(LoadText(RaceGrammar(0)), NS_OK);
  nsCOMPtr<nsISchema> schema = CachedSchema(kNs);
  ASSERT_TRUE(schema);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread loader([&] {
    for (int i = 1; i <= 60; ++i)
      if (NS_FAILED(LoadText(RaceGrammar(i)))) ++failures;
    // Set after the last load whether or not some failed, because the reading loop below ends on
    // nothing else.
    done = true;
  });
  PRUint32 walked = 0;
  while (!done) walked += Walk(schema);
  loader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(walked, 0u);
  PRUint32 count = 0;
  schema->GetElementCount(&count);
  EXPECT_EQ(count, 62u);  // e0..e60 and the last "s"
}

}  // namespace
