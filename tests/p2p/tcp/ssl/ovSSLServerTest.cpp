// The SSL server of the shared port: the recogniser on client hellos
// captured from OpenSSL and NSS clients, and server handshakes with
// openssl s_client and tstclnt presenting bob's certificate (level 6, bob
// identified), no certificate (level 2, nobody identified) and one from
// the second authority (refused).
#include <gtest/gtest.h>
#include <prio.h>
#include <prnetdb.h>

#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "TlsTestSupport.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "ovDeploymentSettings.h"
#include "ovIPeerIdentification.h"
#include "ovIProtocolServer.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/base/ovPollingSocketService.h"
#include "p2p/tcp/ssl/ovSSLServer.h"

// Exercises ovSSLServer from its two ends: the static recogniser, fed byte arrays alone, and
// Accept, which gives the connection it was handed back to a listener, ready for TLS. The
// handshake tests run client programs against a loopback listener and drive the server side by
// reading from the returned wrapper, so security level and peer identity are looked at only after
// a read has succeeded or failed. A further test counts how often the server renews its
// configuration, and the last joins two wrappers directly to check bytes that NSS has already
// decrypted. The wrappers share the fixture's polling service, and the TLS set-up comes from the
// one TlsWorld.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::Peer;
using ovtest::ReadUntil;
using ovtest::TlsWorld;
using Bytes = std::vector<unsigned char>;

// Binds to port 0 so that the system picks a free port. The caller owns the returned descriptor
// and closes it. A failed step is recorded by EXPECT but does not stop the function.
PRFileDesc* ListenOn(unsigned short* aPort) {
  PRFileDesc* fd = PR_NewTCPSocket();
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
  EXPECT_EQ(PR_Bind(fd, &addr), PR_SUCCESS);
  EXPECT_EQ(PR_Listen(fd, 5), PR_SUCCESS);
  // Overwrites the address that asked for port 0 with the one really bound; its port is in network
  // byte order, hence the conversion below.
  EXPECT_EQ(PR_GetSockName(fd, &addr), PR_SUCCESS);
  *aPort = PR_ntohs(addr.inet.port);
  return fd;
}

// The first bytes a client program sends to a plain listening socket.
Bytes CaptureHello(const std::string& aClientCommand) {
  unsigned short port = 0;
  PRFileDesc* listening = ListenOn(&port);
  Peer client;
  std::string command = aClientCommand;
  // The command must contain the word PORT: without it find yields npos and replace throws.
  command.replace(command.find("PORT"), 4, std::to_string(port));
  client.Start(command, TlsWorld::Get().Pki() + "/capture.out");
  Bytes bytes;
  // The client may connect before this call, as the listen queue holds the connection until it is
  // accepted.
  PRFileDesc* accepted = PR_Accept(listening, nullptr, PR_SecondsToInterval(20));
  EXPECT_TRUE(accepted) << command;
  if (accepted) {
    // A hello fits in one record; read until its announced length is in.
    unsigned char buffer[4096];
    // Bytes 3 and 4 of the record header hold the payload length, high byte first: 0x02 0x00
    // announces 512, so the loop runs until 517 bytes are in. The size test comes first because
    // those two bytes can't be read before the header is complete.
    while (bytes.size() < 5 || bytes.size() < 5u + ((bytes[3] << 8) | bytes[4])) {
      PRInt32 n = PR_Recv(accepted, buffer, sizeof(buffer), 0, PR_SecondsToInterval(10));
      // Zero means the client closed, a negative value an error or time-out. What came so far is
      // returned, and the caller checks its size.
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    PR_Close(accepted);
  }
  PR_Close(listening);
  client.Stop();
  return bytes;
}

// Clamps the length to the bytes at hand, so the recogniser is never told of more than the vector
// holds.
PRUint32 Verdict(const Bytes& aBytes, size_t aLength) {
  return ovSSLServer::RecognizeHello(aBytes.data(), PRUint32(std::min(aLength, aBytes.size())));
}

// An SSL 2 compatible hello: 2-byte header, version 0x0301, three cipher
// specs, no session id, a 16-byte challenge.
Bytes Ssl2Hello(unsigned aLengthAdjust) {
  // Type 1, version 3.1, then three 16-bit lengths: 9 bytes of cipher specs, 0 of session id, 16
  // of challenge. With the data appended below the body is 9 + 9 + 16 = 34 bytes.
  Bytes body = {1, 0x03, 0x01, 0, 9, 0, 0, 0, 16};
  for (int i = 0; i < 9; ++i) body.push_back(PRUint8(i));
  for (int i = 0; i < 16; ++i) body.push_back(PRUint8(0xA0 + i));
  // Only the announced length changes, not the body. An adjustment of 0 gives the header 0x80 0x22
  // (34); 1 gives 0x80 0x23 (35), which no longer agrees with the sum of the inner lengths.
  unsigned length = unsigned(body.size()) + aLengthAdjust;
  Bytes hello = {PRUint8(0x80 | (length >> 8)), PRUint8(length & 0xFF)};
  hello.insert(hello.end(), body.begin(), body.end());
  return hello;
}

class SslServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before the assertion below, because TearDown uses the service even when SetUp fails
    // there.
    mService = new ovPollingSocketService();
    ASSERT_TRUE(TlsWorld::Get().Ready());
  }
  void TearDown() override { mService->Shutdown(); }
  nsCOMPtr<ovPollingSocketService> mService;
};

