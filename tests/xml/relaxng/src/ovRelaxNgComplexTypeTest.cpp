// The index a loaded element type keeps: every search and bag binding it
// answers equals the walk over the same model (the type seen through a
// wrapper that keeps no index), it follows changes to the model, and
// threads building it at once get one answer.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "RelaxNgTestSupport.h"
#include "XmlTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsIUTF8StringEnumerator.h"
#include "nsIVariant.h"
#include "ovIRelaxNgNode.h"
#include "ovISchemaChildListener.h"
#include "ovISchemaPropertyBag.h"
#include "core/src/ovThreadsafeVariant.h"
#include "xml/base/src/ovSchemaTypeIndex.h"
#include "xml/base/src/ovXmlSchemaUtils.h"

namespace {

using namespace rngtest;

// Each test loads a small grammar, fetches the complex type of one element from the schema cache
// and asks the same questions of the type itself and of an Unindexed wrapper around it. The
// wrapper's answers, found by walking the model, serve as the expected ones, so the index is
// measured against the model and not against hand-written lists. Namespaces differ per case and
// per round because the cache keeps what earlier loads registered. The change test searches before
// it alters the model, and the thread test leaves the type untouched until its threads start.
class RelaxNgComplexTypeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RegisterRelaxNgRows(), NS_OK); }
};

const std::string kS = "<data type=\"string\"/>";
// With the default content the element gets a simple type and is not registered with the schema;
// one whose content is elements gets a complex type, which TypeOf can fetch.
std::string El(const std::string& aName, const std::string& aContent = kS) {
  return "<element name=\"" + aName + "\">" + aContent + "</element>";
}

// Yields null when the namespace, the element or its type is absent, or when the type is not
// complex, so callers assert the result before they use it.
nsCOMPtr<nsISchemaComplexType> TypeOf(const std::string& aNs, const char* aName) {
  nsCOMPtr<nsISchema> schema = CachedSchema(aNs);
  nsCOMPtr<nsISchemaElement> element;
  if (schema) schema->GetElementByName(NS_ConvertUTF8toUTF16(aName), getter_AddRefs(element));
  nsCOMPtr<nsISchemaType> type;
  if (element) element->GetType(getter_AddRefs(type));
  return nsCOMPtr<nsISchemaComplexType>(do_QueryInterface(type));
}

// The first entry of names must be an element that the search finds in the grammar's own
// namespace, since the test requires the answers to begin with that hit. Later entries may be
// misses, such as "zz" or the empty name.
struct IndexCase {
  const char* name;
  std::string body;
  const char* top;
  std::vector<std::string> names;
};

