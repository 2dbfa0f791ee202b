/*
 * Plays the remote peer for relay tests over raw NSPR sockets: it builds bencoded dictionaries,
 * frames them with a length and takes answers apart again. A request goes from IntDict or
 * StringDict through Packet to SendAll; an answer comes back through ReceivePacket and is read
 * with IntOf or StringOf, which find the raw value through ValueOf and Skip. Each socket read or
 * write waits at most 20 s, while WaitUntil keeps handling the thread's events. LogMark has to be
 * taken before the action whose log lines LoggedSince looks for.
 */
#include "RelayTestSupport.h"

#include <chrono>
#include <thread>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovModuleTestSupport.h"

namespace relaytest {

namespace {

std::string Str(const std::string& aText) { return std::to_string(aText.size()) + ":" + aText; }

// Parses one bencoded value at aAt; its end, or npos when malformed.
size_t Skip(const std::string& aText, size_t aAt) {
  if (aAt >= aText.size()) return std::string::npos;
  char c = aText[aAt];
  if (c == 'i') {
    size_t end = aText.find('e', aAt);
    return end == std::string::npos ? end : end + 1;
  }
  if (c == 'l' || c == 'd') {
    // Keys and values are skipped alike, one item after another. In "d2:rvi0ee" the key ends at 5,
    // the integer at 8, and the closing 'e' makes the result 9.
    size_t at = aAt + 1;
    while (at < aText.size() && aText[at] != 'e') {
      at = Skip(aText, at);
      if (at == std::string::npos) return at;
    }
    return at < aText.size() ? at + 1 : std::string::npos;
  }
  size_t colon = aText.find(':', aAt);
  if (colon == std::string::npos) return colon;
  size_t length = std::stoul(aText.substr(aAt, colon - aAt));
  return colon + 1 + length <= aText.size() ? colon + 1 + length : std::string::npos;
}

// The raw value of aKey in a dictionary.
std::optional<std::string> ValueOf(const std::string& aDictionary, const std::string& aKey) {
  if (aDictionary.empty() || aDictionary[0] != 'd') return std::nullopt;
  size_t at = 1;
  while (at < aDictionary.size() && aDictionary[at] != 'e') {
    size_t keyEnd = Skip(aDictionary, at);
    if (keyEnd == std::string::npos) return std::nullopt;
    size_t colon = aDictionary.find(':', at);
    std::string key = aDictionary.substr(colon + 1, keyEnd - colon - 1);
    size_t valueEnd = Skip(aDictionary, keyEnd);
    if (valueEnd == std::string::npos) return std::nullopt;
    // The value keeps its bencoding, so "rv" in "d2:rvi0ee" yields "i0e"; IntOf and StringOf strip
    // the markers.
    if (key == aKey) return aDictionary.substr(keyEnd, valueEnd - keyEnd);
    at = valueEnd;
  }
  return std::nullopt;
}

}  // namespace

std::string IntDict(const std::string& aKey, long long aValue) {
  return "d" + Str(aKey) + "i" + std::to_string(aValue) + "ee";
}

std::string StringDict(const std::string& aKey, const std::string& aValue) {
  return "d" + Str(aKey) + Str(aValue) + "e";
}

std::string Packet(const std::string& aDictionary) {
  std::string out;
  const size_t n = aDictionary.size();
  // Highest byte first: a dictionary of 9 bytes is preceded by 00 00 00 09.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((n >> shift) & 0xff));
  return out + aDictionary;
}

bool SendAll(PRFileDesc* aFd, const std::string& aBytes) {
  size_t sent = 0;
  while (sent < aBytes.size()) {
    PRInt32 n = PR_Send(aFd, aBytes.data() + sent, PRInt32(aBytes.size() - sent), 0, PR_SecondsToInterval(20));
    if (n <= 0) return false;
    // PR_Send may take only a part, so the next round goes on behind what was sent.
    sent += size_t(n);
  }
  return true;
}

std::string Receive(PRFileDesc* aFd, size_t aCount) {
  std::string out;
  char buffer[4096];
  while (out.size() < aCount) {
    size_t want = std::min(sizeof(buffer), aCount - out.size());
    PRInt32 n = PR_Recv(aFd, buffer, PRInt32(want), 0, PR_SecondsToInterval(20));
    if (n <= 0) break;
    out.append(buffer, size_t(n));
  }
  return out;
}

std::optional<std::string> ReceivePacket(PRFileDesc* aFd) {
  std::string head = Receive(aFd, 4);
  if (head.size() < 4) return std::nullopt;
  size_t n = 0;
  // The cast keeps a byte of 0x80 or more from being sign-extended over the higher bits of the
  // length.
  for (char c : head) n = (n << 8) | (unsigned char)c;
  std::string body = Receive(aFd, n);
  if (body.size() < n) return std::nullopt;
  return body;
}

bool Ended(PRFileDesc* aFd, std::string* aBytes) {
  char buffer[256];
  PRInt32 n = PR_Recv(aFd, buffer, sizeof(buffer), 0, PR_SecondsToInterval(20));
  if (n > 0 && aBytes) aBytes->assign(buffer, size_t(n));
  if (n == 0) return true;
  // A timeout counts as still open. It also leaves aBytes untouched, so empty bytes alone do not
  // prove a close.
  return n < 0 && PR_GetError() != PR_IO_TIMEOUT_ERROR;
}

std::optional<long long> IntOf(const std::string& aDictionary, const std::string& aKey) {
  std::optional<std::string> value = ValueOf(aDictionary, aKey);
  // The shortest integer is "i0e", three characters.
  if (!value || value->size() < 3 || (*value)[0] != 'i') return std::nullopt;
  return std::stoll(value->substr(1, value->size() - 2));
}

std::optional<std::string> StringOf(const std::string& aDictionary, const std::string& aKey) {
  std::optional<std::string> value = ValueOf(aDictionary, aKey);
  if (!value) return std::nullopt;
  size_t colon = value->find(':');
  // A list such as "l2:abe" holds a colon too; only a leading digit marks a string.
  if (colon == std::string::npos || (*value)[0] < '0' || (*value)[0] > '9') return std::nullopt;
  return value->substr(colon + 1);
}

bool WaitUntil(const std::function<bool()>& aCondition) {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> main;
  if (queues) queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Callbacks posted to this thread run only here, so a condition that depends on them needs
    // this call between two checks.
    if (main) main->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The mark is the log's length so far; lines written before it are left out of a later search.
size_t LogMark() { return ovtest::ModuleEnvironment::Runtime().LogText().size(); }

bool LoggedSince(size_t aMark, const std::string& aModule, const std::string& aNeedle) {
  for (const std::string& text :
       ovtest::LoggedTexts(ovtest::ModuleEnvironment::Runtime().LogSince(aMark), aModule))
    if (text.find(aNeedle) != std::string::npos) return true;
  return false;
}

}  // namespace relaytest
