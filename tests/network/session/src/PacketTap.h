// Shared by the in-process session tests: reading a packet's texts, and a
// tap that records what a side's sessions receive.
#ifndef OV_TESTS_NETWORK_SESSION_SRC_PACKETTAP_H_
#define OV_TESTS_NETWORK_SESSION_SRC_PACKETTAP_H_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIPacketReceiveListener.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacket.h"

namespace sessiontest {

// What Text answers for a property the packet does not hold.
extern const char kAbsent[];

std::string Text(ovIXmlDocument* aPacket, const char* aName);
std::string NameOf(ovIXmlDocument* aPacket);
std::string NamespaceOf(ovIXmlDocument* aPacket);
void SetText(ovIXmlDocument* aPacket, const char* aName, const std::string& aValue);
std::vector<nsCOMPtr<ovIXmlDocument>> Children(ovIXmlDocument* aPacket);

// What arrived on a side's sessions, in order, as the raw filter saw it
// (registered on each session the session service opens). Any thread.
class Tap final : public ovIPacketReceiveListener, public ovISessionListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification*) override;
  NS_IMETHOD OnSessionOpened(ovISession* aSession) override;
  NS_IMETHOD OnSessionClosed(ovISession*, nsresult) override { return NS_OK; }

  // Forgets what it saw and goes on recording.
  void Clear();
  // Received packets hold their session, whose filter holds the tap: a
  // test lets go before the sessions do, and none arriving later is kept
  // (a packet a test sent last may land while the sessions close).
  void Close();
  std::vector<nsCOMPtr<ovIXmlPacket>> All();
  std::vector<nsCOMPtr<ovIXmlPacket>> OfNamespace(const char* aNamespace);
  std::vector<nsCOMPtr<ovIXmlPacket>> Of(const char* aNamespace, const char* aName);
  std::atomic<int> mOpened{0};

 private:
  ~Tap() = default;
  std::mutex mLock;
  std::vector<nsCOMPtr<ovIXmlPacket>> mPackets;
  bool mKeeping = true;
};

}  // namespace sessiontest

#endif  // OV_TESTS_NETWORK_SESSION_SRC_PACKETTAP_H_