TEST_F(SslServerTest, RecognisesCapturedHellos) {
  const std::string pki = TlsWorld::Get().Pki();
  const std::string openssl = "openssl s_client -connect 127.0.0.1:PORT -CAfile " + pki + "/trusted.pem";
  struct Row {
    const char* mName;
    std::string mCommand;
  } rows[] = {
      {"openssl TLS 1.3", openssl + " -tls1_3"},
      {"openssl TLS 1.2", openssl + " -tls1_2"},
      {"NSS tstclnt", "tstclnt -h 127.0.0.1 -p PORT -d sql:" + TlsWorld::Get().PeerDb() + " -V tls1.2:tls1.3 -o"},
  };
  // Remembers where the log ends now, so that the search further down sees only what this test
  // caused.
  size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mName);
    Bytes hello = CaptureHello(row.mCommand);
    // The client's version sits at offsets 9 and 10, after 5 bytes of record header and 4 of
    // handshake header. More than 11 bytes are therefore needed for the cuts and for the patched
    // copies below.
    ASSERT_GT(hello.size(), 11u);
    EXPECT_EQ(Verdict(hello, hello.size()), OV_PROTOCOL_ACCEPT);
    // Split after 10 bytes: more needed, then the eleventh settles it.
    EXPECT_EQ(Verdict(hello, 10), OV_PROTOCOL_NEED_MORE);
    EXPECT_EQ(Verdict(hello, 11), OV_PROTOCOL_ACCEPT);
    EXPECT_EQ(Verdict(hello, 0), OV_PROTOCOL_NEED_MORE);
    // Record 3.1 announcing an SSL 3.0 client inside.
    Bytes old = hello;
    // Offsets 1 and 2 are the record's version, 9 and 10 the version inside the hello. The 3 and 0
    // written there are what the log line checked below shows as ver=300.
    old[1] = 3, old[2] = 1, old[9] = 3, old[10] = 0;
    EXPECT_EQ(Verdict(old, old.size()), OV_PROTOCOL_REFUSE);
    Bytes future = hello;
    // Changes only the record's minor version, to 3.4; the hello inside stays as captured and is
    // refused all the same.
    future[2] = 4;
    EXPECT_EQ(Verdict(future, future.size()), OV_PROTOCOL_REFUSE);
  }
  // Flushed before reading, so that the refusals of the loop are in the text searched.
  ovtest::ModuleRuntime::FlushLog();
  std::vector<std::string> logged =
      ovtest::LoggedTexts(ovtest::ModuleEnvironment::Runtime().LogSince(mark), "ssl_server");
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& aText) {
    return aText.find("TLS recognition failed on version of handshake! ver=300") != std::string::npos;
  })) << ovtest::ModuleEnvironment::Runtime().LogSince(mark);

  // The short row keeps the 2-byte header and 6 of the 34 body bytes, so it can only ask for more.
  // The stream and wrong-type rows have 13 and 11 bytes, enough for a refusal; the latter has
  // handshake type 2 at offset 5 where a hello has 1.
  const Bytes ssl2 = Ssl2Hello(0);
  struct Fixed {
    const char* mName;
    Bytes mBytes;
    PRUint32 mVerdict;
  } fixed[] = {
      {"SSL 2 hello", ssl2, OV_PROTOCOL_ACCEPT},
      {"SSL 2 hello with a wrong length", Ssl2Hello(1), OV_PROTOCOL_REFUSE},
      {"SSL 2 hello cut short", Bytes(ssl2.begin(), ssl2.begin() + 8), OV_PROTOCOL_NEED_MORE},
      {"XML stream", Bytes{'<', 's', 't', 'r', 'e', 'a', 'm', ' ', 'x', 'm', 'l', 'n', 's'}, OV_PROTOCOL_REFUSE},
      {"handshake record, not a hello", Bytes{22, 3, 3, 0, 40, 2, 0, 0, 36, 3, 3}, OV_PROTOCOL_REFUSE},
  };
  for (const Fixed& row : fixed) {
    SCOPED_TRACE(row.mName);
    EXPECT_EQ(Verdict(row.mBytes, row.mBytes.size()), row.mVerdict);
  }
}

