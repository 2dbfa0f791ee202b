// A share mailed to recipients without the product, end to end beside the
// operator's stand-in (./ov operator, its relay and the mail server writing
// the Maildir): alice shares a folder with bob and two addresses from the
// console; each address gets one mail that Python's email reads as a mail
// reader would, with alice's address as the sender, the address's own join
// link and the personal message's line that starts with "." intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"
#include "ShareHostSupport.h"
#include "ovDeploymentSettings.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::vector<std::string>& aLines, const std::string& aLine) {
  for (const std::string& line : aLines)
    if (line == aLine) return true;
  return false;
}

// The reader's facts: address -> key -> the values (one per mail).
using Facts = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

Facts ReadMails(const std::string& aMaildir, const std::vector<std::string>& aAddresses, std::string& aOutput) {
  std::string command = "/usr/bin/python3 " OV_SHARE_MAIL_READER " '" + aMaildir + "' '" OV_WEB_SITE_HOST "'";
  for (const std::string& address : aAddresses) command += " '" + address + "'";
  ovtest::RunShell(command + " 2>&1", &aOutput);
  Facts facts;
  std::istringstream lines(aOutput);
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find(' '), second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    facts[line.substr(0, first)][line.substr(first + 1, second - first - 1)].push_back(line.substr(second + 1));
  }
  return facts;
}

}  // namespace

using ovtest::ModuleLines;

TEST(ShareMailHost, AddressesWithoutTheProductEachGetOneMailAMailReaderTakes) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob"}), "");
  const fs::path pictures = fs::path(world.Dir()) / "home" / "Pictures";
  fs::create_directories(pictures);
  // The smallest PNG there is (one pixel) is still an image.
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
      0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x7a, 0x5e,
      0xab, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  std::ofstream(pictures / "dot.png", std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof(kPng));
  std::ofstream(pictures / "notes.txt") << "the beach was warm\n";

  const std::vector<std::string> addresses = {"carol@mail.test", "dave.smith@mail.test"};
  // A line that starts with "." is the one SMTP's dot-stuffing must keep.
  const std::string message = "Pictures from the beach\n.and a line that starts with a dot\nalice";
  ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
  ASSERT_TRUE(alice.Start(world.Profile("alice"), {"--accept-contacts", "--share", pictures.string(), "--with", "bob",
                                                   "--email", addresses[0], "--email", addresses[1],
                                                   "--share-message", message}));
  ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--add-contact", "alice"}));
  const std::string with = "bob, " + addresses[0] + ", " + addresses[1];
  const std::string sent = "share \"Pictures\" sent to " + with;
  std::vector<std::string> lines = alice.ReadUntilStart("share \"Pictures\" ");
  ASSERT_TRUE(Has(lines, sent)) << alice.Trace() << "\nALICE'S MAIL\n" << ModuleLines(alice.Log(), "mail")
                                << ModuleLines(alice.Log(), "urishare") << "\nBOB\n" << bob.Trace();
  EXPECT_TRUE(Has(lines, "sharing \"Pictures\" with " + with)) << alice.Trace();
  EXPECT_TRUE(Has(lines, "sharing \"Pictures\" with " + with + ": 2 of 2 imported")) << alice.Trace();
  // Each address once, before the share's end.
  for (const std::string& address : addresses)
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "mailed " + address), 1) << address << "\n" << alice.Trace();
  EXPECT_NE(alice.Status().find("\nshare Pictures - 0 " + addresses[0] + " " + addresses[1] + "\n"), std::string::npos)
      << alice.Status();
  EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
  EXPECT_EQ(bob.Stop(), 0) << bob.Trace();

  // The relay answered each recipient once the server took the mail, so
  // the Maildir holds them now.
  std::string output;
  Facts facts = ReadMails(world.Dir() + "/mail", addresses, output);
  const std::regex shape(R"(multipart/alternative\(text/plain,multipart/related\(text/html(,image)+\)\))");
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    auto& mail = facts[address];
    ASSERT_EQ(mail["count"], std::vector<std::string>{"1"}) << output;
    ASSERT_EQ(mail["shape"].size(), 1u) << output;
    EXPECT_TRUE(std::regex_match(mail["shape"][0], shape)) << output;
    const std::map<std::string, std::string> expected = {
        {"from", "alice@example.test"},
        {"to", address},
        {"date", "yes"},
        // The alternative and the related part, each with its own boundary.
        {"boundaries", "2"},
        {"boundaries-well-formed", "yes"},
        {"lines", ".and a line that starts with a dot"},
        {"join-link", "yes"},
        {"placeholders", "no"},
        {"pictures-one-part-each", "yes"},
    };
    for (const auto& [key, value] : expected) {
      ASSERT_EQ(mail[key].size(), 1u) << key << "\n" << output;
      EXPECT_EQ(mail[key][0], value) << key << "\n" << output;
    }
    EXPECT_EQ(mail.count("not-inline"), 0u) << output;
  }
}