TEST_F(RelaxNgComplexTypeTest, IndexAnswersAsTheWalkDoes) {
  const std::vector<IndexCase> cases = {
      {"nested optional, choice and interleave", "<start>" +
           El("top", El("a") + "<optional>" + El("b", "<data type=\"int\"/>") + "</optional><choice>" + El("c") +
                         El("d", "<data type=\"boolean\"/>") + "</choice><interleave>" + El("e") +
                         El("f", El("g")) + "</interleave><zeroOrMore>" + El("h") + "</zeroOrMore>") +
           "</start>",
       "top", {"a", "b", "c", "d", "e", "f", "g", "h", "zz", ""}},
      {"one element at two positions", "<start>" +
           El("top", "<optional><ref name=\"V\"/></optional><oneOrMore><ref name=\"V\"/></oneOrMore>" + El("w")) +
           "</start><define name=\"V\">" + El("v", "<data type=\"int\"/>") + "</define>",
       "top", {"v", "w", "x"}},
      {"a super base with its own fields",
       "<start>" + El("top", "<ref name=\"Derived\"/>") + "</start><define name=\"Base\">" +
           El("base", El("bx") + El("by", "<data type=\"boolean\"/>") + El("bc", El("deep"))) +
           "</define><define name=\"Derived\">" +
           El("derived", "<ref name=\"Base\"><e:super/></ref>" + El("c") + "<optional>" + El("bx") + "</optional>") +
           "</define>",
       "derived", {"bx", "by", "bc", "deep", "c", "derived", "none"}},
      {"foreign namespace children", "<start>" +
           El("top", El("a") + "<element name=\"a\" ns=\"urn:t:other\">" + kS + "</element>" +
                         "<element name=\"o\" ns=\"urn:t:other\">" + kS + "</element>") +
           "</start>",
       "top", {"a", "o"}},
      {"names beyond ASCII", "<start>" + El("top", El("n\xc3\xa4me") + El("\xe5\x90\x8d")) + "</start>", "top",
       {"n\xc3\xa4me", "\xe5\x90\x8d", "name", "n\xc3"}},
  };
  int index = 0;
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh namespace per case keeps one case's "top" from replacing another's in the cached
    // schema.
    const std::string ns = "urn:t:index" + std::to_string(index++);
    ASSERT_EQ(LoadText(Grammar(ns, c.body)), NS_OK);
    nsCOMPtr<nsISchemaComplexType> type = TypeOf(ns, c.top);
    ASSERT_TRUE(type);
    // The wrapper forwards to the very same type, so any difference in the answers comes from the
    // index and not from the model.
    nsCOMPtr<nsISchemaComplexType> walked = new Unindexed(type);
    const std::string expected = TypeAnswers(walked, ns, c.names);
    EXPECT_EQ(TypeAnswers(type, ns, c.names), expected);
    // Asked again: the kept index answers the same.
    EXPECT_EQ(TypeAnswers(type, ns, c.names), expected);
    // The search found what the grammar declares.
    EXPECT_EQ(expected.find("in " + ns + ":" + c.names[0] + "=00000000"), 0u) << expected;
    // By UTF-8 names the index gives what Find gives.
    std::shared_ptr<const ovSchemaTypeIndex> kept = ovSchemaTypeIndex::Of(type);
    ASSERT_TRUE(kept);
    // Each name is tried in the grammar's namespace, in a foreign one and in none, so that a name
    // match in the wrong namespace would show.
    for (const std::string& space : {ns, std::string("urn:t:other"), std::string()}) {
      for (const std::string& name : c.names) {
        SCOPED_TRACE(space + " " + name);
        nsCOMPtr<nsISchemaElement> element;
        nsresult rv = kept->Find(NS_ConvertUTF8toUTF16(space.c_str()), NS_ConvertUTF8toUTF16(name.c_str()),
                                 getter_AddRefs(element));
        // The key is the namespace, a zero byte and the name, for example "urn:t:index0", zero,
        // "a". The zero byte cannot occur in XML text, so two different pairs cannot run together
        // into one key. Where Find reports a failure this lookup must give null.
        EXPECT_EQ(kept->FindUtf8(space + '\0' + name), NS_SUCCEEDED(rv) ? element.get() : nullptr);
      }
    }
  }
}

