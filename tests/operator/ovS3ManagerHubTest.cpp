// The external-storage manager in a real stand-in hub on 127.0.0.1:36001,
// as peers reach it: python3 clients with user certificates from the kept
// users' authority (and one without) speak the XML stream over TLS, and
// curl takes the tokens to s3rver on 127.0.0.1:4568. The hub is started
// again to show its grants outlive it. In a network namespace of the
// test's own.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ObjectStore.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "ovDeploymentSettings.h"

namespace {

const std::string kObject = "00112233445566778899aabbccddeeff00112233";
const std::string kNotAuthorized = "2255093762";  // 0x866A0002, as acknowledgements carry it

// What one request got: its acknowledgement's status and the response's
// elements in order.
struct Exchange {
  // The text after "ack=" on the client's line; "0" is success and a refusal carries its error
  // code in decimal.
  std::string mAck;
  // Pairs in a vector keep the order of the elements, and keep a name that comes twice.
  std::vector<std::pair<std::string, std::string>> mElements;
  // Returns the first element of that name. The placeholder tells an element that is absent from
  // one that is there but empty.
  std::string Element(const std::string& aName) const {
    for (const auto& [name, text] : mElements)
      if (name == aName) return text;
    return "<missing>";
  }
  // Counts up from HeaderName0 and stops at the first number that is absent, so the manager has to
  // number its headers without gaps: with only HeaderName0 and HeaderName2 present, one header
  // would be returned.
  std::vector<std::pair<std::string, std::string>> Headers() const {
    std::vector<std::pair<std::string, std::string>> headers;
    for (int i = 0; Element("HeaderName" + std::to_string(i)) != "<missing>"; ++i)
      headers.emplace_back(Element("HeaderName" + std::to_string(i)), Element("HeaderValue" + std::to_string(i)));
    return headers;
  }
};

class S3ManagerHub : public ::testing::Test {
 protected:
  void SetUp() override {
    OV_SKIP_WITHOUT_PRIVATE_NETWORK();
    ASSERT_EQ(mWorld.Error(), "");
    const std::string keys = mWorld.Dir() + "/keys";
    for (const std::string user : {"alice", "bob"}) {
      const std::string base = mWorld.Dir() + "/" + user;
      std::string out;
      // The first openssl command makes a key and a signing request, the second has the users'
      // authority sign it. The serial is built from the length of the name, 0x55 for alice and
      // 0x35 for bob. Another user with a name of three or five letters would get a serial already
      // taken.
      ASSERT_EQ(ovtest::RunShell("openssl req -newkey rsa:2048 -nodes -sha256 -subj /O=Ovelandi/CN=" + user + "@" +
                                     OV_USERS_DOMAIN + " -keyout " + base + ".key -out " + base + ".csr && " +
                                     "openssl x509 -req -in " + base + ".csr -CA " + keys +
                                     "/OvelandiUsersCA.pem -CAkey " + keys + "/OvelandiUsersCA.key -set_serial 0x" +
                                     std::to_string(user.size()) + "5 -days 2 -sha256 -extfile " + keys +
                                     "/server.ext -out " + base + ".pem",
                                 &out),
                0)
          << out;
    }
    mWorld.WritePrefs(mWorld.Dir() + "/hub", {"user_pref(\"ovelandi.instance\", \"hub\");"});
    StartHub();
  }

  // Serves the first start and the restart alike. Both use the same hub directory, which is how
  // the second hub finds the grants of the first.
  void StartHub() {
    mHub = std::make_unique<ovtest::OperatorHost>();
    ASSERT_TRUE(mHub->Start(mWorld.Dir() + "/hub", mWorld.Extension()));
    // Clients may connect only after this line is in the log; before it the port may still refuse
    // them.
    ASSERT_TRUE(mHub->WaitForLog("Listening to new TCP connections on port 36001"))
        << mHub->Output() << mHub->Log();
  }

