#include "TunnelBenchSupport.h"

#include <chrono>
#include <string>

#include "nsError.h"
#include "ovLog.h"
#include "ovModuleTestSupport.h"

namespace ovbench {

namespace {
// Created by the first TunnelWorld call and then kept, so later pairs reuse one runtime and its
// profile.
ovtest::ModuleRuntime* gRuntime = nullptr;
}  // namespace

ovtest::TlsWorld& TunnelWorld() {
  if (!gRuntime) {
    gRuntime = new ovtest::ModuleRuntime();
    // The timed rows log as a host does by default: the tests' runtime
    // writes every line, the tunnels' per-frame ones too.
    OV_LogSetOutputSeverity(OV_LOG_FLESH);
  }
  return ovtest::TlsWorld::Get(gRuntime->Profile());
}

bool SecuredPair(ovPollingSocketService* aService, nsCOMPtr<ovFileDescWrapper>& aClient,
                 nsCOMPtr<ovFileDescWrapper>& aServer) {
  PRFileDesc *client, *server;
  TcpPair(&client, &server);
  aClient = new ovFileDescWrapper();
  aServer = new ovFileDescWrapper();
  aClient->InitWithService(client, aService);
  aServer->InitWithService(server, aService);
  const std::string peer = "alice@" + TunnelWorld().Domain();
  return NS_SUCCEEDED(aClient->SetSecurity(6, TunnelWorld().Environment(), nsCString(peer.c_str()))) &&
         NS_SUCCEEDED(aServer->SetSSL(TunnelWorld().Environment()));
}

bool TunnelPair::Start(ovPollingSocketService* aService, int aChannels) {
  if (!SecuredPair(aService, client, server)) return false;
  opener = new ovSMUXTunnel(nullptr, false);
  acceptor = new ovSMUXTunnel(nullptr, false);
  nsresult rv = NS_ERROR_FAILURE;
  queue.Run([&] {
    rv = opener->Init();
    if (NS_SUCCEEDED(rv)) rv = acceptor->Init();
    if (NS_SUCCEEDED(rv)) rv = acceptor->StartAcceptor(NS_LITERAL_CSTRING("bob"), server, queue.Queue(), accepted, 0);
    if (NS_SUCCEEDED(rv)) rv = opener->StartOpener(NS_LITERAL_CSTRING("alice"), client, queue.Queue(), accepted, 0);
  });
  if (NS_FAILED(rv)) return false;
  std::vector<nsCOMPtr<smuxtest::Requester>> requests;
  for (int i = 0; i < aChannels; ++i) {
    requests.push_back(new smuxtest::Requester());
    if (NS_FAILED(opener->RequestChannel(requests.back()))) return false;
  }
  for (auto& request : requests) {
    if (!ovtest::WaitFor([&] { return request->mCount.load() > 0; }, std::chrono::seconds(60)) ||
        NS_FAILED(request->mStatus.load()))
      return false;
    near.push_back(request->Wrapper());
  }
  if (!ovtest::WaitFor([&] { return accepted->mCount.load() >= aChannels; }, std::chrono::seconds(60))) return false;
  far = accepted->Accepted();
  // Channel ids are given in order on both ends.
  return far.size() == near.size();
}

// The null checks let this follow a Start that failed before the tunnels were made.
void TunnelPair::Stop() {
  for (auto& wrapper : near) wrapper->Close();
  for (auto& wrapper : far) wrapper->Close();
  if (opener) opener->Close(PR_TRUE);
  if (acceptor) acceptor->Close(PR_TRUE);
  queue.Run([] {});
  queue.Stop();
}

bool WrapperIo(ovISocketWrapper* aWrapper, char* aBytes, PRUint32 aCount, bool aRead) {
  nsCOMPtr<PollWaiter> waiter = new PollWaiter();
  while (aCount > 0) {
    PRUint32 n = 0;
    nsresult rv = aRead ? aWrapper->Read(aBytes, aCount, &n) : aWrapper->Write(aBytes, aCount, &n);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
      waiter->Wait(aWrapper, aRead);
      continue;
    }
    // Success with zero bytes also ends the loop, as at end of stream; otherwise it would spin
    // without progress. After a partial call, say 60 of 100 bytes, the pointer moves on by 60 and
    // 40 remain.
    if (NS_FAILED(rv) || n == 0) return false;
    aBytes += n;
    aCount -= n;
  }
  return true;
}

}  // namespace ovbench
