// tools/ov-operator (./ov operator) as a user runs it, in a network
// namespace of the test's own: it says where each part of the stand-in is
// once all of them answer, each answers in its own protocol on its port,
// and an interrupt stops every one of them.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "ovDeploymentSettings.h"

namespace {

namespace fs = std::filesystem;

const char kPython[] = "/usr/bin/python3";

// True when 127.0.0.1:aPort takes a TCP connection.
bool Listens(int aPort) {
  return ovtest::RunShell(std::string(kPython) +
                          " -c 'import socket,sys; s=socket.socket(); s.settimeout(5); "
                          "sys.exit(s.connect_ex((\"127.0.0.1\", " +
                          std::to_string(aPort) + ")))'") == 0;
}

TEST(OperatorCommand, ReportsEachPartOnceItAnswersAndStopsThemAtAnInterrupt) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::OperatorWorld world;
  ASSERT_EQ(world.Error(), "");
  ovtest::OperatorCommand command;
  ASSERT_TRUE(command.Start({"--dir", world.Dir(), "--extension", world.Extension()}));
  const std::vector<std::string> lines = command.ReadUntil("operator ready");
  const std::vector<std::string> expected = {
      "hub " OV_BUILTIN_HUB_IDENTITY " at 127.0.0.1:36001",
      "registrar " OV_REGISTRAR_IDENTITY " at 127.0.0.1:36002",
      "mail to " + world.Dir() + "/mail",
      "objects in " + world.Dir() + "/s3",
      "operator ready",
  };
  ASSERT_EQ(lines, expected) << command.Errors();

  std::string out;
  // A mail lands in the Maildir.
  EXPECT_EQ(ovtest::RunShell(std::string(kPython) +
                                 " -c 'import smtplib; smtplib.SMTP(\"127.0.0.1\", 25).sendmail("
                                 "\"a@example.org\", [\"b@example.org\"], \"Subject: hello\\r\\n\\r\\nbody\\r\\n\")'",
                             &out),
            0)
      << out;
  size_t mails = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(world.Dir()) / "mail" / "new", ec)) mails += entry.is_regular_file();
  EXPECT_EQ(mails, 1u);
  // The object store lists its bucket.
  EXPECT_EQ(ovtest::RunShell("curl -sf http://127.0.0.1:4568/", &out), 0) << out;
  EXPECT_NE(out.find("<Name>ovelandi</Name>"), std::string::npos) << out;
  // A STUN binding request is answered with a binding response.
  EXPECT_EQ(ovtest::RunShell(std::string(kPython) +
                                 " -c 'import os,socket,struct,sys; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                                 "s.settimeout(10); t=os.urandom(12); "
                                 "s.sendto(struct.pack(\">HHI\", 1, 0, 0x2112A442) + t, (\"127.0.0.1\", 3478)); "
                                 "d=s.recv(2048); sys.exit(0 if d[:2] == b\"\\x01\\x01\" and d[8:20] == t else 1)'",
                             &out),
            0)
      << out;
  // The hub presents its identity's certificate.
  EXPECT_EQ(ovtest::RunShell("openssl s_client -connect 127.0.0.1:36001 </dev/null 2>/dev/null | "
                             "openssl x509 -noout -subject -nameopt RFC2253",
                             &out),
            0);
  EXPECT_EQ(out, "subject=CN=" OV_BUILTIN_HUB_IDENTITY ",O=Ovelandi\n");

  // --maintenance reaches the running stand-in through its control socket.
  auto status = [] {
    std::string page;
    ovtest::RunShell("curl -s -o /dev/null -D - http://127.0.0.1:36001/network_status.php | tr -d '\\r' | "
                     "grep -E '^(HTTP|X-Recheck)'",
                     &page);
    return page;
  };
  const std::string script = std::string(OV_SOURCE_DIR) + "/tools/ov-operator --dir " + world.Dir();
  EXPECT_EQ(status(), "HTTP/1.1 200 OK\n");
  EXPECT_EQ(ovtest::RunShell(script + " --maintenance 45", &out), 0) << out;
  EXPECT_EQ(status(), "HTTP/1.1 503 Service Unavailable\nX-Recheck: 45\n");
  EXPECT_EQ(ovtest::RunShell(script + " --maintenance 0", &out), 0) << out;
  EXPECT_EQ(status(), "HTTP/1.1 200 OK\n");
  EXPECT_EQ(ovtest::RunShell(script + " --maintenance soon", &out), 2) << out;

  command.Signal(SIGINT);
  EXPECT_EQ(command.Wait(), 0) << command.Errors();
  for (int port : {25, 3478, 4568, 36001, 36002}) EXPECT_FALSE(Listens(port)) << port;
}

}  // namespace
