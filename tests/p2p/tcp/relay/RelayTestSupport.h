// What the relay conversation tests share: the binary packets as a peer
// writes them (a 4-byte length and a bencoded dictionary), reading them
// back from a raw socket end, and waiting for an event with a deadline.
#ifndef OV_TESTS_P2P_TCP_RELAY_RELAYTESTSUPPORT_H_
#define OV_TESTS_P2P_TCP_RELAY_RELAYTESTSUPPORT_H_

#include <prerror.h>
#include <prio.h>

#include <functional>
#include <optional>
#include <string>

namespace relaytest {

// "d<key><value>e" with an integer or a string value.
std::string IntDict(const std::string& aKey, long long aValue);
std::string StringDict(const std::string& aKey, const std::string& aValue);
// A length-prefixed packet around a bencoded dictionary.
std::string Packet(const std::string& aDictionary);

bool SendAll(PRFileDesc* aFd, const std::string& aBytes);
// Exactly aCount bytes, or fewer when the end or 20 s came first.
std::string Receive(PRFileDesc* aFd, size_t aCount);
// The next packet's dictionary; nullopt at the end of data.
std::optional<std::string> ReceivePacket(PRFileDesc* aFd);
// Whether the other end closed (0 bytes or a reset) within 20 s, no byte
// coming before; aBytes gets what came instead.
bool Ended(PRFileDesc* aFd, std::string* aBytes = nullptr);
// The integer or string value of a top-level key of a dictionary.
std::optional<long long> IntOf(const std::string& aDictionary, const std::string& aKey);
std::optional<std::string> StringOf(const std::string& aDictionary, const std::string& aKey);

// Polls aCondition (handling this thread's queue) until it holds or 60 s
// have passed.
bool WaitUntil(const std::function<bool()>& aCondition);
// Whether a log line of aModule written since aMark holds aNeedle.
size_t LogMark();
bool LoggedSince(size_t aMark, const std::string& aModule, const std::string& aNeedle);

}  // namespace relaytest

#endif  // OV_TESTS_P2P_TCP_RELAY_RELAYTESTSUPPORT_H_