// The protocol server side: records what the SSL server hands back.
class HandBack final : public ovIProtocolServer {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnSocketAccepted(ovISocketWrapper* aSocketWrapper) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // The vector takes a reference, which keeps the wrapper alive for as long as this object
    // lives.
    mAccepted.push_back(aSocketWrapper);
    return NS_OK;
  }
  NS_IMETHOD OnStopListening() override { return NS_OK; }
  NS_IMETHOD Clear() override { return NS_OK; }
  // These tests need nothing from the remaining methods, so they answer with an error instead of
  // pretending to work.
  NS_IMETHOD RegisterProtocol(ovIProtocolServerListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AcceptByName(const char*, ovISocketWrapper*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD CallWithEventQueue(ovIProtocolServerCallback*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
  std::vector<nsCOMPtr<ovISocketWrapper>> Accepted() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAccepted;
  }

 private:
  // Private, so that only Release can delete the object; it has to live on the heap behind an
  // nsCOMPtr.
  ~HandBack() = default;
  std::mutex mMutex;
  std::vector<nsCOMPtr<ovISocketWrapper>> mAccepted;
};
// Lists both interfaces, so that QueryInterface finds the object as a protocol server and as a
// plain accepted-socket listener.
NS_IMPL_ISUPPORTS(HandBack, ovIProtocolServer, ovIAcceptedSocketListener)

TEST_F(SslServerTest, HandshakesWithClientPrograms) {
  const std::string pki = TlsWorld::Get().Pki();
  const std::string openssl = "openssl s_client -connect 127.0.0.1:PORT -CAfile " + pki + "/trusted.pem -ign_eof";
  const std::string asBob = " -cert " + pki + "/bob.pem -key " + pki + "/bob.key";
  struct Row {
    const char* mName;
    std::string mCommand;
    PRUint32 mLevel;        // 0: the handshake must fail
    const char* mPeerId;    // null: nobody identified; else the full id
  } rows[] = {
      {"openssl, bob", openssl + asBob, 6, "bob@" OV_USERS_DOMAIN},
      {"openssl TLS 1.2, bob", openssl + " -tls1_2" + asBob, 6, "bob@" OV_USERS_DOMAIN},
      {"tstclnt, bob", "tstclnt -h 127.0.0.1 -p PORT -d sql:" + TlsWorld::Get().PeerDb() + " -n bob -V tls1.2:tls1.3 -o",
       6, "bob@" OV_USERS_DOMAIN},
      {"openssl without a certificate", openssl, 2, nullptr},
      {"openssl, bob from the other authority",
       openssl + " -cert " + pki + "/bob-other.pem -key " + pki + "/bob-other.key", 0, nullptr},
      // Both authorities are trusted, each for its own domain only.
      {"openssl, a hub from the hubs' authority", openssl + " -cert " + pki + "/hub1.pem -key " + pki + "/hub1.key",
       6, "hub1@" OV_HUBS_DOMAIN},
      {"openssl, alice's name from the hubs' authority",
       openssl + " -cert " + pki + "/alice-hubs.pem -key " + pki + "/alice-hubs.key", 0, nullptr},
  };
  // Each row gets its own port, client, server and listener, so no state of one handshake reaches
  // the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mName);
    unsigned short port = 0;
    PRFileDesc* listening = ListenOn(&port);
    Peer client;
    std::string command = row.mCommand;
    command.replace(command.find("PORT"), 4, std::to_string(port));
    // The client sends a line once connected and stays until stopped.
    client.Start("sh -c '(sleep 0.3; echo hello-from-client; sleep 30)' | " + command, pki + "/client.out");
    PRFileDesc* accepted = PR_Accept(listening, nullptr, PR_SecondsToInterval(20));
    ASSERT_TRUE(accepted);
    nsCOMPtr<ovFileDescWrapper> wrapper = new ovFileDescWrapper();
    ASSERT_EQ(wrapper->InitWithService(accepted, mService), NS_OK);
    nsCOMPtr<ovSSLServer> server = new ovSSLServer();
    server->SetTlsContext(TlsWorld::Get().Environment());
    nsCOMPtr<HandBack> handBack = new HandBack();
    ASSERT_EQ(server->Accept(handBack, wrapper), NS_OK);
    // Looked at straight after Accept without waiting: the hand-back has to happen inside that
    // call.
    ASSERT_EQ(handBack->Accepted().size(), 1u) << "handed back to be recognised again";
    // The vector is a temporary copy, but the raw pointer stays valid, since the listener and the
    // local wrapper both hold references until the row ends.
    ovISocketWrapper* connection = handBack->Accepted()[0];
    // Starts at a value no row expects, so a getter that left it untouched would fail the check.
    PRUint32 level = 99;
    connection->GetSecurityLevel(&level);
    EXPECT_EQ(level, 0u) << "no level before the handshake";
    std::string read;
    // Taken before the first read, because the handshake, and with it the refusal's log line,
    // happens inside the reads.
    size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
    nsresult rv = ReadUntil(connection, "hello-from-client", &read);
    if (row.mLevel == 0) {
      EXPECT_TRUE(NS_FAILED(rv)) << read;
      // Refused by the trust domains, not by NSS's own chain check.
      ovtest::ModuleRuntime::FlushLog();
      EXPECT_NE(ovtest::ModuleEnvironment::Runtime().LogSince(mark).find("NS_ENSURE_TRUE(trust) failed"),
                std::string::npos);
      connection->GetSecurityLevel(&level);
      EXPECT_EQ(level, 0u);
    } else {
      EXPECT_EQ(rv, NS_OK) << client.Output();
      connection->GetSecurityLevel(&level);
      EXPECT_EQ(level, row.mLevel);
      nsCOMPtr<ovIPeerIdentification> peer;
      // Without a client certificate the connection still works at level 2, but asking who the
      // peer is must give an error instead of an empty identity.
      rv = connection->GetPeerIdentification(getter_AddRefs(peer));
      if (row.mPeerId) {
        ASSERT_EQ(rv, NS_OK);
        nsCString id;
        peer->GetPeerId(id);
        EXPECT_EQ(std::string(id.get()), row.mPeerId);
      } else {
        EXPECT_EQ(rv, OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED);
      }
    }
    connection->Close();
    client.Stop();
    PR_Close(listening);
  }
}

