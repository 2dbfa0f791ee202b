#include "ChatHosts.h"

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "ContactSeeder.h"
#include "SecurityTestSupport.h"
#include "ovDeploymentSettings.h"

namespace ovtest {

const char kChatAlice[] = "alice@" OV_USERS_DOMAIN;
const char kChatBob[] = "bob@" OV_USERS_DOMAIN;

std::string MakeEstablishedPair(ConsoleWorld& aWorld, ChatPair* aPair) {
  const std::string failed = aWorld.SignUp({"alice", "bob"}, "secret");
  if (!failed.empty()) return failed;
  aPair->alice = aWorld.Profile("alice");
  aPair->aliceId = PeerIdOf(aPair->alice);
  aPair->bob = aWorld.Profile("bob", AskContactPrefs(kChatAlice, aPair->aliceId));
  aPair->bobId = PeerIdOf(aPair->bob);
  if (aPair->aliceId.empty() || aPair->bobId.empty()) return "no Peer id in a user certificate";
  ConsoleHost a(aWorld.Extension());
  ConsoleHost b(aWorld.Extension());
  if (!a.Start(aPair->alice, {"--accept-contacts"})) return "alice's host did not start\n" + a.Trace();
  if (!b.Start(aPair->bob, {}, {OV_CONTACT_SEEDER_MODULE})) return "bob's host did not start\n" + b.Trace();
  const std::string asked = std::string(kChatBob) + " asks to be a contact: accepted";
  if (!EndsWithLine(a.ReadUntil(asked), asked)) return "alice was not asked\n" + a.Trace();
  const std::string accepted = std::string(kChatAlice) + " accepted us as a contact";
  if (!EndsWithLine(b.ReadUntil(accepted), accepted)) return "bob was not accepted\n" + b.Trace() + a.Trace();
  // The status files are rewritten a moment after the lines.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto established = [&] {
    return b.Status().find(std::string("contact alice ") + kChatAlice + " established") != std::string::npos &&
           a.Status().find(std::string("contact ") + kChatBob + " " + kChatBob + " established") !=
               std::string::npos;
  };
  while (!established() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!established()) return "not established\n" + a.Status() + b.Status();
  if (a.Stop() != 0) return "alice's host did not exit cleanly\n" + a.Trace();
  if (b.Stop() != 0) return "bob's host did not exit cleanly\n" + b.Trace();
  return "";
}

void AppendPrefs(const std::string& aProfile, const std::vector<std::string>& aLines) {
  std::ofstream out(aProfile + "/prefs.js", std::ios::app);
  for (const std::string& line : aLines) out << line << "\n";
}

std::string StringPref(const std::string& aName, const std::string& aValue) {
  return "user_pref(\"" + aName + "\", \"" + aValue + "\");";
}

size_t CountOf(const std::string& aHaystack, const std::string& aNeedle) {
  size_t count = 0;
  for (size_t at = aHaystack.find(aNeedle); at != std::string::npos; at = aHaystack.find(aNeedle, at + 1)) ++count;
  return count;
}

std::string PeerIdOf(const std::string& aProfile) {
  const std::string listed = RunCommand("certutil -L -n 'Ovelandi User Certificate' -d sql:" + aProfile).output;
  std::smatch found;
  if (!std::regex_search(listed, found, std::regex("ovelandi:[0-9]+"))) return "";
  return found.str();
}

std::string ConversationKey(const std::string& aOne, const std::string& aOther) {
  return aOne < aOther ? aOne + "$" + aOther : aOther + "$" + aOne;
}

bool EndsWithLine(const std::vector<std::string>& aLines, const std::string& aLine) {
  return !aLines.empty() && aLines.back() == aLine;
}

bool EndsWithText(const std::vector<std::string>& aLines, const std::string& aSuffix) {
  return !aLines.empty() && aLines.back().size() >= aSuffix.size() &&
         aLines.back().compare(aLines.back().size() - aSuffix.size(), aSuffix.size(), aSuffix) == 0;
}

bool LastStartsWith(const std::vector<std::string>& aLines, const std::string& aPrefix) {
  return !aLines.empty() && aLines.back().compare(0, aPrefix.size(), aPrefix) == 0;
}

bool IsTimed(const std::string& aLine) {
  return std::regex_match(aLine.substr(0, 9), std::regex("\\d\\d:\\d\\d:\\d\\d "));
}

int SecondsOf(const std::string& aLine) {
  if (!IsTimed(aLine)) return -1;
  return std::stoi(aLine.substr(0, 2)) * 3600 + std::stoi(aLine.substr(3, 2)) * 60 + std::stoi(aLine.substr(6, 2));
}

std::string QueryResources(const std::string& aProfile, const std::string& aSql) {
  const std::string input = aSql + "\n";
  CommandResult result = RunCommand("sqlite3 -batch '" + aProfile + "/ovelandi/resources.db'", &input);
  if (result.status != 0) return "sqlite3 failed: " + result.output;
  return result.output;
}

}  // namespace ovtest
