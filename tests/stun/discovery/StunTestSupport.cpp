/*
 * Stands in for the host information service and the discovery callback, so that a test can run
 * discovery and then look at what it stored. Edits go to one structure held by the double; the
 * test reads it back through Snapshot and compares addresses as text from AddressText. The other
 * functions build the command line for coturn and wait until a STUN port answers. Reset belongs
 * before each run, or results of the previous one remain visible.
 */
#include "StunTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/core/src/ovHostInfoStructureMutable.h"
#include "ovIIPAddress.h"

namespace ovtest {

NS_IMPL_ISUPPORTS(ThisHostDouble, ovIHostInfoService)

ThisHostDouble::ThisHostDouble() { Reset(); }

// Replaces the structure instead of clearing it: whoever still holds the old one edits a detached
// object and cannot disturb the next run.
void ThisHostDouble::Reset() { mThisHost = new ovHostInfoStructureMutable(nullptr, nsCString("this-host")); }

nsCOMPtr<ovIHostInfoStructure> ThisHostDouble::Snapshot() {
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  mThisHost->GetHostInfoStructure(getter_AddRefs(snapshot));
  return snapshot;
}

// Hands out the same object on each call until Reset, so edits made through separate calls add up.
// The added reference belongs to the caller.
NS_IMETHODIMP ThisHostDouble::EditThisHostInfoStructure(PRBool, ovIHostInfoStructureMutable** aView) {
  *aView = mThisHost;
  NS_ADDREF(*aView);
  return NS_OK;
}
NS_IMETHODIMP ThisHostDouble::Init(ovINetworkContext*, PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::Shutdown() { return NS_OK; }
NS_IMETHODIMP ThisHostDouble::GetNotifyPeriod(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::SetNotifyPeriod(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::StartNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::StopNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::GetHostInfoStructure(const char*, ovIOperationListener*) { return NS_ERROR_NOT_IMPLEMENTED; }
// There is no cache behind this: a new structure is made for the name on each call, so nothing
// written for a peer earlier shows up here.
NS_IMETHODIMP ThisHostDouble::GetCachedHostInfoStructure(const char* aPeer, ovIHostInfoStructure** aResult) {
  nsCOMPtr<ovIHostInfoStructureMutable> made = new ovHostInfoStructureMutable(nullptr, nsCString(aPeer));
  return made->GetHostInfoStructure(aResult);
}
NS_IMETHODIMP ThisHostDouble::EditHostInfoStructure(const char*, ovIHostInfoStructureMutable**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ThisHostDouble::CreateHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) {
  NS_ADDREF(*aView = new ovHostInfoStructureMutable(nullptr, nsCString(aPeer)));
  return NS_OK;
}
NS_IMETHODIMP ThisHostDouble::DeleteHostInfoStructure(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::InvalidateHostInfoStructure(const char*, PRUint32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::PurgeInvalidated() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::UploadHostInfoStructure(ovIHostInfoStructure*, ovIOperationListener*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ThisHostDouble::RegisterResolver(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ThisHostDouble::UnregisterResolver(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS(RecordingCallback, ovINetStateCallback)

NS_IMETHODIMP RecordingCallback::OnDiscover(nsresult aStatus) {
  // The status is stored before the count rises, so a thread that sees mCalls above zero also sees
  // the status of that call.
  mStatus = aStatus;
  ++mCalls;
  return NS_OK;
}

std::string AddressText(ovIIPAddress* aAddress) {
  if (!aAddress) return "(none)";
  nsCString text;
  aAddress->ToString(text);
  // Starts as false, so an address whose getter leaves it untouched reads as hidden.
  PRBool accessible = PR_FALSE;
  aAddress->GetAccessible(&accessible);
  return std::string(text.get()) + (accessible ? " accessible" : " hidden");
}

std::vector<std::string> CoturnCommand(const std::string& aPrimary, const std::string& aSecondary) {
  // -n keeps a configuration file on the machine from changing the server, and -S limits it to
  // STUN.
  return {"turnserver", "-n", "-S", "-L", aPrimary, "-L", aSecondary, "--no-cli", "--no-tls", "--no-dtls"};
}

bool StunAnswers(const char* aHost, uint16_t aType, int aTries) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  // Each recv gives up after 100 ms, so 50 tries take about 5 s when nothing answers.
  timeval timeout{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(3478);
  inet_pton(AF_INET, aHost, &to.sin_addr);
  // A bare STUN header: the type in network byte order (0x4001 becomes 0x40, 0x01), a zero length
  // as no attributes follow, and 16 bytes of transaction id.
  uint8_t request[20] = {uint8_t(aType >> 8), uint8_t(aType), 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  bool answered = false;
  for (int i = 0; i < aTries && !answered; ++i) {
    sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    uint8_t reply[512];
    answered = recv(fd, reply, sizeof(reply), 0) > 0;
  }
  close(fd);
  return answered;
}

}  // namespace ovtest
