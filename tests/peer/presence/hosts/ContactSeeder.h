// What a test tells the contact seeder module (ContactSeederModule.cpp)
// through a profile's preferences.
#ifndef OV_TESTS_PEER_PRESENCE_HOSTS_CONTACTSEEDER_H_
#define OV_TESTS_PEER_PRESENCE_HOSTS_CONTACTSEEDER_H_

#include <string>
#include <vector>

namespace ovtest {

// The preference line that makes aId (a common name) the profile's
// contact, stored with an established relation.
inline std::string ContactPref(const std::string& aId) {
  return "user_pref(\"ovelandi.test.contact\", \"" + aId + "\");";
}

// The preference lines that make the profile ask aId (a common name, its
// Peer id aPeerId) for a relation once it is online.
inline std::vector<std::string> AskContactPrefs(const std::string& aId, const std::string& aPeerId) {
  return {"user_pref(\"ovelandi.test.ask_contact\", \"" + aId + "\");",
          "user_pref(\"ovelandi.test.ask_contact_id\", \"" + aPeerId + "\");"};
}

}  // namespace ovtest

#endif  // OV_TESTS_PEER_PRESENCE_HOSTS_CONTACTSEEDER_H_
