// Chat between two signed-up profiles in real hosts beside the operator's
// stand-in: the pair made established contacts once, the console lines
// read back, the profiles' resource files read with sqlite3. Used from
// one test thread.
#ifndef OV_TESTS_CHAT_HOSTS_CHATHOSTS_H_
#define OV_TESTS_CHAT_HOSTS_CHATHOSTS_H_

#include <string>
#include <vector>

#include "ConsoleHost.h"

namespace ovtest {

struct ChatPair {
  std::string alice, bob;      // profiles
  std::string aliceId, bobId;  // their Peer ids
};

// The common names of the pair.
extern const char kChatAlice[];
extern const char kChatBob[];

// Signs alice and bob up in aWorld (its stand-in started) and makes them
// established contacts on both sides: bob asks, alice accepts. "" once
// done, else what went wrong with the hosts' traces.
std::string MakeEstablishedPair(ConsoleWorld& aWorld, ChatPair* aPair);

// aLines (user_pref lines) added to the profile's preferences; a later
// line for the same name wins.
void AppendPrefs(const std::string& aProfile, const std::vector<std::string>& aLines);
// The user_pref line of a string preference.
std::string StringPref(const std::string& aName, const std::string& aValue);

// How often aNeedle occurs in aHaystack.
size_t CountOf(const std::string& aHaystack, const std::string& aNeedle);

// The Peer id in a profile's user certificate, "" when none.
std::string PeerIdOf(const std::string& aProfile);

// The conversation key of two Peer ids.
std::string ConversationKey(const std::string& aOne, const std::string& aOther);

bool EndsWithLine(const std::vector<std::string>& aLines, const std::string& aLine);
bool EndsWithText(const std::vector<std::string>& aLines, const std::string& aSuffix);
// Whether the last of aLines starts with aPrefix.
bool LastStartsWith(const std::vector<std::string>& aLines, const std::string& aPrefix);
// Whether a console line starts with its "HH:MM:SS " time.
bool IsTimed(const std::string& aLine);
// Seconds of the day of a timed console line, -1 when it has none.
int SecondsOf(const std::string& aLine);

// sqlite3 (the Debian program) run on the profile's resource database
// with aSql; its output, or "sqlite3 failed: ..." when it failed.
std::string QueryResources(const std::string& aProfile, const std::string& aSql);

}  // namespace ovtest

#endif  // OV_TESTS_CHAT_HOSTS_CHATHOSTS_H_