// With an interval of 50 ms, two accepts in quick succession leave the count at 0; after a sleep
// of 80 ms the third raises it to 1. No handshake takes place, as the count depends on Accept
// alone.
TEST_F(SslServerTest, ReconfiguresOnlyAfterTheInterval) {
  nsCOMPtr<ovSSLServer> server = new ovSSLServer();
  server->SetTlsContext(TlsWorld::Get().Environment());
  nsCOMPtr<HandBack> handBack = new HandBack();
  server->SetReconfigureInterval(PR_MillisecondsToInterval(50));
  // An ASSERT in here leaves only the lambda; the test itself goes on to its next check.
  auto acceptOne = [&] {
    PRFileDesc* pair[2];
    ASSERT_EQ(PR_NewTCPSocketPair(pair), PR_SUCCESS);
    nsCOMPtr<ovFileDescWrapper> wrapper = new ovFileDescWrapper();
    ASSERT_EQ(wrapper->InitWithService(pair[0], mService), NS_OK);
    EXPECT_EQ(server->Accept(handBack, wrapper), NS_OK);
    // The wrapper was given pair[0] and closes it; the other end belongs to the test.
    wrapper->Close();
    PR_Close(pair[1]);
  };
  acceptOne();
  EXPECT_EQ(server->Reconfigurations(), 0u) << "the first accept runs with the model as built";
  acceptOne();
  EXPECT_EQ(server->Reconfigurations(), 0u) << "within the interval";
  PR_Sleep(PR_MillisecondsToInterval(80));
  acceptOne();
  EXPECT_EQ(server->Reconfigurations(), 1u);
}

}  // namespace

