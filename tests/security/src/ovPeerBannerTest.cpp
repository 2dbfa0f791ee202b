/*
 * Tests a component that counts requests per peer over a timed period and then bans the peers
 * above a limit, in a dry run or for real. One global environment starts XPCOM, the profile with
 * its authorities, the log and the security service, and the tests share all of it. Requests go in
 * through LogRequest, OnTimer ends the period, and the outcome is read from the log, from
 * certutil's trust listing and from a fake network that records closed tunnels. Because the log
 * keeps lines from earlier tests, peer names are not reused between tests.
 */
#include <nss.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "LogTestSupport.h"
#include "LoggingComponents.h"
#include "nsComponentManagerUtils.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIDirectoryService.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsIObserverService.h"
#include "nsNSSComponent.h"
#include "nsPromptAnswers.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovCoreErrors.h"
#include "ovITimer.h"
#include "ovLog.h"
#include "core/static/ovLogAPI.h"
#include "security/src/ovPeerBanner.h"

namespace ovtest {
namespace {

// Serves both as the domain that accepted user ids must end in and as the nickname of the
// authority stored in the profile.
const char kDomain[] = "users.ovelandi.org";

// One platform, profile and log for the whole binary: the exported
// logging functions keep the first logging service they find.
class BannerEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/ov-banner-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    sDir = templ;
    fs::create_directories(Profile());
    fs::create_directories(sDir / "log");
    // The database and both authorities are made by outside tools first, before the platform
    // starts and anything in this process opens the profile.
    CommandResult r = RunCommand("certutil -N -d " + Db() + " --empty-password");
    ASSERT_EQ(r.status, 0) << r.output;
    CertTool tool{sDir, Db()};
    tool.MakeAuthority(kDomain, "CN=Ovelandi Users,O=Ovelandi");
    // An authority stored under a nickname that looks like a user id.
    tool.MakeAuthority("ca@users.ovelandi.org", "CN=Lookalike Authority");

    nsPromptAnswers::Global().SetTerminal(-1, -1);
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    // The main thread needs an event queue of its own; the test that waits for a real period to
    // end fetches this queue and handles its events.
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    ASSERT_EQ(RegisterLoggingComponents(), NS_OK);
    ASSERT_EQ(RegisterCryptoRows(), NS_OK);
    ASSERT_EQ(OV_LogInit((sDir / "log").c_str(), 64u << 20, 20), PR_SUCCESS);
    // Decides which lines reach the log. The tests read per-request lines of severity B as well as
    // bans of severity F, so a setting that dropped either would break them.
    OV_LogSetOutputSeverity(OV_LOG_MARROW);
    // Log lines carry the thread's name, and a later test looks for "UI" to prove that a ban ran
    // on this thread.
    OV_LogNameThread("UI");
    nsCOMPtr<nsILocalFile> profile;
    ASSERT_EQ(NS_NewNativeLocalFile(nsCString(Profile().string()), PR_TRUE, getter_AddRefs(profile)), NS_OK);
    nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
    // Set before the security service is fetched below, so the profile's place is already known
    // when that service starts.
    ASSERT_EQ(directories->Set(NS_APP_USER_PROFILE_50_DIR, profile), NS_OK);
    nsresult rv;
    // The static reference keeps the service alive from the first test to the last.
    sPsm = do_GetService(NS_PSM_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
  }
  void TearDown() override {
    // Pending periods hold their banners: the timer lets them go.
    nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID);
    if (timer) timer->Stop();
    // References to services are dropped before NS_ShutdownXPCOM; released later, they would call
    // into components that are already gone.
    timer = nullptr;
    sPsm = nullptr;
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (observers) observers->NotifyObservers(nullptr, "xpcom-shutdown", nullptr);
    observers = nullptr;
    EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
    // Closed after the platform, so lines written during shutdown still have a log to go to.
    OV_LogClose();
    // Shutting the platform down must also have shut NSS down, and this is checked before the
    // database directory is removed.
    EXPECT_FALSE(NSS_IsInitialized());
    fs::remove_all(sDir);
  }