// Addresses that are not of someone without the product: alice's own stops
// the share before anything is stored or mailed; bob's (the address he
// signed up with) makes him a recipient the share reaches without a mail,
// beside an address that does get one, and gets it again in a later share.
TEST(ShareMailHost, AnAddressOfTheUserOrOfAContactIsNoMailRecipient) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob"}), "");
  const fs::path notes = fs::path(world.Dir()) / "home" / "Notes";
  fs::create_directories(notes);
  std::ofstream(notes / "notes.txt") << "the beach was warm\n";
  struct Case {
    std::vector<std::string> addresses;
    std::vector<std::string> said;  // in this order, the last one ending the share
    int records;                    // share records in alice's store afterwards
  };
  const Case cases[] = {
      {{"alice@example.test"},
       {"cannot mail alice@example.test: ERROR_ADDCONTACT_PEER_IS_YOURSELF (0x80004005)",
        "sharing \"Notes\" with alice@example.test failed (0x80004005)"},
       0},
      {{"bob@example.test", "erin@mail.test"},
       {"mailed erin@mail.test", "share \"Notes\" sent to bob@example.test, erin@mail.test"},
       1},
      // Mailed again: she is a contact already.
      {{"erin@mail.test"}, {"mailed erin@mail.test", "share \"Notes\" sent to erin@mail.test"}, 2},
  };
  const std::string aliceDb = world.Profile("alice") + "/ovelandi/resources.db";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addresses.front());
    std::vector<std::string> arguments = {"--share", notes.string()};
    for (const std::string& address : c.addresses) {
      arguments.push_back("--email");
      arguments.push_back(address);
    }
    ovtest::ConsoleHost alice(world.Extension());
    ASSERT_TRUE(alice.Start(world.Profile("alice"), arguments));
    const std::vector<std::string> lines = alice.ReadUntil(c.said.back());
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), c.said.back()) << alice.Trace();
    auto at = lines.begin();
    for (const std::string& line : c.said) {
      at = std::find(at, lines.end(), line);
      EXPECT_NE(at, lines.end()) << line << "\n" << alice.Trace();
    }
    const auto mailed = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& aLine) { return aLine.rfind("mailed ", 0) == 0; });
    EXPECT_EQ(mailed, std::count_if(c.said.begin(), c.said.end(),
                                    [](const std::string& aLine) { return aLine.rfind("mailed ", 0) == 0; }))
        << alice.Trace();
    EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
    EXPECT_EQ(ovtest::Query(aliceDb, "SELECT count(*) FROM _Resource WHERE ResourceType='Message'"),
              (std::vector<std::vector<std::string>>{{std::to_string(c.records)}}));
  }
  // Only the address without the product was mailed, once a share.
  std::string output;
  Facts facts = ReadMails(world.Dir() + "/mail", {"alice@example.test", "bob@example.test", "erin@mail.test"}, output);
  const std::map<std::string, std::string> counts = {
      {"alice@example.test", "0"}, {"bob@example.test", "0"}, {"erin@mail.test", "2"}};
  for (const auto& [address, count] : counts)
    EXPECT_EQ(facts[address]["count"], std::vector<std::string>{count}) << address << "\n" << output;
}