namespace {

// Fires when its poll event arrives; remembers the thread it came on.
class Notice final : public ovISocketWrapperListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnPollEvent(PRUint32 aFlags, ovISocketWrapper*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mFlags = aFlags;
    mThread = PR_GetCurrentThread();
    ++mCount;
    return NS_OK;
  }
  // Guards the three fields below, which the polling thread writes. They are public, so a test
  // must hold the mutex while it reads them.
  std::mutex mMutex;
  PRUint32 mFlags = 0;
  PRThread* mThread = nullptr;
  // A count and not a flag, so that a test can ask for exactly one event.
  int mCount = 0;

 private:
  ~Notice() = default;
};
NS_IMPL_ISUPPORTS(Notice, ovISocketWrapperListener)

// Reads exactly aCount bytes (or fails), waiting with PR_Poll.
nsresult ReadSome(ovISocketWrapper* aConnection, PRUint32 aCount, std::string* aRead) {
  PRFileDesc* fd = nullptr;
  aConnection->GetFileDesc(&fd);
  // Bytes already in aRead count towards aCount: a call for 1 and then one for 20 on the same
  // string reads 19 more.
  while (aRead->size() < aCount) {
    char buffer[64];
    PRUint32 n = 0;
    // Never asks for more than is still missing. The test below relies on this to take one byte
    // and leave the rest of the record inside NSS.
    nsresult rv = aConnection->Read(buffer, std::min<PRUint32>(sizeof(buffer), aCount - PRUint32(aRead->size())), &n);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
      PRPollDesc pd = {fd, PR_POLL_READ, 0};
      // A time-out (0) and a failed poll (negative) both end here as a time-out.
      if (PR_Poll(&pd, 1, PR_SecondsToInterval(10)) <= 0) return NS_ERROR_NET_TIMEOUT;
      continue;
    }
    if (NS_FAILED(rv)) return rv;
    // A successful read of nothing is the end of the stream, reported as an error because the
    // bytes asked for can no longer come.
    if (n == 0) return NS_ERROR_NET_INTERRUPT;
    aRead->append(buffer, n);
  }
  return NS_OK;
}

