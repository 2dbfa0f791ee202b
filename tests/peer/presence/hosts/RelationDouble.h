// What a test tells the relation stand-in module (RelationDoubleModule.cpp)
// through a profile's preferences.
#ifndef OV_TESTS_PEER_PRESENCE_HOSTS_RELATIONDOUBLE_H_
#define OV_TESTS_PEER_PRESENCE_HOSTS_RELATIONDOUBLE_H_

#include <string>

namespace ovtest {

// The preference line that makes aId (a common name) the profile's
// contact, with an established relation.
inline std::string ContactPref(const std::string& aId) {
  return "user_pref(\"ovelandi.test.contact\", \"" + aId + "\");";
}

}  // namespace ovtest

#endif  // OV_TESTS_PEER_PRESENCE_HOSTS_RELATIONDOUBLE_H_
