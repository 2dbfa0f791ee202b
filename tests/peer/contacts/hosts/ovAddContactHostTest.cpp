// Adding contacts from the console of real hosts beside the operator's
// stand-in, on the real relation service: the registrar is asked by name
// or by e-mail, a found user is stored and asked for a relation, the
// contact's host accepts it, each sees the other online and the one who
// asked keeps the relation certificate it was issued; nobody found by name
// or by address, and oneself, end with their keys and ask nothing. Driven
// as the user interface would (a test module): an address nobody signed up
// with is invited without a mail and stored known by e-mail only, its
// invitation waits at the hub and reaches the address once it signs up, and
// when the newcomer asks back the inviter takes it as the contact it
// invited; a contact already in a group is found, not stored, and refused;
// an invitation the registrar refuses ends with its key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "RelationCertificateChecks.h"
#include "SessionHosts.h"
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

std::string Tail(const std::string& aText) { return aText.substr(aText.size() > 8000 ? aText.size() - 8000 : 0); }

// Reads on until every line of aWanted came, in any order (lines of two
// contacts, or an answer and a presence, arrive together); what was read
// is added to aSeen. False when one did not come.
bool ReadAll(ovtest::ConsoleHost& aHost, const std::vector<std::string>& aWanted, std::vector<std::string>& aSeen) {
  for (const std::string& line : aWanted) {
    if (Has(aSeen, line)) continue;
    const std::vector<std::string> more = aHost.ReadUntil(line);
    aSeen.insert(aSeen.end(), more.begin(), more.end());
    if (!Has(aSeen, line)) return false;
  }
  return true;
}

TEST(AddContactHost, ContactsAddedByNameOrAddressAreAcceptedAndRefusalsSayWhy) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob", "carol", "dave", "erin"}), "");
  const std::string alice = "alice@" + kDomain;
  struct Case {
    const char* user;
    std::vector<std::string> arguments;
    std::string last;  // the line the addition ends with
    bool asked;        // alice was asked and accepts
  };
  const Case cases[] = {
      // Alice accepts whoever asks, and cannot add herself.
      {"alice", {"--accept-contacts", "--add-contact", "alice"},
       "adding " + alice + " as a contact failed: ERROR_ADDCONTACT_PEER_IS_YOURSELF (0x80004005)", false},
      {"bob", {"--add-contact", "alice", "--message", "Hello from bob"}, "asked " + alice + " to be a contact", true},
      // By the address alice signed up with.
      {"carol", {"--add-contact", "alice@example.test"}, "asked " + alice + " to be a contact", true},
      {"dave", {"--add-contact", "nobody"},
       "adding nobody@" + kDomain + " as a contact failed: ERROR_ADDCONTACT_NOSUCHPEER (0x80040111)", false},
      {"erin", {"--add-contact", "nobody@example.test"},
       "adding nobody@example.test as a contact failed: ERROR_ADDCONTACT_NOSUCHPEER_BYEMAIL (0x80040111)", false},
  };
  // All at once: each host has a profile of its own.
  std::vector<std::unique_ptr<ovtest::ConsoleHost>> hosts;
  for (const Case& c : cases) {
    hosts.push_back(std::make_unique<ovtest::ConsoleHost>(world.Extension()));
    ASSERT_TRUE(hosts.back()->Start(world.Profile(c.user), c.arguments)) << c.user;
  }
  std::vector<std::vector<std::string>> seen(hosts.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.user);
    seen[i] = hosts[i]->ReadUntil(c.last);
    ASSERT_TRUE(Has(seen[i], c.last)) << hosts[i]->Trace();
    if (!c.asked) continue;
    // Alice's answer, and her coming online (she names herself by her
    // identity), in either order.
    ASSERT_TRUE(ReadAll(*hosts[i], {alice + " accepted us as a contact", alice + " (" + alice + ") is online"}, seen[i]))
        << hosts[i]->Trace() << "\nALICE\n" << hosts[0]->Trace();
    EXPECT_NE(hosts[i]->Status().find("contact " + alice + " " + alice + " established 3\n"), std::string::npos)
        << hosts[i]->Status();
  }
  // Alice hears both asks, accepts them and sees both online.
  std::vector<std::string> wanted;
  for (const Case& c : cases) {
    if (!c.asked) continue;
    const std::string id = std::string(c.user) + "@" + kDomain;
    wanted.push_back(id + " asks to be a contact: accepted");
    wanted.push_back(id + " (" + id + ") is online");
  }
  ASSERT_TRUE(ReadAll(*hosts[0], wanted, seen[0])) << hosts[0]->Trace();
  for (const Case& c : cases) {
    const std::string id = std::string(c.user) + "@" + kDomain;
    const bool listed = hosts[0]->Status().find("contact " + id + " " + id + " established 3\n") != std::string::npos;
    EXPECT_EQ(listed, c.asked) << c.user << "\n" << hosts[0]->Status();
  }
  for (size_t i = 1; i < hosts.size(); ++i) {
    if (cases[i].asked) continue;
    SCOPED_TRACE(cases[i].user);
    EXPECT_EQ(hosts[i]->Status().find("\ncontact "), std::string::npos) << hosts[i]->Status();
    EXPECT_EQ(hosts[i]->Log().find("Generating request for relation with peer"), std::string::npos)
        << hosts[i]->Trace();
  }
  for (size_t i = 0; i < hosts.size(); ++i) EXPECT_EQ(hosts[i]->Stop(), 0) << cases[i].user << hosts[i]->Trace();
  // What each who asked keeps from alice.
  for (const Case& c : cases) {
    if (!c.asked) continue;
    SCOPED_TRACE(c.user);
    ovtest::ExpectRelationCertificate(world.Profile(c.user), world.Profile("alice"),
                                      std::string(c.user) + "@alice." + kDomain);
  }
}