TEST_F(SslServerTest, WrapperPairAtLevelSixAndDecryptedBytesPending) {
  // Two ends over loopback TCP (NSPR's socket pair is a Unix one here,
  // which NSS does not take as connected).
  unsigned short port = 0;
  PRFileDesc* listening = ListenOn(&port);
  PRFileDesc* fds[2];
  fds[0] = PR_NewTCPSocket();
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, port, &addr);
  // Connecting before accepting works on one thread, because the system completes the connection
  // from the listen queue.
  ASSERT_EQ(PR_Connect(fds[0], &addr, PR_SecondsToInterval(5)), PR_SUCCESS);
  fds[1] = PR_Accept(listening, nullptr, PR_SecondsToInterval(5));
  PR_Close(listening);
  ASSERT_TRUE(fds[1]);
  nsCOMPtr<ovFileDescWrapper> client = new ovFileDescWrapper();
  nsCOMPtr<ovFileDescWrapper> server = new ovFileDescWrapper();
  ASSERT_EQ(client->InitWithService(fds[0], mService), NS_OK);
  ASSERT_EQ(server->InitWithService(fds[1], mService), NS_OK);
  // The server presents alice's certificate, so the client expects alice.
  const nsCString alice(("alice@" + TlsWorld::Get().Domain()).c_str());
  struct Refused {
    const char* mName;
    PRUint32 mLevel;
    nsresult mResult;
  } refused[] = {
      {"a level without a model", 3, NS_ERROR_INVALID_ARG},
      {"level 0 on a plain connection", 0, NS_ERROR_ALREADY_INITIALIZED},
  };
  // Both calls must fail without using up the wrapper: the set-up at level 6 right after them has
  // to succeed on the same connection.
  for (const Refused& row : refused) {
    SCOPED_TRACE(row.mName);
    EXPECT_EQ(client->SetSecurity(row.mLevel, TlsWorld::Get().Environment(), alice), row.mResult);
  }
  ASSERT_EQ(client->SetSecurity(6, TlsWorld::Get().Environment(), alice), NS_OK);
  EXPECT_EQ(client->SetSecurity(5, TlsWorld::Get().Environment(), alice), NS_ERROR_ALREADY_INITIALIZED) << "level 6 covers 5";
  // The server end names no level and no expected peer; both are read back after the handshake.
  ASSERT_EQ(server->SetSSL(TlsWorld::Get().Environment()), NS_OK);
  PRBool pending = PR_FALSE;
  client->IsHandshakePending(&pending);
  EXPECT_TRUE(pending);

  // The client's write carries the handshake; the server's read finishes it.
  std::thread writer([&] {
    PRFileDesc* fd = nullptr;
    client->GetFileDesc(&fd);
    const char text[] = "hello, pending bytes";
    PRUint32 sent = 0;
    // The terminating null is left out, so 20 bytes go out. A write that would block sends nothing
    // and is tried again from the same offset.
    while (sent < sizeof(text) - 1) {
      PRUint32 n = 0;
      nsresult rv = client->Write(text + sent, PRUint32(sizeof(text) - 1 - sent), &n);
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
        PRPollDesc pd = {fd, PR_POLL_WRITE, 0};
        // The result doesn't matter: ready or not, the write is tried again after at most 100 ms.
        PR_Poll(&pd, 1, PR_MillisecondsToInterval(100));
        continue;
      }
      if (NS_FAILED(rv)) {
        ADD_FAILURE() << "client write 0x" << std::hex << unsigned(rv) << " NSPR " << std::dec << PR_GetError();
        return;
      }
      sent += n;
    }
  });
  std::string read;
  // Takes a single byte, which completes the handshake and leaves the other 19 for the
  // pending-data check below.
  ASSERT_EQ(ReadSome(server, 1, &read), NS_OK);
  // The client wrapper is used by the main thread again only after the writer is done with it.
  writer.join();
  PRUint32 level = 0;
  server->GetSecurityLevel(&level);
  EXPECT_EQ(level, 6u) << "alice's certificate and an encrypting suite";
  client->GetSecurityLevel(&level);
  EXPECT_EQ(level, 6u);
  client->IsHandshakePending(&pending);
  EXPECT_FALSE(pending);
  nsCOMPtr<ovIPeerIdentification> peer;
  ASSERT_EQ(server->GetPeerIdentification(getter_AddRefs(peer)), NS_OK);
  nsCString id;
  peer->GetPeerId(id);
  // Both ends were set up from the same environment, so the client presents alice's certificate
  // too.
  EXPECT_TRUE(id.Equals(alice));

  // The rest of the record sits decrypted inside NSS: the socket itself
  // has nothing more, so the polling thread reports it without the
  // socket's word (never from inside RequestPoll).
  nsCOMPtr<Notice> notice = new Notice();
  ASSERT_EQ(server->RequestPoll(notice, PR_TRUE, PR_FALSE), NS_OK);
  ASSERT_TRUE(ovtest::WaitFor([&] {
    std::lock_guard<std::mutex> lock(notice->mMutex);
    return notice->mCount == 1;
  }));
  {
    std::lock_guard<std::mutex> lock(notice->mMutex);
    EXPECT_EQ(notice->mFlags, PRUint32(PR_POLL_READ));
    // A different thread shows that the event was delivered by the service and not by the call
    // that asked for it.
    EXPECT_NE(notice->mThread, PR_GetCurrentThread());
  }
  // The string already holds one byte, so this fetches the remaining 19 and the whole text can be
  // compared.
  ASSERT_EQ(ReadSome(server, 20, &read), NS_OK);
  EXPECT_EQ(read, "hello, pending bytes");
  client->Close();
  server->Close();
}

}  // namespace