  static fs::path Profile() { return sDir / "profile"; }
  static std::string Db() { return "sql:" + Profile().string(); }
  static inline fs::path sDir;
  static inline nsCOMPtr<nsISupports> sPsm;
};

// Runs during static initialization, so the environment is registered before any test starts.
// gtest takes ownership of the object and deletes it.
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new BannerEnvironment());

// Collects the peer_banner lines that contain the given text from all files in the log directory.
// The files are read again on each call and include what earlier tests wrote, so a caller either
// compares counts from before and after or searches for text that no other test produces.
std::vector<LogLine> BannerLines(const std::string& aNeedle) {
  // The service writes behind its callers.
  OV_LogFlushPending();
  std::vector<LogLine> found;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(BannerEnvironment::sDir / "log")) names.push_back(entry.path());
  // Directory iteration has no defined order. Sorting by name gives the same order on each call,
  // which matters to callers that take the last line found.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (LogLine& line : LogLines(text.str()))
      if (line.module == "peer_banner" && line.text.find(aNeedle) != std::string::npos) found.push_back(line);
  }
  return found;
}

// The network as a ban sees it: certificates by peer id, and the peers
// whose tunnels were closed.
struct FakeNetwork final : ovPeerBanNetwork {
  // Both pointers are borrowed from the fixture, which fills the certificates in and reads the
  // closed peers back after the network itself has been handed to the banner.
  std::map<std::string, nsCOMPtr<ovICertificate>>* certificates;
  std::vector<std::string>* closed;
  nsresult GetPeerCertificate(const nsACString& aPeerId, ovICertificate** aCertificate) override {
    auto found = certificates->find(std::string(aPeerId.View()));
    // A peer that presented nothing is an ordinary failure here, and the out pointer is left
    // untouched.
    if (found == certificates->end()) return NS_ERROR_NOT_AVAILABLE;
    // The caller receives a reference of its own, while the map keeps the one it has.
    NS_ADDREF(*aCertificate = found->second);
    return NS_OK;
  }
  nsresult ClosePeerTunnels(const nsACString& aPeerId) override {
    closed->push_back(std::string(aPeerId.View()));
    return NS_OK;
  }
};

class PeerBannerTest : public testing::Test {
 protected:
  void SetUp() override {
    mBanner = new ovPeerBanner();
    auto network = std::make_unique<FakeNetwork>();
    network->certificates = &mCertificates;
    network->closed = &mClosed;
    // The banner owns the network from here on. The test can still steer and observe it through
    // the map and the vector, which stay in the fixture.
    mBanner->SetNetwork(std::move(network));
  }
  void TearDown() override { mBanner = nullptr; }

  void Requests(const std::string& aPeer, unsigned aCount) {
    // ASSERT_EQ leaves only this helper, so a refused request stops the counting but not the test
    // that called it.
    for (unsigned i = 0; i < aCount; ++i) ASSERT_EQ(mBanner->LogRequest(nsCString(aPeer)), NS_OK) << aPeer;
  }

  // A certificate the peer presents, made by a database of its own.
  void PeerPresents(const std::string& aPeer, const std::string& aSubject, bool aAuthority = false) {
    CertTool peer{BannerEnvironment::sDir, ""};
    // The counter is static, so directory names stay distinct across tests that share the one
    // temporary directory.
    fs::path db = BannerEnvironment::sDir / ("peer-" + std::to_string(++sPeers));
    fs::create_directories(db);
    peer.db = "sql:" + db.string();
    CommandResult r = RunCommand("certutil -N -d " + peer.db + " --empty-password");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string pem;
    // With aAuthority the presented certificate is itself an authority's. Otherwise it is an
    // ordinary one, issued by an authority that exists only in the peer's database.
    if (aAuthority) {
      peer.MakeAuthority("presented", aSubject);
    } else {
      peer.MakeAuthority("peer-ca", "CN=Peer Side CA " + std::to_string(sPeers));
      peer.MakeIssued("presented", aSubject, "peer-ca");
    }
    // The certificate travels as PEM text into a new object, so the banner gets it as something
    // presented from outside and the test profile's database doesn't contain it beforehand.
    pem = peer.ExportPem("presented");
    nsresult rv;
    nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(NewByteStream(std::vector<unsigned char>(pem.begin(), pem.end()), getter_AddRefs(stream)), NS_OK);
    ASSERT_EQ(certificate->InitFromPackage(stream), NS_OK);
    mCertificates[aPeer] = certificate;
  }

