// Adding contacts from the console of real hosts beside the operator's
// stand-in: the registrar is asked by name or by e-mail, a found user is
// stored, shown in the status file and asked for a relation with the
// message given (the relation service stood in for); nobody found by name
// or by address, and oneself, end with their keys and ask nothing. Driven
// as the user interface would (a test module): an address nobody signed up
// with is invited without a mail and stored known by e-mail only, and a
// contact already in a group is found, not stored, and refused; an
// invitation the registrar refuses ends with its key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "ovDeploymentSettings.h"

namespace {

const std::string kDomain = OV_USERS_DOMAIN;

bool Has(const std::vector<std::string>& aLines, const std::string& aLine) {
  return std::find(aLines.begin(), aLines.end(), aLine) != aLines.end();
}

bool StartsWithAny(const std::vector<std::string>& aLines, const std::string& aPrefix) {
  for (const std::string& line : aLines)
    if (line.rfind(aPrefix, 0) == 0) return true;
  return false;
}

TEST(AddContactHost, ContactsAreFoundByNameOrAddressAndRefusalsSayWhy) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Error(), "");
  ASSERT_TRUE(world.StartOperator()) << world.Operator().Errors();
  ASSERT_EQ(world.SignUp({"alice", "bob", "carol", "dave", "erin"}, "secret"), "");
  struct Case {
    const char* user;
    std::vector<std::string> arguments;
    std::string last;  // the line the addition ends with
    std::string requested;  // the relation line, "" when none
  };
  const Case cases[] = {
      {"bob", {"--add-contact", "alice", "--message", "Hello from bob"},
       "asked alice@" + kDomain + " to be a contact", "relation requested with alice@" + kDomain + ": Hello from bob"},
      // By the address alice signed up with.
      {"carol", {"--add-contact", "alice@example.test"}, "asked alice@" + kDomain + " to be a contact",
       "relation requested with alice@" + kDomain + ": "},
      {"dave", {"--add-contact", "nobody"},
       "adding nobody@" + kDomain + " as a contact failed: ERROR_ADDCONTACT_NOSUCHPEER (0x80040111)", ""},
      {"erin", {"--add-contact", "nobody@example.test"},
       "adding nobody@example.test as a contact failed: ERROR_ADDCONTACT_NOSUCHPEER_BYEMAIL (0x80040111)", ""},
      {"alice", {"--add-contact", "alice"},
       "adding alice@" + kDomain + " as a contact failed: ERROR_ADDCONTACT_PEER_IS_YOURSELF (0x80004005)", ""},
  };
  // All at once: each host has a profile of its own.
  std::vector<std::unique_ptr<ovtest::ConsoleHost>> hosts;
  for (const Case& c : cases) {
    hosts.push_back(std::make_unique<ovtest::ConsoleHost>(world.Extension()));
    ASSERT_TRUE(hosts.back()->Start(world.Profile(c.user), c.arguments, {OV_RELATION_DOUBLE_MODULE})) << c.user;
  }
  for (size_t i = 0; i < hosts.size(); ++i) {
    const Case& c = cases[i];
    ovtest::ConsoleHost& host = *hosts[i];
    SCOPED_TRACE(c.user);
    std::vector<std::string> lines = host.ReadUntil(c.last);
    ASSERT_FALSE(lines.empty()) << host.Trace();
    ASSERT_EQ(lines.back(), c.last) << host.Trace();
    if (!c.requested.empty()) {
      EXPECT_TRUE(Has(lines, c.requested)) << host.Trace();
      const std::string status = host.Status();
      EXPECT_NE(status.find("contact alice@" + kDomain + " alice@" + kDomain + " established "), std::string::npos)
          << status;
    } else {
      EXPECT_FALSE(StartsWithAny(lines, "relation requested with")) << host.Trace();
      EXPECT_EQ(host.Status().find("\ncontact "), std::string::npos) << host.Status();
    }
    EXPECT_EQ(host.Stop(), 0) << host.Trace();
  }
}

TEST(AddContactHost, AnUnknownAddressIsInvitedSilentlyAndAGroupedContactIsRefused) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Error(), "");
  ASSERT_TRUE(world.StartOperator()) << world.Operator().Errors();
  ASSERT_EQ(world.SignUp({"alice", "bob", "carol"}, "secret"), "");
  // An invitation the registrar refuses: no address.
  const std::string carol = world.Profile("carol", {"user_pref(\"ovelandi.test.create_contact\", \"nobody\");"});
  ovtest::ConsoleHost refused(world.Extension());
  ASSERT_TRUE(refused.Start(carol, {}, {OV_RELATION_DOUBLE_MODULE, OV_CONTACT_DRIVER_MODULE}));
  const std::string bob = world.Profile(
      "bob", {"user_pref(\"ovelandi.test.create_contact\", \"newcomer@example.test\");",
              "user_pref(\"ovelandi.test.grouped_contact\", \"alice@" + kDomain + "\");"});
  ovtest::ConsoleHost host(world.Extension());
  ASSERT_TRUE(host.Start(bob, {}, {OV_RELATION_DOUBLE_MODULE, OV_CONTACT_DRIVER_MODULE}));
  // Both run at once: every line read is kept.
  std::vector<std::string> all = host.ReadUntilStart("created: ");
  ASSERT_FALSE(all.empty()) << host.Trace();
  // The registrar's Peer of the address: an unregistered id, named by it.
  const std::string prefix = "created: 00000000 - ";
  const std::string created = all.back();
  ASSERT_EQ(created.rfind(prefix + "ovelandi:", 0), 0u) << host.Trace();
  EXPECT_NE(created.find(" newcomer@example.test invited"), std::string::npos) << created;
  const std::string id = created.substr(prefix.size(), created.find(' ', prefix.size()) - prefix.size());
  auto more = [&](std::vector<std::string> aLines) { all.insert(all.end(), aLines.begin(), aLines.end()); };
  // Asked for the relation with an empty message.
  const std::string requested = "relation requested with " + id + ": ";
  if (!Has(all, requested)) more(host.ReadUntil(requested));
  EXPECT_TRUE(Has(all, requested)) << host.Trace();
  if (!StartsWithAny(all, "added: ")) more(host.ReadUntilStart("added: "));
  EXPECT_TRUE(Has(all, "found: 00000000 - alice@" + kDomain + " unstored")) << host.Trace();
  EXPECT_TRUE(Has(all, "added: 80004004 ERROR_ADDCONTACT_PEERALREADYADDED")) << host.Trace();
  EXPECT_FALSE(Has(all, "relation requested with alice@" + kDomain + ": again")) << host.Trace();
  EXPECT_EQ(host.Stop(), 0) << host.Trace();
  std::vector<std::string> lines = refused.ReadUntilStart("created: ");
  ASSERT_FALSE(lines.empty()) << refused.Trace();
  EXPECT_EQ(lines.back(), "created: 80070057 ERROR_ADDCONTACT_PEERINVITATIONFAILURE - - -") << refused.Trace();
  EXPECT_FALSE(StartsWithAny(lines, "relation requested with")) << refused.Trace();
  EXPECT_EQ(refused.Stop(), 0) << refused.Trace();
}

}  // namespace