  // aUser's requests on one session ("" without certificate).
  std::vector<Exchange> Ask(const std::string& aUser, const std::vector<std::string>& aRequests) {
    const std::string base = mWorld.Dir() + "/" + aUser;
    std::string command = "/usr/bin/python3 " OV_S3_CLIENT " 127.0.0.1 36001 " +
                          (aUser.empty() ? std::string("- -") : base + ".pem " + base + ".key");
    // Each request is one shell argument in single quotes, so it may hold spaces but no single
    // quote.
    for (const std::string& request : aRequests) command += " '" + request + "'";
    std::string out;
    EXPECT_EQ(ovtest::RunShell(command, &out), 0) << out << mHub->Log();
    std::vector<Exchange> exchanges;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      // An "ack=" line opens a new exchange and the lines after it belong to that one. Lines ahead
      // of the first acknowledgement are dropped.
      if (line.rfind("ack=", 0) == 0) {
        exchanges.push_back({line.substr(4), {}});
      } else if (line != "end" && !exchanges.empty()) {
        // Splits at the first equals sign only, so a value that holds one itself, such as a padded
        // Base64 signature, stays whole. A line without any becomes a name with empty text.
        const size_t equals = line.find('=');
        exchanges.back().mElements.emplace_back(line.substr(0, equals),
                                                equals == std::string::npos ? "" : line.substr(equals + 1));
      }
    }
    EXPECT_EQ(exchanges.size(), aRequests.size()) << out;
    // Lets a test index the result by request number even when the client stopped early; the
    // exchanges that were never reported have an empty mAck.
    exchanges.resize(aRequests.size());
    return exchanges;
  }

  // Declared ahead of mHub and so destroyed after it: the hub is gone before the world whose
  // directory it runs in.
  ovtest::OperatorWorld mWorld;
  std::unique_ptr<ovtest::OperatorHost> mHub;
};

TEST_F(S3ManagerHub, PeersUploadAndDownloadWithItsTokensAndItKeepsItsGrants) {
  ovtest::ObjectStore store(mWorld.Dir() + "/s3");
  ASSERT_TRUE(store.WaitUntilListening()) << store.Output();
  const std::string upload = "UploadRequest SourceURI=" + kObject +
                             " Size=5 ResourceType=File MimeType=text/plain Recipient0=carol@example.org";
  const std::string download = "DownloadRequest SourceURI=" + kObject;
  const std::string data = mWorld.Dir() + "/data";
  // The temporary stream is closed at the end of this statement, so the five bytes that Size=5
  // announces are in the file before curl reads it.
  std::ofstream(data) << "hello";

  std::vector<Exchange> alice = Ask("alice", {upload});
  ASSERT_EQ(alice[0].mAck, "0");
  ASSERT_EQ(alice[0].Element("Granted"), "1");
  EXPECT_EQ(alice[0].Element("Uploaded"), "0");
  EXPECT_EQ(ovtest::CurlWithToken("PUT", alice[0].Element("ServiceURL"), alice[0].Element("Location"),
                                  alice[0].Headers(), "--data-binary @" + data)
                .substr(0, 3),
            "200");

  std::vector<Exchange> bob = Ask("bob", {upload, download});
  EXPECT_EQ(bob[0].Element("Granted"), "0") << "a second requester was granted the upload";
  EXPECT_EQ(bob[1].Element("Granted"), "0") << "a download was granted before the upload was reported";
  std::vector<Exchange> stranger = Ask("", {download, upload});
  EXPECT_EQ(stranger[0].mAck, kNotAuthorized);
  EXPECT_EQ(stranger[1].mAck, kNotAuthorized);
  EXPECT_TRUE(stranger[0].mElements.empty());

  alice = Ask("alice", {"UploadNotification SourceURI=" + kObject, upload});
  EXPECT_EQ(alice[0].mAck, "0");
  EXPECT_EQ(alice[1].Element("Uploaded"), "1");

  // A restart keeps who owns the object and that it was uploaded.
  mHub->Stop();
  // A fatal assertion inside StartHub only leaves that function; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(StartHub());
  bob = Ask("bob", {upload, download});
  EXPECT_EQ(bob[0].Element("Granted"), "0");
  ASSERT_EQ(bob[1].Element("Granted"), "1");
  EXPECT_EQ(ovtest::CurlWithToken("GET", bob[1].Element("ServiceURL"), bob[1].Element("Location"), bob[1].Headers(), ""),
            "200 hello");
}

}  // namespace