  // The trust certutil lists for a nickname, "" when it is not there.
  std::string StoredTrust(const std::string& aNickname) {
    CommandResult r = RunCommand("certutil -L -d " + BannerEnvironment::Db());
    for (const std::string& line : Lines(r.output)) {
      // rfind with position 0 matches only at the start of the line, so a nickname in the middle
      // of a line doesn't count.
      if (line.rfind(aNickname, 0) != 0) continue;
      std::string rest = line.substr(aNickname.size());
      size_t start = rest.find_first_not_of(' ');
      // A start of 0 means that the nickname runs on, as when "ca" is looked up and the line
      // begins with "ca@users"; npos means that nothing follows it. Only a nickname followed by
      // spaces and then a trust column is a match.
      if (start == std::string::npos || start == 0) continue;
      return rest.substr(start);
    }
    return "";
  }

  nsRefPtr<ovPeerBanner> mBanner;
  std::map<std::string, nsCOMPtr<ovICertificate>> mCertificates;
  std::vector<std::string> mClosed;
  static inline unsigned sPeers = 0;
};

TEST_F(PeerBannerTest, GettersWithoutAnOutPointerDoNotStartCounting) {
  // Earlier tests may have planned periods too, so the check is on the difference and not on the
  // total.
  size_t planned = BannerLines("Planning timer event").size();
  EXPECT_EQ(mBanner->GetInspectingInterval(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mBanner->GetBanLimit(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mBanner->GetDryRun(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(BannerLines("Planning timer event").size(), planned);

  PRUint32 value = 0;
  // The first getter with a valid pointer starts a period, which shows as one new log line. The
  // value is in milliseconds and the line in seconds: 600000 / 1000 = 600.
  ASSERT_EQ(mBanner->GetInspectingInterval(&value), NS_OK);
  EXPECT_EQ(value, 600000u);
  std::vector<LogLine> plans = BannerLines("Planning timer event");
  ASSERT_EQ(plans.size(), planned + 1);
  EXPECT_EQ(plans.back().text, "Planning timer event after 600 secs");
  ASSERT_EQ(mBanner->GetBanLimit(&value), NS_OK);
  EXPECT_EQ(value, 1000u);
  PRBool dryRun = PR_FALSE;
  ASSERT_EQ(mBanner->GetDryRun(&dryRun), NS_OK);
  // Dry run is the default, so tests that want a real ban have to switch it off.
  EXPECT_TRUE(dryRun);
  EXPECT_EQ(mBanner->SetInspectingInterval(0), NS_ERROR_INVALID_ARG);

  // Made through the component manager too.
  nsresult rv;
  nsCOMPtr<ovIPeerBanner> component = do_CreateInstance(OV_PEERBANNER_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  nsCOMPtr<ovITimerCallback> callback = do_QueryInterface(component);
  EXPECT_TRUE(callback);
}

TEST_F(PeerBannerTest, CountsOnlyUserIdsOfTheUsersDomain) {
  // With the 19 characters of "@users.ovelandi.org" this makes an id of 99, refused although its
  // characters and domain are fine.
  const std::string longName(80, 'n');
  struct Case {
    std::string id;
    nsresult expected;
  };
  // The order matters: Bob Smith is the last accepted id, so the last "request #1" line must be
  // his. A space inside the name is accepted, but a doubled or leading one is not.
  const std::vector<Case> cases = {
      {"alice@users.ovelandi.org", NS_OK},
      {"Bob Smith@users.ovelandi.org", NS_OK},
      {"users.ovelandi.org", NS_ERROR_INVALID_ARG},  // the authority's nickname
      {"alice", NS_ERROR_INVALID_ARG},
      {"alice@hubs.ovelandi.org", NS_ERROR_INVALID_ARG},
      {"alice@sub.users.ovelandi.org", NS_ERROR_INVALID_ARG},
      {"alice@users.ovelandi.org.evil.org", NS_ERROR_INVALID_ARG},
      {"@users.ovelandi.org", NS_ERROR_INVALID_ARG},
      {"al@ce@users.ovelandi.org", NS_ERROR_INVALID_ARG},
      {"al:ce@users.ovelandi.org", NS_ERROR_INVALID_ARG},
      {"bob  smith@users.ovelandi.org", NS_ERROR_INVALID_ARG},  // not as the system writes it
      {" bob@users.ovelandi.org", NS_ERROR_INVALID_ARG},
      {std::string("b\x01ob@users.ovelandi.org"), NS_ERROR_INVALID_ARG},
      {std::string("b\xFFob@users.ovelandi.org"), NS_ERROR_INVALID_ARG},
      {longName + "@users.ovelandi.org", NS_ERROR_INVALID_ARG},
      {"", NS_ERROR_INVALID_ARG},
  };
  for (const Case& c : cases) EXPECT_EQ(mBanner->LogRequest(nsCString(c.id)), c.expected) << c.id;
  std::vector<LogLine> counted = BannerLines("Logged request #1 for peer ");
  ASSERT_FALSE(counted.empty());
  EXPECT_EQ(counted.back().text, "Logged request #1 for peer Bob Smith@users.ovelandi.org");
  EXPECT_EQ(counted.back().severity, 'B');

  // A refused id is logged by its length and a short prefix only.
  const std::string marker = "END-OF-A-LONG-ID";
  // The length is 1 + 200 + 16 = 217, the number looked for in the log. The marker sits at the
  // very end, so finding it would mean the whole id had been written out.
  EXPECT_EQ(mBanner->LogRequest(nsCString("x" + std::string(200, 'y') + marker)), NS_ERROR_INVALID_ARG);
  std::vector<LogLine> refused = BannerLines("Not counting a request of 217 bytes");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].text.find(marker), std::string::npos) << refused[0].text;
  EXPECT_LT(refused[0].text.size(), 120u);
}

TEST_F(PeerBannerTest, DryRunLogsTheBanAboveTheLimitAndChangesNothing) {
  PeerPresents("dave@users.ovelandi.org", "CN=dave@users.ovelandi.org");
  // The limit itself is still allowed: 1000 requests equal the default limit and pass, and 1001 is
  // the first count that brings a ban.
  Requests("carol@users.ovelandi.org", 1000);
  Requests("dave@users.ovelandi.org", 1001);
  // Calling the timer callback directly ends the period at once, without waiting the 600 seconds.
  ASSERT_EQ(mBanner->OnTimer("BanPeers", nullptr), NS_OK);
  EXPECT_TRUE(BannerLines("Banning peer carol@").empty());
  std::vector<LogLine> bans = BannerLines("Banning peer dave@");
  ASSERT_EQ(bans.size(), 1u);
  EXPECT_EQ(bans[0].text,
            "(dryrun) Banning peer dave@users.ovelandi.org because HIS requests count 1001 exceeded limit 1000 for "
            "interval 600 secs");
  EXPECT_EQ(bans[0].severity, 'F');
  // A certificate was available for this peer, so it was the dry run that kept the tunnel open and
  // the database unchanged.
  EXPECT_TRUE(mClosed.empty());
  EXPECT_EQ(StoredTrust("dave@users.ovelandi.org"), "");
}

TEST_F(PeerBannerTest, RealBanStoresTheCertificateAsNotTrustedAndCutsTheTunnel) {
  PeerPresents("erin@users.ovelandi.org", "CN=erin@users.ovelandi.org");
  ASSERT_EQ(mBanner->SetDryRun(PR_FALSE), NS_OK);
  // With a limit of 2, the 3 requests of erin go over it and the 2 of frank do not.
  ASSERT_EQ(mBanner->SetBanLimit(2), NS_OK);
  Requests("erin@users.ovelandi.org", 3);
  Requests("frank@users.ovelandi.org", 2);
  ASSERT_EQ(mBanner->OnTimer("BanPeers", nullptr), NS_OK);
  EXPECT_EQ(BannerLines("Banning peer erin@users.ovelandi.org because HIS requests count 3 exceeded limit 2").size(),
            1u);
  // In certutil's listing p marks a certificate as explicitly distrusted; the three fields stand
  // for SSL, email and object signing.
  EXPECT_EQ(StoredTrust("erin@users.ovelandi.org"), "p,p,p");
  EXPECT_EQ(mClosed, std::vector<std::string>{"erin@users.ovelandi.org"});
  EXPECT_EQ(StoredTrust("frank@users.ovelandi.org"), "");
}

TEST_F(PeerBannerTest, NeverStoresOrReplacesAnAuthoritysCertificate) {
  // An authority's certificate presented as a peer's; a certificate of
  // somebody else; a peer whose id is the nickname of an authority.
  PeerPresents("gina@users.ovelandi.org", "CN=gina@users.ovelandi.org", true);
  PeerPresents("hank@users.ovelandi.org", "CN=ivan@users.ovelandi.org");
  // The subject matches the peer id here, unlike hank's, so what stands in the way is the
  // authority already stored under that nickname.
  PeerPresents("ca@users.ovelandi.org", "CN=ca@users.ovelandi.org");
  // Taken before the ban and compared afterwards, because an authority's trust must come through
  // unchanged, whatever its value is.
  std::string authorityTrust = StoredTrust("ca@users.ovelandi.org");
  std::string domainTrust = StoredTrust(kDomain);
  ASSERT_NE(authorityTrust, "");
  ASSERT_NE(domainTrust, "");
  ASSERT_EQ(mBanner->SetDryRun(PR_FALSE), NS_OK);
  // With a limit of 0 a single request is already too many, since 1 > 0.
  ASSERT_EQ(mBanner->SetBanLimit(0), NS_OK);
  for (const char* peer : {"gina@users.ovelandi.org", "hank@users.ovelandi.org", "ca@users.ovelandi.org",
                           "judy@users.ovelandi.org"})
    Requests(peer, 1);
  // Four peers fail for different reasons: an authority's certificate, a subject naming somebody
  // else, a nickname that is taken, and for judy no certificate at all.
  ASSERT_EQ(mBanner->OnTimer("BanPeers", nullptr), NS_OK);
  // Each was attempted; none got through.
  EXPECT_EQ(BannerLines("Banning peer gina@").size(), 1u);
  EXPECT_EQ(BannerLines("Banning peer judy@").size(), 1u);
  // A tunnel is cut only once the certificate has been stored, so four failed bans close none.
  EXPECT_TRUE(mClosed.empty());
  EXPECT_EQ(StoredTrust("gina@users.ovelandi.org"), "");
  EXPECT_EQ(StoredTrust("hank@users.ovelandi.org"), "");
  EXPECT_EQ(StoredTrust("ca@users.ovelandi.org"), authorityTrust);
  EXPECT_EQ(StoredTrust(kDomain), domainTrust);
}

TEST_F(PeerBannerTest, CountsStartAgainEachPeriod) {
  PeerPresents("kate@users.ovelandi.org", "CN=kate@users.ovelandi.org");
  ASSERT_EQ(mBanner->SetBanLimit(2), NS_OK);
  Requests("kate@users.ovelandi.org", 2);
  ASSERT_EQ(mBanner->OnTimer("BanPeers", nullptr), NS_OK);
  Requests("kate@users.ovelandi.org", 2);
  // Setting the interval starts a new period as well. Had the counts been kept, the 2 requests
  // before it and the 2 after it would make 4, above the limit of 2.
  ASSERT_EQ(mBanner->SetInspectingInterval(600000), NS_OK);
  Requests("kate@users.ovelandi.org", 2);
  ASSERT_EQ(mBanner->OnTimer("BanPeers", nullptr), NS_OK);
  EXPECT_TRUE(BannerLines("Banning peer kate@").empty());
  // Three requests within one period do go over the limit, so the silence before was not a banner
  // that had stopped working.
  Requests("kate@users.ovelandi.org", 3);
  ASSERT_EQ(mBanner->OnTimer("BanPeers", nullptr), NS_OK);
  EXPECT_EQ(BannerLines("Banning peer kate@").size(), 1u);
}

TEST_F(PeerBannerTest, TheRequestTableIsBounded) {
  auto peer = [](unsigned aIndex) { return "p" + std::to_string(aIndex) + "@users.ovelandi.org"; };
  for (unsigned i = 0; i < ovIPeerBanner::kMaxTrackedPeers; ++i)
    ASSERT_EQ(mBanner->LogRequest(nsCString(peer(i))), NS_OK) << i;
  EXPECT_EQ(mBanner->LogRequest(nsCString(peer(ovIPeerBanner::kMaxTrackedPeers))), OV_ERROR_QUEUE_FULL);
  EXPECT_EQ(mBanner->LogRequest(nsCString(peer(ovIPeerBanner::kMaxTrackedPeers + 1))), OV_ERROR_QUEUE_FULL);
  // Two peers were refused but only one line is written, so a flood of new ids doesn't flood the
  // log. The count covers the whole shared log, so another test that filled the table would break
  // this one.
  EXPECT_EQ(BannerLines("Request table full").size(), 1u);
  // Peers already counted still are; a new period has room again.
  EXPECT_EQ(mBanner->LogRequest(nsCString(peer(7))), NS_OK);
  // Ending the period empties the table, and the peer refused above is then accepted.
  ASSERT_EQ(mBanner->OnTimer("BanPeers", nullptr), NS_OK);
  EXPECT_EQ(mBanner->LogRequest(nsCString(peer(ovIPeerBanner::kMaxTrackedPeers))), NS_OK);
}

TEST_F(PeerBannerTest, RequestsFromManyThreadsAreAllCounted) {
  // Four threads with 500 requests each make 2000, just one above this limit, so a single lost
  // update would prevent the ban. The peers named after the threads reach only 500 each.
  ASSERT_EQ(mBanner->SetBanLimit(1999), NS_OK);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Failures are counted in an atomic and checked after the join, which keeps gtest's
        // assertions on the main thread.
        if (NS_FAILED(mBanner->LogRequest(nsCString("mona@users.ovelandi.org")))) ++failures;
        if (NS_FAILED(mBanner->LogRequest(nsCString("t" + std::to_string(t) + "@users.ovelandi.org")))) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(mBanner->OnTimer("BanPeers", nullptr), NS_OK);
  std::vector<LogLine> bans = BannerLines("Banning peer mona@");
  ASSERT_EQ(bans.size(), 1u);
  EXPECT_NE(bans[0].text.find("count 2000 exceeded limit 1999"), std::string::npos) << bans[0].text;
  EXPECT_TRUE(BannerLines("Banning peer t0@").empty());
}

TEST_F(PeerBannerTest, ThePeriodEndsOnTheThreadThatStartedIt) {
  ASSERT_EQ(mBanner->SetBanLimit(1), NS_OK);
  // A period of 200 milliseconds is short enough to wait for. Whole seconds are logged, and 200 /
  // 1000 gives 0, hence the "0 secs" in the expected texts.
  ASSERT_EQ(mBanner->SetInspectingInterval(200), NS_OK);
  Requests("liam@users.ovelandi.org", 2);
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  ASSERT_EQ(queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue)), NS_OK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<LogLine> bans;
  while (bans.empty() && std::chrono::steady_clock::now() < deadline) {
    // The end of the period arrives through this thread's event queue, so sleeping alone would
    // never show a ban. The deadline keeps a missing event from hanging the test.
    queue->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bans = BannerLines("(dryrun) Banning peer liam@");
  }
  ASSERT_EQ(bans.size(), 1u);
  EXPECT_EQ(bans[0].thread, "UI");
  EXPECT_NE(bans[0].text.find("count 2 exceeded limit 1 for interval 0 secs"), std::string::npos) << bans[0].text;
  EXPECT_FALSE(BannerLines("Planning timer event after 0 secs").empty());
}

}  // namespace
}  // namespace ovtest