// Patterns added to a loaded model are found at once, in the type's group
// and in a group nested in it.
TEST_F(RelaxNgComplexTypeTest, IndexFollowsChangesToTheModel) {
  const std::string ns = "urn:t:index-change";
  ASSERT_EQ(LoadText(Grammar(ns, "<start>" + El("top", El("a") + "<choice>" + El("b") + El("c") + "</choice>") +
                                     "</start>")),
            NS_OK);
  const std::string extraNs = "urn:t:index-extra";
  nsCOMPtr<ovIRelaxNgGrammar> extra;
  ASSERT_EQ(LoadText(Grammar(extraNs, "<start>" + El("holder", El("late") + El("later")) + "</start>"), &extra),
            NS_OK);
  nsCOMPtr<nsISchemaComplexType> type = TypeOf(ns, "top");
  nsCOMPtr<nsISchemaComplexType> holder = TypeOf(extraNs, "holder");
  ASSERT_TRUE(type && holder);
  ovIXmlSchemaUtils* utils = ovXmlSchemaUtils::Shared();
  // Searches the type under test but with the extra grammar's namespace, because a pattern added
  // from another grammar keeps the namespace it was declared in.
  auto find = [&](const char* aName) {
    nsCOMPtr<nsISchemaElement> element;
    return utils->FindElementInType(type, NS_ConvertUTF8toUTF16(extraNs.c_str()), NS_ConvertUTF8toUTF16(aName),
                                    getter_AddRefs(element));
  };
  // Takes an element out of the second grammar's holder type, in the form AddChild accepts.
  auto patternOf = [&](const char* aName) {
    nsCOMPtr<nsISchemaElement> element;
    utils->FindElementInType(holder, NS_ConvertUTF8toUTF16(extraNs.c_str()), NS_ConvertUTF8toUTF16(aName),
                             getter_AddRefs(element));
    return nsCOMPtr<nsISupports>(do_QueryInterface(element));
  };
  // These misses must come before the additions: they make the type answer from its model as it is
  // now, so the later hits prove that an answer kept from before the change is not reused.
  ASSERT_EQ(find("late"), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(find("later"), NS_ERROR_NOT_AVAILABLE);

  nsCOMPtr<nsISchemaModelGroup> group;
  ASSERT_EQ(type->GetModelGroup(getter_AddRefs(group)), NS_OK);
  nsCOMPtr<ovIRelaxNgNodeContainer> top = do_QueryInterface(group);
  ASSERT_TRUE(top);
  ASSERT_EQ(top->AddChild(patternOf("late")), NS_OK);
  EXPECT_EQ(find("late"), NS_OK);

  nsCOMPtr<nsISchemaParticle> choiceParticle;
  PRUint32 count = 0;
  group->GetParticleCount(&count);
  // Stops at the first particle that is itself a model group, which is the choice; the plain
  // element "a" before it is passed over.
  for (PRUint32 i = 0; i < count && !choiceParticle; ++i) {
    nsCOMPtr<nsISchemaParticle> particle;
    group->GetParticle(i, getter_AddRefs(particle));
    if (nsCOMPtr<nsISchemaModelGroup>(do_QueryInterface(particle))) choiceParticle = particle;
  }
  nsCOMPtr<ovIRelaxNgNodeContainer> choice = do_QueryInterface(choiceParticle);
  ASSERT_TRUE(choice);
  // This change happens one level below the type's own group, so the type has to notice changes in
  // nested groups as well as in its own.
  ASSERT_EQ(choice->AddChild(patternOf("later")), NS_OK);
  EXPECT_EQ(find("later"), NS_OK);
  // The name index of the outer group sees into the changed choice too.
  nsCOMPtr<nsISchemaElement> byName;
  EXPECT_EQ(group->GetElementByName(NS_ConvertUTF8toUTF16("later"), getter_AddRefs(byName)), NS_OK);
}

// Threads that ask a fresh type at once all get the walk's answer.
TEST_F(RelaxNgComplexTypeTest, ThreadsBuildingTheIndexAgree) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    // A new namespace gives a new type that has not been searched yet, so all twenty rounds race
    // on the first search and not just the first round.
    const std::string ns = "urn:t:index-race" + std::to_string(round);
    ASSERT_EQ(LoadText(Grammar(ns, "<start>" + El("top", El("a") + "<optional>" + El("b") + "</optional>") +
                                       "</start>")),
              NS_OK);
    nsCOMPtr<nsISchemaComplexType> type = TypeOf(ns, "top");
    ASSERT_TRUE(type);
    // The expected element is looked up through the wrapper so that this search does not build the
    // type's index before the threads get to it.
    nsCOMPtr<nsISchemaComplexType> walked = new Unindexed(type);
    nsCOMPtr<nsISchemaElement> expected;
    ASSERT_EQ(ovXmlSchemaUtils::Shared()->FindElementInType(walked, NS_ConvertUTF8toUTF16(ns.c_str()),
                                                            NS_ConvertUTF8toUTF16("b"), getter_AddRefs(expected)),
              NS_OK);
    std::atomic<int> wrong{0};
    // Holds each thread until the fourth has arrived, so that their first searches fall as close
    // together as possible.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 200; ++i) {
          nsCOMPtr<nsISchemaElement> element;
          nsresult rv = ovXmlSchemaUtils::Shared()->FindElementInType(
              type, NS_ConvertUTF8toUTF16(ns.c_str()), NS_ConvertUTF8toUTF16("b"), getter_AddRefs(element));
          // The pointer is compared as well as the result, because every thread must get the same
          // declaration and not merely one of the same name.
          if (rv != NS_OK || element != expected) ++wrong;
        }
      });
    }
    // The threads use this round's locals by reference, so they have to end before the count is
    // read and the locals go away.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