TEST(AddContactHost, AnUnknownAddressIsInvitedSilentlyReachedOnceItSignsUpAndAGroupedContactIsRefused) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob", "carol"}), "");
  // An invitation the registrar refuses: no address.
  const std::string carol = world.Profile("carol", {"user_pref(\"ovelandi.test.create_contact\", \"nobody\");"});
  ovtest::ConsoleHost refused(world.Extension());
  ASSERT_TRUE(refused.Start(carol, {}, {OV_CONTACT_DRIVER_MODULE}));
  const std::string bob = world.Profile(
      "bob", {"user_pref(\"ovelandi.test.create_contact\", \"newcomer@example.test\");",
              "user_pref(\"ovelandi.test.grouped_contact\", \"alice@" + kDomain + "\");"});
  ovtest::ConsoleHost host(world.Extension());
  ASSERT_TRUE(host.Start(bob, {}, {OV_CONTACT_DRIVER_MODULE}));
  // Both run at once: every line read is kept.
  std::vector<std::string> all = host.ReadUntilStart("created: ");
  ASSERT_FALSE(all.empty()) << host.Trace();
  // The registrar's Peer of the address: an unregistered id, named by it.
  const std::string prefix = "created: 00000000 - ";
  const std::string created = all.back();
  ASSERT_EQ(created.rfind(prefix + "ovelandi:", 0), 0u) << host.Trace();
  EXPECT_NE(created.find(" newcomer@example.test invited"), std::string::npos) << created;
  const std::string id = created.substr(prefix.size(), created.find(' ', prefix.size()) - prefix.size());
  EXPECT_EQ(id.substr(id.find('@') + 1), OV_UNREGISTERED_USERS_DOMAIN) << created;
  auto more = [&](std::vector<std::string> aLines) { all.insert(all.end(), aLines.begin(), aLines.end()); };
  if (!StartsWithAny(all, "added: ")) more(host.ReadUntilStart("added: "));
  EXPECT_TRUE(Has(all, "found: 00000000 - alice@" + kDomain + " unstored")) << host.Trace();
  EXPECT_TRUE(Has(all, "added: 80004004 ERROR_ADDCONTACT_PEERALREADYADDED")) << host.Trace();
  // Refused before any relation was asked for.
  EXPECT_EQ(host.Log().find("Generating request for relation with peer alice@"), std::string::npos) << host.Trace();
  std::vector<std::string> lines = refused.ReadUntilStart("created: ");
  ASSERT_FALSE(lines.empty()) << refused.Trace();
  EXPECT_EQ(lines.back(), "created: 80070057 ERROR_ADDCONTACT_PEERINVITATIONFAILURE - - -") << refused.Trace();
  EXPECT_EQ(refused.Log().find("Sending request for relation with peer"), std::string::npos) << refused.Trace();
  EXPECT_EQ(refused.Stop(), 0) << refused.Trace();

  // Nobody answers at the unregistered id: the invitation waits in the
  // hub's offline store.
  const std::string hub = world.Dir() + "/hub";
  pid_t standIn = world.Operator().Pid();
  ASSERT_TRUE(ovtest::WaitForHostLog([&] { return ovtest::LogsAfter(hub, ""); },
                                     "Kept an offline envelope for " + id, &standIn, 60))
      << host.Trace() << "\nHUB\n" << Tail(ovtest::LogsAfter(hub, ""));
  // The address signs up: its first time online brings the invitation.
  ovtest::ConsoleHost newcomer(world.Extension());
  ASSERT_TRUE(newcomer.Start(world.Profile("newcomer"), {"--answers", world.Peers() + "/answers", "--sign-up",
                                                           "newcomer", "newcomer@example.test"}));
  const std::string bobId = "bob@" + kDomain;
  std::vector<std::string> seen;
  ASSERT_TRUE(ReadAll(newcomer,
                      {"signed up as newcomer@" + kDomain,
                       bobId + " invites us to be a contact (start with --accept-contacts to accept)"},
                      seen))
      << newcomer.Trace() << "\nBOB\n" << host.Trace();
  EXPECT_NE(newcomer.Status().find("contact " + bobId + " " + bobId + " inviting "), std::string::npos)
      << newcomer.Status();
  // Its certificate names the number the invitation reserved.
  EXPECT_EQ(newcomer.Stop(), 0) << newcomer.Trace();
  EXPECT_EQ(ovtest::PeerIdOf(world.Profile("newcomer")), id.substr(0, id.find('@')));
  // The newcomer asks bob in turn: bob knows it by that number as the
  // address he invited, accepts without asking, and both see each other.
  const std::string newcomerId = "newcomer@" + kDomain;
  ovtest::ConsoleHost again(world.Extension());
  ASSERT_TRUE(again.Start(world.Profile("newcomer"), {"--add-contact", "bob"}));
  seen.clear();
  ASSERT_TRUE(ReadAll(again,
                      {"asked " + bobId + " to be a contact", bobId + " accepted us as a contact",
                       bobId + " (" + bobId + ") is online"},
                      seen))
      << again.Trace() << "\nBOB\n" << host.Trace();
  const std::string online = newcomerId + " (" + newcomerId + ") is online";
  EXPECT_TRUE(Has(all, online) || Has(host.ReadUntil(online), online)) << host.Trace();
  EXPECT_NE(host.Status().find("contact " + newcomerId + " " + newcomerId + " established 3\n"), std::string::npos)
      << host.Status();
  EXPECT_EQ(host.Status().find(id), std::string::npos) << host.Status();
  EXPECT_EQ(again.Stop(), 0) << again.Trace();
  EXPECT_EQ(host.Stop(), 0) << host.Trace();
}

}  // namespace
