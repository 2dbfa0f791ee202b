/*
 * One thread plays both ends: in each round it sends the request from the asking socket, reads it
 * through the answering wrapper, writes head and body there, then collects the answer at the
 * asker. Nothing drains the asker while the answer is written, so both writes must fit in the
 * socket buffers. The first failed step ends the run with -1.
 */
#include "SplitAnswerRounds.h"

#include <string>

namespace ovtest {

namespace {
const std::string kRequest = "GET / HTTP/1.1\r\n\r\n";
const std::string kHead(120, 'h');
const std::string kBody(1024, 'b');

bool WriteAll(ovISocketWrapper* aWrapper, const std::string& aBytes) {
  PRFileDesc* fd = nullptr;
  if (NS_FAILED(aWrapper->GetFileDesc(&fd)) || !fd) return false;
  size_t done = 0;
  while (done < aBytes.size()) {
    // A write may take only part of the bytes, so `done` advances by what was taken and the rest
    // is offered again.
    PRUint32 written = 0;
    nsresult rv = aWrapper->Write(aBytes.data() + done, PRUint32(aBytes.size() - done), &written);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
      PRPollDesc poll = {fd, PR_POLL_WRITE, 0};
      // Anything but 1 is a timeout or an error, so a stalled peer fails the round after 30
      // seconds.
      if (PR_Poll(&poll, 1, PR_SecondsToInterval(30)) != 1) return false;
      continue;
    }
    if (NS_FAILED(rv)) return false;
    done += written;
  }
  return true;
}

bool ReadRequest(ovISocketWrapper* aWrapper) {
  PRFileDesc* fd = nullptr;
  if (NS_FAILED(aWrapper->GetFileDesc(&fd)) || !fd) return false;
  std::string got;
  while (got.size() < kRequest.size()) {
    char buffer[64];
    PRUint32 read = 0;
    nsresult rv = aWrapper->Read(buffer, sizeof buffer, &read);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
      PRPollDesc poll = {fd, PR_POLL_READ, 0};
      if (PR_Poll(&poll, 1, PR_SecondsToInterval(30)) != 1) return false;
      continue;
    }
    if (NS_FAILED(rv) || read == 0) return false;
    got.append(buffer, read);
  }
  // Surplus bytes fail here too: the buffer holds 64 but the request is 18 long.
  return got == kRequest;
}
}  // namespace

std::chrono::milliseconds SplitAnswerRounds(ovISocketWrapper* aAnswering, PRFileDesc* aAsking, int aRounds) {
  const auto start = std::chrono::steady_clock::now();
  // 120 + 1024 = 1144 bytes, however the receives split them.
  const size_t answer = kHead.size() + kBody.size();
  for (int round = 0; round < aRounds; ++round) {
    if (PR_Send(aAsking, kRequest.data(), PRInt32(kRequest.size()), 0, PR_SecondsToInterval(30)) !=
        PRInt32(kRequest.size()))
      return std::chrono::milliseconds(-1);
    if (!ReadRequest(aAnswering) || !WriteAll(aAnswering, kHead) || !WriteAll(aAnswering, kBody))
      return std::chrono::milliseconds(-1);
    size_t got = 0;
    while (got < answer) {
      char buffer[2048];
      PRInt32 n = PR_Recv(aAsking, buffer, sizeof buffer, 0, PR_SecondsToInterval(30));
      if (n <= 0) return std::chrono::milliseconds(-1);
      got += size_t(n);
    }
    if (got != answer) return std::chrono::milliseconds(-1);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace ovtest
