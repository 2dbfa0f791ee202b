// tools/ov-operator (./ov operator) as a user runs it, in a network
// namespace of the test's own: it says where each part of the stand-in is
// once all of them answer, each answers in its own protocol on its port,
// and an interrupt stops every one of them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

struct Child {
  pid_t pid;
  std::string exe;
};

// The state letter of aPid, or 0 when it is gone.
char StateOf(pid_t aPid, pid_t* aParent = nullptr) {
  std::ifstream stat("/proc/" + std::to_string(aPid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // pid (comm) state ppid ...: comm may hold spaces, so read after ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  if (aParent) *aParent = parent;
  return state;
}

// The children of aPid with the executables they run.
std::vector<Child> ChildrenOf(pid_t aPid) {
  std::vector<Child> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t parent = 0;
    const pid_t pid = pid_t(std::stol(name));
    if (!StateOf(pid, &parent) || parent != aPid) continue;
    std::error_code linkError;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
    found.push_back({pid, linkError ? std::string() : exe.string()});
  }
  return found;
}

// True once none of aChildren runs any more (gone or only a zombie).
bool AllEnded(const std::vector<Child>& aChildren) {
  for (const Child& child : aChildren) {
    const char state = StateOf(child.pid);
    if (state && state != 'Z') return false;
  }
  return true;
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
  const std::string presented = "openssl s_client -connect 127.0.0.1:36001 </dev/null 2>/dev/null | "
                                "openssl x509 -noout -subject -fingerprint -sha256 -nameopt RFC2253";
  std::string hubCertificate;
  EXPECT_EQ(ovtest::RunShell(presented, &hubCertificate), 0);
  EXPECT_EQ(hubCertificate.rfind("subject=CN=" OV_BUILTIN_HUB_IDENTITY ",O=Ovelandi\n", 0), 0u) << hubCertificate;

  // Neither host holds 443 or the peers' ports.
  for (int port = 35990; port <= 36000; ++port) EXPECT_FALSE(Listens(port)) << port;
  EXPECT_FALSE(Listens(443));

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

  // Five children: mail, objects, STUN and the two hosts.
  const std::vector<Child> children = ChildrenOf(command.Pid());
  EXPECT_EQ(children.size(), 5u);
  command.Signal(SIGINT);
  EXPECT_EQ(command.Wait(), 0) << command.Errors();
  EXPECT_TRUE(AllEnded(children));
  for (int port : {25, 3478, 4568, 36001, 36002}) EXPECT_FALSE(Listens(port)) << port;

  // Started again on the same directory: the same certificates, the mail
  // and the bucket are still there.
  ovtest::OperatorCommand again;
  ASSERT_TRUE(again.Start({"--dir", world.Dir(), "--extension", world.Extension()}));
  ASSERT_EQ(again.ReadUntil("operator ready"), expected) << again.Errors();
  std::string certificate;
  EXPECT_EQ(ovtest::RunShell(presented, &certificate), 0);
  EXPECT_EQ(certificate, hubCertificate);
  mails = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(world.Dir()) / "mail" / "new", ec)) mails += entry.is_regular_file();
  EXPECT_EQ(mails, 1u);
  EXPECT_EQ(ovtest::RunShell("curl -sf http://127.0.0.1:4568/", &out), 0) << out;
  EXPECT_NE(out.find("<Name>ovelandi</Name>"), std::string::npos) << out;
  again.Signal(SIGINT);
  EXPECT_EQ(again.Wait(), 0) << again.Errors();
}

// With --smtp the registrar mails through that server and no mail server
// of the stand-in's own starts.
TEST(OperatorCommand, SmtpNamesTheRegistrarsMailServer) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::OperatorWorld world;
  ASSERT_EQ(world.Error(), "");
  ovtest::OperatorCommand command;
  ASSERT_TRUE(command.Start({"--dir", world.Dir(), "--extension", world.Extension(), "--smtp", "127.0.0.1:2525"}));
  const std::vector<std::string> lines = command.ReadUntil("operator ready");
  const std::vector<std::string> expected = {
      "hub " OV_BUILTIN_HUB_IDENTITY " at 127.0.0.1:36001",
      "registrar " OV_REGISTRAR_IDENTITY " at 127.0.0.1:36002",
      "mail to 127.0.0.1:2525",
      "objects in " + world.Dir() + "/s3",
      "operator ready",
  };
  ASSERT_EQ(lines, expected) << command.Errors();
  EXPECT_FALSE(Listens(25));
  EXPECT_EQ(ChildrenOf(command.Pid()).size(), 4u);
  // The running registrar says where it mails.
  std::string logged;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(world.Dir()) / "registrar" / "ovelandi" / "log", ec)) {
    std::ifstream log(entry.path());
    logged.append(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(logged.find("Registrar mails through 127.0.0.1:2525,"), std::string::npos) << logged;
  command.Signal(SIGINT);
  EXPECT_EQ(command.Wait(), 0) << command.Errors();
}

// The installed bin/ov-operator runs the installed host with the installed
// modules and scripts, says the same and stops the same.
TEST(OperatorCommand, TheInstalledCommandRunsTheInstalledHosts) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::OperatorWorld world;
  ASSERT_EQ(world.Error(), "");
  const std::string prefix = (fs::path(world.Dir()).parent_path() / "usr").string();
  std::string out;
  ASSERT_EQ(ovtest::RunShell("cmake --install " + std::string(OV_BINARY_DIR) + " --prefix " + prefix, &out), 0) << out;
  ovtest::OperatorCommand command;
  ASSERT_TRUE(command.Start({"--dir", world.Dir(), "--extension", world.Extension()}, prefix + "/bin/ov-operator"));
  const std::vector<std::string> lines = command.ReadUntil("operator ready");
  const std::vector<std::string> expected = {
      "hub " OV_BUILTIN_HUB_IDENTITY " at 127.0.0.1:36001",
      "registrar " OV_REGISTRAR_IDENTITY " at 127.0.0.1:36002",
      "mail to " + world.Dir() + "/mail",
      "objects in " + world.Dir() + "/s3",
      "operator ready",
  };
  ASSERT_EQ(lines, expected) << command.Errors();
  const std::vector<Child> children = ChildrenOf(command.Pid());
  const std::string installedHost = fs::canonical(prefix + "/bin/ovhost").string();
  std::string seen;
  for (const Child& child : children) seen += child.exe + "\n";
  EXPECT_EQ(std::count_if(children.begin(), children.end(), [&](const Child& c) { return c.exe == installedHost; }), 2)
      << seen;
  command.Signal(SIGINT);
  EXPECT_EQ(command.Wait(), 0) << command.Errors();
  EXPECT_TRUE(AllEnded(children)) << seen;
  for (int port : {25, 3478, 4568, 36001, 36002}) EXPECT_FALSE(Listens(port)) << port;
}

}  // namespace
