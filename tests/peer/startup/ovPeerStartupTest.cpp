/*
 * Drives the peer's start-up object through the platform's observer topics and checks the calls it
 * makes, in order. Doubles registered under the services' contract IDs append texts to gCalls and
 * answer from gResults, so a test makes a step fail by naming that step's text. The suite builds
 * one runtime with a real database and registers the doubles once; before a test the records are
 * cleared, and a new start-up object gets "xpcom-startup". The start-up topics go out in a queued
 * event, so the start helper also runs the UI queue. The doubles and the database outlive a test,
 * so a started object is torn down before its test ends.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "NetworkDoubles.h"
#include "NetworkStartCalls.h"
#include "PeerAdapterDoubleBase.h"
#include "RuntimeTestSupport.h"
#include "core/static/ovStartup.h"
#include "network/core/src/ovProtocolServer.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsISupportsPrimitives.h"
#include "ovIBackgroundThreadPool.h"
#include "ovICertificationUtil.h"
#include "ovIHostInfoService.h"
#include "ovIHashedQueue.h"
#include "ovIHashedQueueItem.h"
#include "ovIHubInfoClientService.h"
#include "ovIResourceDownloadManager.h"
#include "ovIResourceUploadManager.h"
#include "nsIPromptService.h"
#include "ovIOnlineService.h"
#include "ovILocation.h"
#include "ovINetworkContext.h"
#include "ovIProtocolHandler.h"
#include "ovIProtocolServer.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovIDatabaseService.h"
#include "ovIResource.h"
#include "ovIRegistrationClientService.h"
#include "nsISimpleEnumerator.h"
#include "resource/src/ovResourceQuery.h"
#include "ovISocketTransportRegistry.h"
#include "ovITimer.h"
#include "ovIUserCredentials.h"
#include "ovModuleTestSupport.h"
#include "ovSecurityErrors.h"
#include "peer/startup/ovPeerStartupConstructor.h"

namespace {

// Every call the doubles and the topic recorder see, in order.
std::vector<std::string> gCalls;
// Results the doubles answer, by call name; missing names succeed.
std::map<std::string, nsresult> gResults;
// True only while ProfileAfterChange is inside NotifyObservers. TopicRecorder reads it to add "
// (inside)", which is how the tests tell a topic sent during the notification from one sent by the
// queued event.
bool gInsidePlatformTopic = false;

// The text is both the log entry and the key of the result, arguments included. A failure set for
// "pool.CreateThread(ovelandi.background,0,watch)" therefore leaves the same call with priority 1
// succeeding. The entry is added before the lookup, so a failing call is in the log too.
nsresult Record(const std::string& aCall) {
  gCalls.push_back(aCall);
  auto found = gResults.find(aCall);
  return found == gResults.end() ? NS_OK : found->second;
}

}  // namespace

// Gives code outside the unnamed namespace a way into the same log and results, so that network
// calls are ordered together with the calls of the doubles below.
nsresult ovtest::RecordNetworkCall(const std::string& aCall) { return Record(aCall); }

namespace {

// Only creating a thread and shutting down are recorded. The other methods fail and leave no entry
// in the log.
class FakePool final : public ovIBackgroundThreadPool {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetProxyForObject(nsISupports*, REFNSIID, const char*, void**) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD PostCallback(ovIBackgroundThreadCallback*, nsISupports*, PRUint32, const char*) override {
    return NS_ERROR_FAILURE;
  }
  NS_IMETHOD StopThread(const char*) override { return NS_ERROR_FAILURE; }
  // The queue is null even when the answer is NS_OK, so a start that succeeds with this double
  // cannot depend on the returned queue. The priority goes into the text as a number, which lets a
  // test fail one priority and not the other.
  NS_IMETHOD CreateThread(const char* aName, PRUint32 aPriority, PRBool aWatch, nsIEventQueue** aResult) override {
    if (aResult) *aResult = nullptr;
    return Record(std::string("pool.CreateThread(") + aName + "," + std::to_string(aPriority) + "," +
                  (aWatch ? "watch" : "nowatch") + ")");
  }
  NS_IMETHOD GetEventQueue(const char*, nsIEventQueue**) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD SetStayAwake(const char*, PRUint32) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD Shutdown() override { return Record("pool.Shutdown"); }

 private:
  // Private, so that the object can only end through Release; a stack instance or a delete from
  // outside would not compile.
  ~FakePool() = default;
};
NS_IMPL_ISUPPORTS(FakePool, ovIBackgroundThreadPool)

class FakeTimer final : public ovITimer {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD PostEventDelayed(PRUint32, nsIEventQueue*, PLEvent*, ovITimerHandle**) override {
    return NS_ERROR_FAILURE;
  }
  NS_IMETHOD ScheduleOnTimer(PRUint32, nsIEventQueue*, ovITimerCallback*, ovITimerHandle**) override {
    return NS_ERROR_FAILURE;
  }
  NS_IMETHOD ScheduleOnTimerWithName(PRUint32, nsIEventQueue*, ovITimerCallback*, const char*, nsISupports*,
                                     ovITimerHandle**) override {
    return NS_ERROR_FAILURE;
  }
  // The one recorded method of the timer. kStopCalls expects it between "context.Close" and
  // "pool.Shutdown".
  NS_IMETHOD Stop() override { return Record("timer.Stop"); }

 private:
  ~FakeTimer() = default;
};
NS_IMPL_ISUPPORTS(FakeTimer, ovITimer)

// The certificates already in the database, by nickname.
std::vector<std::string> gInstalled;

// Keeps just enough state, in gInstalled, for HasCertificate to answer from earlier imports. A
// second start within one test thus finds the authorities present, while the first start of a test
// finds none, as SetUp empties the list.
class FakeCertificationUtil final : public ovICertificationUtil {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD InitPassword(const char*) override { return NS_ERROR_FAILURE; }
  // The password is joined to a std::string, so a null pointer is not allowed here.
  NS_IMETHOD Login(const char* aPassword) override { return Record(std::string("cert.Login(") + aPassword + ")"); }
  NS_IMETHOD PromptForPassword() override { return Record("cert.PromptForPassword"); }
  NS_IMETHOD ResetToken(const char*) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD ImportCertificate(const nsACString& aNickname, const char* aTrust, ovICertificate*,
                               PRBool aReplace) override {
    std::string nickname(nsCString(aNickname).get());
    // The nickname counts as installed before the result is looked up, even when the import is set
    // to fail. A test that repeats starts after a failed import has to clear gInstalled itself, as
    // the failing-step cases do.
    gInstalled.push_back(nickname);
    return Record("cert.ImportCertificate(" + nickname + "," + aTrust + "," + (aReplace ? "replace" : "keep") + ")");
  }
  NS_IMETHOD DeleteCertificate(const nsACString&) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD HasCertificate(const nsACString& aNickname, PRBool* aFound) override {
    std::string nickname(nsCString(aNickname).get());
    *aFound = std::find(gInstalled.begin(), gInstalled.end(), nickname) != gInstalled.end();
    // The question is not recorded, so kStartCalls shows the imports but not the checks before
    // them.
    return NS_OK;
  }
  NS_IMETHOD IsIssuedByDomain(ovICertificate*, ovIUserCredentials*, PRBool*) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD ImportCertificateFromFile(nsIFile* aFile, ovICertificate** aCertificate) override {
    *aCertificate = nullptr;
    // The certificate handed back stays null even on success; ImportCertificate above ignores its
    // certificate argument, so the pair works without one.
    nsCString path;
    aFile->GetNativePath(path);
    std::string text(path.get());
    // Keeps the last two parts of the path, so the runtime's own directory stays out of the log.
    // For "/r/extension/certificates/OvelandiRootCA.crt" the inner search finds the slash before
    // the file name, the outer one starts just left of it and finds the slash before
    // "certificates", and the tail is "certificates/OvelandiRootCA.crt". If the outer search finds
    // nothing, npos + 1 wraps to 0 and the whole text is kept.
    std::string tail = text.substr(text.rfind('/', text.rfind('/') - 1) + 1);
    return Record("cert.ImportCertificateFromFile(" + tail + ")");
  }
  NS_IMETHOD ImportPKCS12(const PRUnichar*, nsIInputStream*) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD ExportPKCS12(const PRUnichar*, nsIOutputStream*, const nsACString&) override { return NS_ERROR_FAILURE; }

 private:
  ~FakeCertificationUtil() = default;
};
NS_IMPL_ISUPPORTS(FakeCertificationUtil, ovICertificationUtil)

class FakeLocation final : public ovILocation {
 public:
  NS_DECL_ISUPPORTS
  explicit FakeLocation(std::string aDirectory) : mDirectory(std::move(aDirectory)) {}
  NS_IMETHOD GetExtensionID(nsAString&) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetExtensionDirectory(nsIFile** aResult) override {
    nsCOMPtr<nsIFile> file = ovtest::FileFor(mDirectory);
    *aResult = file.get();
    // The caller gets its own reference. Without it the local nsCOMPtr would drop the file on
    // return and could leave the caller a dangling pointer.
    NS_IF_ADDREF(*aResult);
    // Every lookup is recorded, and kStartCalls has one before each certificate file, so keeping
    // the directory between imports would change the expected sequence.
    return Record("location.GetExtensionDirectory");
  }

 private:
  ~FakeLocation() = default;
  // The certificate files need not exist below this directory, because FakeCertificationUtil only
  // reads the path of the file it is given.
  std::string mDirectory;
};
NS_IMPL_ISUPPORTS(FakeLocation, ovILocation)

class FakeCredentials final : public ovIUserCredentials {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(const nsACString& aNickname, const nsACString& aDomain) override {
    // Nickname and domain are part of the text, so the first entry of kStartCalls checks both
    // values and not just that the call was made.
    return Record("credentials.Init(" + nsCString(aNickname).Storage() + "," + nsCString(aDomain).Storage() + ")");
  }
  NS_IMETHOD GetUserName(nsACString&) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD SetUserName(const nsACString&) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetPassword(char**) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD SetPassword(const char*) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetNickname(nsACString&) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetDomain(nsACString&) override { return NS_ERROR_FAILURE; }
  // No certificate yet, as before the first sign-up.
  NS_IMETHOD GetAltName(nsACString&) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD GetUserId(nsACString&) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD HashPassword() override { return NS_ERROR_FAILURE; }

 private:
  ~FakeCredentials() = default;
};
NS_IMPL_ISUPPORTS(FakeCredentials, ovIUserCredentials)

// The Peer adapter: its cache loads are recorded; it knows no own Peer (no
// account yet), as the real one before sign-up.
class FakePeerAdapter final : public restest::PeerAdapterDoubleBase {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD LoadCache() override { return Record("adapter.LoadCache"); }
  NS_IMETHOD GetMyPeer(ovIResource**) override { return NS_ERROR_NOT_AVAILABLE; }

 private:
  ~FakePeerAdapter() override = default;
};
// Both interfaces are listed, so QueryInterface finds the double as a peer adapter and as a plain
// resource adapter.
NS_IMPL_ISUPPORTS(FakePeerAdapter, ovIPeerAdapter, ovIResourceAdapter)

class TopicRecorder final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char* aTopic, const PRUnichar*) override {
    // Topics share the log with the service calls, so one list shows how they interleave. The
    // prefix "topic " is what Topics() and ServiceCalls() sort by, and a service text must not
    // begin with it.
    gCalls.push_back(std::string("topic ") + aTopic + (gInsidePlatformTopic ? " (inside)" : ""));
    return NS_OK;
  }

 private:
  ~TopicRecorder() = default;
};
NS_IMPL_ISUPPORTS(TopicRecorder, nsIObserver)

const char* const kProductTopics[] = {
    "ovelandi-loaded",       "ovelandi-startup-failure", "ovelandi-pre-startup", "ovelandi-startup",
    "ovelandi-post-startup", "ovelandi-pre-shutdown",    "ovelandi-shutdown",    "ovelandi-post-shutdown",
    "ovelandi-unloaded"};

// The full call list of a start with default preferences and no certificate installed yet. Five
// authorities give three entries each: the directory lookup, the read of the file and the import
// with the "replace" flag. The comparison is exact, so an added, dropped or moved call in the
// start-up shows up here.
const std::vector<std::string> kStartCalls = [] {
  std::vector<std::string> calls = {
      "credentials.Init(Ovelandi User Certificate," OV_USERS_DOMAIN ")",
      "adapter.LoadCache",
      "location.GetExtensionDirectory",
      "cert.ImportCertificateFromFile(certificates/OvelandiRootCA.crt)",
      "cert.ImportCertificate(root.ovelandi.org,CT,CT,CT,replace)",
      "location.GetExtensionDirectory",
      "cert.ImportCertificateFromFile(certificates/OvelandiUsersCA.crt)",
      "cert.ImportCertificate(" OV_USERS_DOMAIN ",CT,CT,CT,replace)",
      "location.GetExtensionDirectory",
      "cert.ImportCertificateFromFile(certificates/OvelandiGroupsCA.crt)",
      "cert.ImportCertificate(groups.ovelandi.org,CT,CT,CT,replace)",
      "location.GetExtensionDirectory",
      "cert.ImportCertificateFromFile(certificates/OvelandiRegistratorsCA.crt)",
      "cert.ImportCertificate(registrators.ovelandi.org,CT,CT,CT,replace)",
      "location.GetExtensionDirectory",
      "cert.ImportCertificateFromFile(certificates/OvelandiHubsCA.crt)",
      "cert.ImportCertificate(" OV_HUBS_DOMAIN ",CT,CT,CT,replace)",
      "pool.CreateThread(ovelandi.background,0,watch)",
      "cert.Login()",
  };
  // The network calls follow the login to the key slot, so a refused password ends the start
  // before the network is touched. The host info service comes after the context has gone online,
  // and the peer services after that.
  calls.insert(calls.end(), ovtest::kDefaultNetworkStartCalls.begin(), ovtest::kDefaultNetworkStartCalls.end());
  calls.push_back("context.SetWorkOnline(true)");
  calls.insert(calls.end(), ovtest::kDefaultHostInfoStartCalls.begin(), ovtest::kDefaultHostInfoStartCalls.end());
  calls.insert(calls.end(), ovtest::kDefaultPeerServiceStartCalls.begin(),
               ovtest::kDefaultPeerServiceStartCalls.end());
  return calls;
}();

// The online service first, then the namespace services, the last started
// first, before the lower levels close.
const std::vector<std::string> kStopCalls = [] {
  // The packet storage leaves the context's registry at the post-shutdown
  // topic, before the peer level stops.
  std::vector<std::string> calls = {"context.UnregisterInterface", "online.Shutdown",
                                    "service.Stop(" + ovtest::kS3ManagerClient + ")",
                                    "service.Shutdown(" + ovtest::kS3ManagerClient + ")"};
  // The argument is how many services of the list had started. The full size gives the stops of a
  // complete run; the failing-step cases pass a smaller number.
  for (const std::string& call : ovtest::PeerServiceStopCalls(ovtest::kPeerServices.size())) calls.push_back(call);
  // The network context closes while the timer and the pool still run; those two stop last, in the
  // same order that a failed network step expects.
  for (const char* call : {"hostinfo.Shutdown", "context.Close", "timer.Stop", "pool.Shutdown"}) calls.push_back(call);
  return calls;
}();

// The runtime, database, doubles and topic recorder belong to the suite; the log, the results, the
// preferences and the start-up object are fresh for each test.
class StartupChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Comes first, because the code below asks the runtime for its services, and it is deleted
    // last in TearDownTestSuite for the same reason.
    sRuntime = new ovtest::ModuleRuntime();
    // The main thread's queue, as the host makes it before the profile.
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    // RunUIEvents later resolves this queue to run the start-up event. DestroyThreadEventQueue in
    // TearDownTestSuite is its counterpart.
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    // A real resource store in the profile, for the packet storage and the
    // default groups; its database opens at the profile's topic, on a
    // thread of the real pool, before the pool's double takes over.
    const std::string schemas = sRuntime->Root() + "/app/ovelandi/schemas";
    // The schema files are copied before "profile-do-change" is sent, since that topic opens the
    // database. An existing directory is no error here, and existing files are overwritten.
    std::filesystem::create_directories(schemas);
    for (const auto& entry : std::filesystem::directory_iterator(OV_APP_SCHEMA_DIR))
      std::filesystem::copy_file(entry.path(), schemas + "/" + entry.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
    // Fetched before the notification so that the service exists when the topic goes out. The
    // static pointer then holds it through the whole suite.
    sDatabase = do_GetService(OV_DATABASESERVICE_CONTRACTID);
    ASSERT_TRUE(sDatabase);
    {
      nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
      ASSERT_EQ(observers->NotifyObservers(nullptr, "profile-do-change", nullptr), NS_OK);
    }
    // FakePool creates no thread, so it must not replace the real pool any earlier than this.
    ovtest::RegisterServiceDouble(OV_BACKGROUNDTHREADPOOL_CONTRACTID, new FakePool);
    ovtest::RegisterServiceDouble(OV_TIMER_CONTRACTID, new FakeTimer);
    ovtest::RegisterServiceDouble(OV_CERTIFICATIONUTIL_CONTRACTID, new FakeCertificationUtil);
    ovtest::RegisterServiceDouble(OV_LOCATION_CONTRACTID, new FakeLocation(sRuntime->Root() + "/extension"));
    ovtest::RegisterServiceDouble(OV_USERCREDENTIALS_CONTRACTID, new FakeCredentials);
    ovtest::RegisterServiceDouble(OV_TRANSPORTREGISTRY_CONTRACTID, new ovtest::TransportRegistryDouble);
    ovtest::RegisterServiceDouble(OV_HOSTINFOSERVICE_CONTRACTID, new ovtest::HostInfoDouble);
    // The cast picks one interface base to convert to nsISupports; for a class with several such
    // bases the plain conversion is ambiguous and does not compile.
    ovtest::RegisterServiceDouble(OV_NETWORKCONTEXT_CONTRACTID, static_cast<ovINetworkContext*>(new ovtest::NetworkContextDouble));
    ovtest::RegisterServiceDouble(OV_HUBINFOCLIENTSERVICE_CONTRACTID, new ovtest::HubInfoDouble);
    ovtest::RegisterServiceDouble(OV_ONLINESERVICE_CONTRACTID, new ovtest::OnlineServiceDouble);
    ovtest::RegisterServiceDouble(OV_PEERADAPTER_CONTRACTID, static_cast<ovIPeerAdapter*>(new FakePeerAdapter));
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    sRecorder = new TopicRecorder;
    // The static pointer is raw, so its reference is counted by hand and given back by NS_RELEASE
    // in TearDownTestSuite.
    NS_ADDREF(sRecorder);
    // PR_FALSE asks the observer service for a strong reference. TopicRecorder offers no
    // weak-reference interface, so it could not be registered weakly.
    for (const char* topic : kProductTopics) observers->AddObserver(sRecorder, topic, PR_FALSE);
  }
  static void TearDownTestSuite() {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    // The observer service holds its own references to the recorder, so these are removed before
    // the static one is released.
    for (const char* topic : kProductTopics) observers->RemoveObserver(sRecorder, topic);
    NS_RELEASE(sRecorder);
    // Released while the runtime still exists. Left to static destruction, the service would be
    // released only after the runtime had been deleted.
    sDatabase = nullptr;
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (queues) queues->DestroyThreadEventQueue();
    delete sRuntime;
  }

  void SetUp() override {
    // These three are globals, so entries and failures of one test would otherwise reach the next.
    // With gInstalled empty, the first start of each test imports all the authorities again.
    gCalls.clear();
    gResults.clear();
    gInstalled.clear();
    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(prefs);
    // Names used with this branch are relative to "ovelandi.", so "instance" below is the
    // preference "ovelandi.instance".
    ASSERT_EQ(prefs->GetBranch("ovelandi.", getter_AddRefs(mPrefs)), NS_OK);
    // Removes what an earlier test set, so that defaults apply. The result is ignored, as a name
    // without a user value needs no clearing. A test that sets another preference has to add its
    // name to this list.
    for (const char* name :
         {"instance", "binding_address", "https_tunnelling_port", "reuse_address", "buffer_level", "superhub",
          "register_server_url"})
      mPrefs->ClearUserPref(name);
    nsCOMPtr<nsISupports> object;
    // Calls the constructor function directly instead of asking for a service, so each test gets a
    // new object and not one that still remembers an earlier state. The null first argument means
    // no aggregation.
    ASSERT_EQ(ovPeerStartupConstructor(nullptr, NS_GET_IID(nsISupports), getter_AddRefs(object)), NS_OK);
    mStartup = do_QueryInterface(object);
    mObserver = do_QueryInterface(object);
    // Both pointers lead to the same object: one is used to read the state, the other to send
    // topics straight to it.
    ASSERT_TRUE(mStartup && mObserver);
    // What the "xpcom-startup" category entry does in the host.
    ASSERT_EQ(mObserver->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  }
  void TearDown() override {
    // The observer service outlives the test, so the object is told that the host ends before the
    // next test makes another one. The check covers a SetUp that stopped before the object
    // existed.
    if (mObserver) mObserver->Observe(nullptr, "xpcom-shutdown", nullptr);
  }

  // The platform's notification, then the main thread's queue run once.
  nsresult ProfileAfterChange(std::string* aStdout = nullptr) {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    // The capture covers both the notification and the queue run, so the banner is caught
    // whichever of the two prints it.
    testing::internal::CaptureStdout();
    gInsidePlatformTopic = true;
    nsresult rv = observers->NotifyObservers(nullptr, "profile-after-change", nullptr);
    gInsidePlatformTopic = false;
    // The marker is added after the flag is lowered and before the queue runs. What stands behind
    // it in the log therefore came from a queued event.
    gCalls.push_back("-- platform topic returned");
    RunUIEvents();
    std::string out = testing::internal::GetCapturedStdout();
    if (aStdout) *aStdout = out;
    // This is the result of the notification, not of the start: the failing cases still expect
    // NS_OK here, and only State() shows that the start failed.
    return rv;
  }
  // Unlike ProfileAfterChange this does not run the UI queue, so what a test checks after a
  // teardown has to be finished when the notification returns. The data may be null, which is
  // passed on as null.
  nsresult Teardown(const char16_t* aData, std::string* aStdout = nullptr) {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    testing::internal::CaptureStdout();
    nsresult rv = observers->NotifyObservers(nullptr, "profile-change-teardown",
                                             reinterpret_cast<const PRUnichar*>(aData));
    std::string out = testing::internal::GetCapturedStdout();
    if (aStdout) *aStdout = out;
    return rv;
  }
  void RunUIEvents() {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueue> queue;
    // ASSERT_EQ leaves only this helper, not the test that called it; if no queue is found, the
    // events stay unprocessed and the later checks of the log fail.
    ASSERT_EQ(queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(queue)), NS_OK);
    queue->ProcessPendingEvents();
  }
  PRUint32 State() {
    // A starting value, so that a GetState which fails without writing does not leave an
    // uninitialised number to compare. EXPECT_EQ is used because ASSERT_EQ cannot stand in a
    // function that returns a value.
    PRUint32 state = 99;
    EXPECT_EQ(mStartup->GetState(&state), NS_OK);
    return state;
  }
  static std::vector<std::string> Topics() {
    std::vector<std::string> topics;
    // Searching backwards from position 0 can match only at the start of the text, which makes
    // this a prefix test.
    for (const std::string& call : gCalls)
      if (call.rfind("topic ", 0) == 0) topics.push_back(call);
    return topics;
  }
  // The counterpart of Topics(): it leaves out the topics and also the "--" marker, so only the
  // calls on the doubles remain, in order.
  static std::vector<std::string> ServiceCalls() {
    std::vector<std::string> calls;
    for (const std::string& call : gCalls)
      if (call.rfind("topic ", 0) != 0 && call.rfind("--", 0) != 0) calls.push_back(call);
    return calls;
  }

  static inline ovtest::ModuleRuntime* sRuntime = nullptr;
  static inline TopicRecorder* sRecorder = nullptr;
  static inline nsCOMPtr<ovIDatabaseService> sDatabase;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<ovIStartup> mStartup;
  nsCOMPtr<nsIObserver> mObserver;
};

// Takes one object through a start, a repeated start topic, a stop and a second start, as with a
// change of profile.
TEST_F(StartupChain, StartsInOrderAndStopsInOrder) {
  std::string out;
  ASSERT_EQ(ProfileAfterChange(&out), NS_OK);
  // The output is compared with the constant and then with the text spelled out, so a changed
  // banner fails here even if the constant changed with it.
  EXPECT_EQ(out, ovStartup::kStartBanner);
  EXPECT_EQ(out,
            std::string(62, '\'') + "\r\n" + std::string(17, ' ') + "Ovelandi initiated successfully\r\n" +
                std::string(62, '\'') + "\r\n");
  EXPECT_EQ(ServiceCalls(), kStartCalls);
  // Loaded during the platform topic, the three start-up topics in the
  // queued event after it returned.
  const std::vector<std::string> started = {"topic ovelandi-loaded (inside)", "-- platform topic returned",
                                            "topic ovelandi-pre-startup", "topic ovelandi-startup",
                                            "topic ovelandi-post-startup"};
  // Built by hand because Topics() drops the "--" marker, and the marker's place between the
  // topics is the point of this check.
  std::vector<std::string> sequence;
  for (const std::string& call : gCalls)
    if (call.rfind("topic ", 0) == 0 || call.rfind("--", 0) == 0) sequence.push_back(call);
  EXPECT_EQ(sequence, started);
  EXPECT_EQ(State(), PRUint32(OV_STARTUP_STATE_STARTED));

  // A second profile-after-change while started does nothing.
  gCalls.clear();
  ASSERT_EQ(ProfileAfterChange(), NS_OK);
  // Only the helper's own marker remains, so the repeated topic caused neither a service call nor
  // another topic.
  EXPECT_EQ(gCalls, std::vector<std::string>{"-- platform topic returned"});

  gCalls.clear();
  ASSERT_EQ(Teardown(u"shutdown-persist", &out), NS_OK);
  EXPECT_EQ(out, std::string(62, '\'') + "\r\n" + std::string(14, ' ') + "Ovelandi shutdown successfully\r\n" +
                     std::string(62, '\'') + "\r\n");
  // The unfiltered log is compared. The three shutdown topics are out before the first stop call,
  // and "ovelandi-unloaded" follows the last one.
  std::vector<std::string> expected = {"topic ovelandi-pre-shutdown", "topic ovelandi-shutdown",
                                       "topic ovelandi-post-shutdown"};
  expected.insert(expected.end(), kStopCalls.begin(), kStopCalls.end());
  expected.push_back("topic ovelandi-unloaded");
  EXPECT_EQ(gCalls, expected);
  EXPECT_EQ(State(), PRUint32(OV_STARTUP_STATE_NOT_STARTED));

  // A profile switch starts again; the authorities are there already.
  gCalls.clear();
  ASSERT_EQ(ProfileAfterChange(&out), NS_OK);
  EXPECT_EQ(out, ovStartup::kStartBanner);
  // The opening bracket matters: it keeps "ImportCertificateFromFile(" from matching, so only the
  // installing call is ruled out. gInstalled was not cleared since the first start, so it still
  // holds the five nicknames.
  for (const std::string& call : gCalls) EXPECT_EQ(call.find("ImportCertificate("), std::string::npos) << call;
  EXPECT_EQ(State(), PRUint32(OV_STARTUP_STATE_STARTED));
  ASSERT_EQ(Teardown(u"shutdown-persist"), NS_OK);
}

// The stop needs exactly "shutdown-persist" as data. A null pointer, an empty text, another text
// and one that merely begins with it do nothing. With the right data an object that was not
// started still announces "ovelandi-unloaded", but makes no service call and prints no banner.
TEST_F(StartupChain, TeardownWithoutPersistOrBeforeStart) {
  struct Case {
    const char16_t* data;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {nullptr, {}},
      {u"", {}},
      {u"shutdown-persist-x", {}},
      {u"shutdown-cleanse", {}},
      {u"shutdown-persist", {"topic ovelandi-unloaded"}},
  };
  for (const Case& c : cases) {
    gCalls.clear();
    std::string out;
    EXPECT_EQ(Teardown(c.data, &out), NS_OK);
    EXPECT_EQ(gCalls, c.calls);
    EXPECT_EQ(out, "");
  }
}

TEST_F(StartupChain, InstancePreferenceDecidesWhetherToStart) {
  struct Case {
    const char* instance;
    bool starts;
  };
  // Only "peer" and the empty value start the product. The comparison is exact: a capital letter
  // or a trailing blank is enough to keep it from starting, and then no topic is sent either.
  const Case cases[] = {{"hub", false}, {"Peer", false}, {"peer ", false}, {"", true}, {"peer", true}};
  for (const Case& c : cases) {
    ASSERT_EQ(mPrefs->SetCharPref("instance", c.instance), NS_OK);
    gCalls.clear();
    std::string out;
    ASSERT_EQ(ProfileAfterChange(&out), NS_OK);
    if (c.starts) {
      EXPECT_EQ(out, ovStartup::kStartBanner) << c.instance;
      EXPECT_EQ(State(), PRUint32(OV_STARTUP_STATE_STARTED));
      // Brings the object back to not started. A started object ignores the topic, so the next row
      // would otherwise see an empty log.
      ASSERT_EQ(Teardown(u"shutdown-persist"), NS_OK);
    } else {
      EXPECT_EQ(gCalls, std::vector<std::string>{"-- platform topic returned"}) << c.instance;
      EXPECT_EQ(out, "");
      EXPECT_EQ(State(), PRUint32(OV_STARTUP_STATE_NOT_STARTED));
    }
  }
}

TEST_F(StartupChain, PreferencesReachTheNetworkContext) {
  ASSERT_EQ(mPrefs->SetCharPref("binding_address", "127.0.0.1"), NS_OK);
  ASSERT_EQ(mPrefs->SetIntPref("https_tunnelling_port", 8443), NS_OK);
  ASSERT_EQ(mPrefs->SetBoolPref("reuse_address", PR_TRUE), NS_OK);
  // The default start sets buffer level 2, as the failing-step cases show, so a 5 in the log can
  // only come from this preference.
  ASSERT_EQ(mPrefs->SetIntPref("buffer_level", 5), NS_OK);
  ASSERT_EQ(ProfileAfterChange(), NS_OK);
  std::vector<std::string> network;
  for (const std::string& call : gCalls)
    if (call.rfind("context.", 0) == 0) network.push_back(call);
  // The four settings have to reach the context before its Init. Going online and registering the
  // two interfaces come after it.
  EXPECT_EQ(network, (std::vector<std::string>{"context.SetBufferLevel(5)", "context.SetLocalAddress(127.0.0.1)",
                                               "context.SetHttpsTunnellingPort(8443)",
                                               "context.SetReuseAddress(true)", "context.Init(credentials,36000)",
                                               "context.SetWorkOnline(true)",
                                               "context.RegisterInterface(packet-storage)",
                                               "context.RegisterInterface(maintenance-monitor)"}));
  ASSERT_EQ(Teardown(u"shutdown-persist"), NS_OK);
}

// The super hub's and the registrar's entries take their addresses from
// their preferences, a text that does not parse included (the entry then
// has an empty address).
TEST_F(StartupChain, ServerEntriesFollowThePreferences) {
  struct Case {
    const char* preference;  // "superhub" or "register_server_url"
    const char* value;       // null: not set
    std::string superHub, registrar;  // as the entries record them
  };
  const Case cases[] = {
      {"superhub", nullptr, OV_SUPERHUB_ADDRESS, OV_REGISTRAR_ADDRESS},
      {"superhub", "127.0.0.1:36100", "127.0.0.1:36100", OV_REGISTRAR_ADDRESS},
      {"superhub", "hub.example.net:4433", "hub.example.net:4433", OV_REGISTRAR_ADDRESS},
      {"register_server_url", "127.0.0.1:36200", OV_SUPERHUB_ADDRESS, "127.0.0.1:36200"},
      {"register_server_url", "registrar.example.net:4434", OV_SUPERHUB_ADDRESS, "registrar.example.net:4434"},
  };
  for (const Case& c : cases) {
    // Both preferences are cleared for each row, so one address changes while the other falls back
    // to its default. This shows that neither preference leaks into the other entry.
    mPrefs->ClearUserPref("superhub");
    mPrefs->ClearUserPref("register_server_url");
    if (c.value) {
      ASSERT_EQ(mPrefs->SetCharPref(c.preference, c.value), NS_OK);
    }
    gCalls.clear();
    ASSERT_EQ(ProfileAfterChange(), NS_OK);
    std::vector<std::string> entries;
    // Keeps the calls that open an entry and those that set an address; other setters on the hub
    // are left out.
    for (const std::string& call : gCalls)
      if (call.rfind("hostinfo.Edit(", 0) == 0 ||
          (call.rfind("hub.Set", 0) == 0 && call.find("Address(") != std::string::npos))
        entries.push_back(call);
    // Both entries log the same setter names, so the order is what ties an address to its entry:
    // the setters after an Edit belong to that Edit. Global and local address get the same value.
    EXPECT_EQ(entries, (std::vector<std::string>{"hostinfo.Edit(" OV_BUILTIN_HUB_IDENTITY ")",
                                                 "hub.SetGlobalAddress(" + c.superHub + ")",
                                                 "hub.SetLocalAddress(" + c.superHub + ")",
                                                 "hostinfo.Edit(" OV_REGISTRAR_IDENTITY ")",
                                                 "hub.SetGlobalAddress(" + c.registrar + ")",
                                                 "hub.SetLocalAddress(" + c.registrar + ")"}))
        << c.preference << " " << (c.value ? c.value : "(default)");
    ASSERT_EQ(Teardown(u"shutdown-persist"), NS_OK);
  }
  mPrefs->ClearUserPref("register_server_url");
}

// The peer level hands the shared port's reachability tests to a netstate
// service, beside the HTTP server.
TEST_F(StartupChain, SharedPortAnswersReachabilityTests) {
  ASSERT_EQ(ProfileAfterChange(), NS_OK);
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
  ASSERT_TRUE(context);
  nsCOMPtr<ovIProtocolServer> server;
  ASSERT_EQ(context->GetProtocolServer(getter_AddRefs(server)), NS_OK);
  // The cast is not checked at run time; it is right only while the context's server is an
  // ovProtocolServer object.
  auto* shared = static_cast<ovProtocolServer*>(server.get());
  // The length 4 is given because the zero bytes would otherwise end the string at once. The last
  // of the four bytes is 12, the number of characters in "d1:pi36000ee" behind it.
  const std::string request = std::string("@ovelandi/02:netstate") + std::string("\0\0\0\x0c", 4) + "d1:pi36000ee";
  nsCString name;
  shared->Recognize(request.data(), PRUint32(request.size()), nullptr, name);
  EXPECT_STREQ(name.get(), "netstate");
  // Emptied so that the name from the first request cannot be taken for the answer to the second.
  name.Truncate();
  // The length is counted by hand: 14 characters of request line and two line ends of 2 each make
  // 18.
  shared->Recognize("GET / HTTP/1.1\r\n\r\n", 18, nullptr, name);
  EXPECT_STRNE(name.get(), "netstate");
  ASSERT_EQ(Teardown(u"shutdown-persist"), NS_OK);
}

// What waits in the download queue: a key and this thread's queue.
class QueuedItem final : public ovIHashedQueueItem {
 public:
  NS_DECL_ISUPPORTS
  explicit QueuedItem(std::string aKey) : mKey(std::move(aKey)) {}
  NS_IMETHOD EnqueueInto(ovIQueue*) override { return NS_OK; }
  NS_IMETHOD OnActivated(ovIQueue*) override { return NS_OK; }
  NS_IMETHOD OnRemoved(ovIQueue*, nsresult) override { return NS_OK; }
  NS_IMETHOD GetEventQueue(nsIEventQueue** aResult) override {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    // Names the queue of the calling thread, so an item asked on the main thread answers with the
    // queue made in SetUpTestSuite.
    return queues ? queues->GetThreadEventQueue(NS_CURRENT_THREAD, aResult) : NS_ERROR_UNEXPECTED;
  }
  NS_IMETHOD GetKey(nsACString& aKey) override {
    aKey.Assign(mKey.c_str());
    return NS_OK;
  }

 private:
  ~QueuedItem() = default;
  const std::string mKey;
};
// The thread-safe form counts references atomically, so an item may be held and released on more
// than one thread. The base interface is listed too, so that QueryInterface finds both.
NS_IMPL_THREADSAFE_ISUPPORTS2(QueuedItem, ovIHashedQueueItem, ovIQueueItem)

// The peer level lets three downloads run at once.
TEST_F(StartupChain, ThreeDownloadsRunAtOnce) {
  ASSERT_EQ(ProfileAfterChange(), NS_OK);
  nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID);
  ASSERT_TRUE(downloads);
  nsCOMPtr<ovIHashedQueue> queue;
  ASSERT_EQ(downloads->GetDownloadQueue(getter_AddRefs(queue)), NS_OK);
  // One item more than the limit, with different keys so that none can be taken for a duplicate.
  // Three become active and the fourth has to wait.
  for (const char* key : {"a", "b", "c", "d"}) ASSERT_EQ(queue->Enqueue(new QueuedItem(key)), NS_OK);
  PRUint32 active = 0;
  ASSERT_EQ(queue->GetActiveCount(&active), NS_OK);
  EXPECT_EQ(active, 3u);
  // The items do not end on their own, so they are removed here and do not fill the queue for a
  // later test.
  ASSERT_EQ(queue->Clear(NS_OK), NS_OK);
  ASSERT_EQ(Teardown(u"shutdown-persist"), NS_OK);
}

// The product scheme's handler learns the network context: its default
// port becomes the shared listening port.
TEST_F(StartupChain, ProtocolHandlerGetsTheNetworkContext) {
  ASSERT_EQ(ProfileAfterChange(), NS_OK);
  nsCOMPtr<nsIProtocolHandler> handler = do_GetService(OV_PROTOCOLHANDLER_CONTRACTID);
  ASSERT_TRUE(handler);
  // Starts at 0, so the 36000 expected below must come from the handler. It is the same port that
  // the start-up passes to "context.Init(credentials,36000)".
  PRInt32 port = 0;
  ASSERT_EQ(handler->GetDefaultPort(&port), NS_OK);
  EXPECT_EQ(port, 36000);
  ASSERT_EQ(Teardown(u"shutdown-persist"), NS_OK);
}

// A failure at each step: the failure topic, no banner, no start-up
// topics, and what already started is stopped again.
TEST_F(StartupChain, FailedStepStopsWhatStarted) {
  const nsresult kFailure = NS_ERROR_FAILURE;
  static const std::string kUnregistered = "context.UnregisterInterface";
  // The index is the failing service's position in kPeerServices, so for 8 the stops are those of
  // the services at 0 to 7. The packet storage registers before the services and therefore leaves
  // after them.
  auto StoppedThenUnregistered = [](size_t aFailedIndex) {
    std::vector<std::string> calls = ovtest::PeerServiceStopCalls(aFailedIndex);
    calls.push_back(kUnregistered);
    return calls;
  };
  struct Case {
    // Must equal the double's text character for character, arguments included; otherwise the
    // failure is not triggered and the search for the call below fails.
    std::string failing;
    std::vector<std::string> stopped;  // stop calls after the failing one
  };
  const std::vector<Case> cases = {
      {"adapter.LoadCache", {}},
      {"cert.ImportCertificate(groups.ovelandi.org,CT,CT,CT,replace)", {}},
      {"registry.Init", {"timer.Stop", "pool.Shutdown"}},
      {"context.SetBufferLevel(2)", {"timer.Stop", "pool.Shutdown"}},
      {"context.Init(credentials,36000)", {"timer.Stop", "pool.Shutdown"}},
      {"cert.PromptForPassword", {"timer.Stop", "pool.Shutdown"}},
      {"hostinfo.Init(context,true)", {}},
      {"hub.SetGlobalAddress(" OV_SUPERHUB_ADDRESS ")", {}},
      {"hostinfo.RegisterResolver(" OV_BUILTIN_HUB_IDENTITY ")", {}},
      {"hostinfo.Edit(" OV_REGISTRAR_IDENTITY ")", {}},
      // The packet storage that could not register holds nothing; once
      // registered it leaves the registry again, after the services.
      {"context.RegisterInterface(packet-storage)", {}},
      {"context.RegisterInterface(maintenance-monitor)", {kUnregistered}},
      {"hubinfo.Init(context)", {kUnregistered}},
      // A namespace service failing: those before it are stopped again, the
      // last started first.
      {"dispatcher.StartService(@ovelandi/session/packet-channel-service;1)", {kUnregistered}},
      {"dispatcher.StartService(@ovelandi/network/multicast-service;1)", StoppedThenUnregistered(8)},
      {"dispatcher.StartService(@ovelandi/peer/account-restore-service;1)", StoppedThenUnregistered(13)},
      {"online.Init(context," OV_BUILTIN_HUB_IDENTITY ")", StoppedThenUnregistered(ovtest::kPeerServices.size())},
      {"dispatcher.StartService(" + ovtest::kS3ManagerClient + ")",
       StoppedThenUnregistered(ovtest::kPeerServices.size())},
  };
  // The rows share one start-up object, so the test also shows that a failed start can be followed
  // by a new one. Log, results and certificates are cleared for each row to make every step happen
  // again.
  for (const Case& c : cases) {
    gCalls.clear();
    gResults.clear();
    gInstalled.clear();
    gResults[c.failing] = kFailure;
    // The prompt is reached only when the login is refused for a wrong password. Without this
    // second failure the prompt would not be called and the row would test nothing.
    if (c.failing == "cert.PromptForPassword") gResults["cert.Login()"] = OV_ERROR_AUTHENTICATION_FAILED;
    std::string out;
    ASSERT_EQ(ProfileAfterChange(&out), NS_OK) << c.failing;
    EXPECT_EQ(out, "") << c.failing;
    // Both topics carry "(inside)", so the failure is reported during the notification, and
    // running the queue afterwards brings no start-up topic.
    EXPECT_EQ(Topics(), (std::vector<std::string>{"topic ovelandi-loaded (inside)",
                                                  "topic ovelandi-startup-failure (inside)"}))
        << c.failing;
    EXPECT_EQ(State(), PRUint32(OV_STARTUP_STATE_FAILED)) << c.failing;
    std::vector<std::string> calls = ServiceCalls();
    auto failed = std::find(calls.begin(), calls.end(), c.failing);
    // Must stop the test on failure, because the next check steps one past this position, which is
    // not allowed at the end of the list.
    ASSERT_NE(failed, calls.end()) << c.failing;
    // Compares everything after the failing call. This checks the stops and also that no later
    // start-up step ran; an empty list means no further call at all.
    EXPECT_EQ(std::vector<std::string>(failed + 1, calls.end()), c.stopped) << c.failing;
    // Nothing started, so the teardown only says unloaded.
    gCalls.clear();
    ASSERT_EQ(Teardown(u"shutdown-persist"), NS_OK);
    EXPECT_EQ(gCalls, std::vector<std::string>{"topic ovelandi-unloaded"});
  }
}

// The first sign-up of the run gives the account its two default groups,
// through the group creator the start-up made; a second one adds none.
TEST_F(StartupChain, FirstSignUpMakesTheDefaultGroups) {
  ASSERT_EQ(ProfileAfterChange(), NS_OK);
  ASSERT_EQ(State(), PRUint32(OV_STARTUP_STATE_STARTED));
  // Reads the names of the stored "PeerList" resources through the real database, oldest first.
  auto groups = [] {
    nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
    nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
    std::vector<std::string> names;
    nsCOMPtr<ovIResourceQuery> query;
    nsCOMPtr<ovIQueryClause> root;
    if (!manager || !database ||
        NS_FAILED(OV_NewResourceQueryOfType(manager, nsCString("PeerList"), getter_AddRefs(query),
                                            getter_AddRefs(root))))
      return std::vector<std::string>{"(no store)"};
    // Ordering by creation gives the result a fixed order, so the test can expect "Friends" before
    // "Family".
    query->AddOrdering(nsCString("Created"), 1);
    nsCOMPtr<nsISimpleEnumerator> all;
    database->ExecuteQuery(query, getter_AddRefs(all));
    PRBool more = PR_FALSE;
    // A failed query leaves the enumerator null, and a failing HasMoreElements ends the loop, so
    // both give the names read so far and no endless loop.
    while (all && NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      all->GetNext(getter_AddRefs(next));
      nsCOMPtr<ovIResource> group = do_QueryInterface(next);
      nsCString name;
      if (group) group->GetProperty(nsCString("Name"), name);
      // Also runs when the entry is no resource or has no name. It then adds an empty name, which
      // makes the comparison fail instead of hiding the entry.
      names.push_back(name.get());
    }
    return names;
  };
  // The database belongs to the suite, so this holds only while no test that runs earlier creates
  // groups. A missing service would give "(no store)" and fail too, rather than pass for an empty
  // store.
  EXPECT_EQ(groups(), std::vector<std::string>{});
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  observers->NotifyObservers(nullptr, OV_PEER_PRE_REGISTRATION, nullptr);
  EXPECT_EQ(groups(), (std::vector<std::string>{"Friends", "Family"}));
  // The same topic again must leave the list as it is; a creator that did not remember the first
  // sign-up would give four names.
  observers->NotifyObservers(nullptr, OV_PEER_PRE_REGISTRATION, nullptr);
  EXPECT_EQ(groups(), (std::vector<std::string>{"Friends", "Family"}));
  ASSERT_EQ(Teardown(u"shutdown-persist"), NS_OK);
}

// Only a failed authentication leads to the password prompt. Other login errors are passed over
// and the start goes on. Once the prompt is shown, its result decides: NS_OK starts the product,
// an error ends in the failed state.
TEST_F(StartupChain, KeySlotAnswers) {
  struct Case {
    nsresult login;
    nsresult prompt;
    bool prompts;
    bool starts;
  };
  const Case cases[] = {
      {NS_OK, NS_OK, false, true},
      {NS_ERROR_NOT_INITIALIZED, NS_OK, false, true},
      {NS_ERROR_FAILURE, NS_OK, false, true},
      {OV_ERROR_AUTHENTICATION_FAILED, NS_OK, true, true},
      {OV_ERROR_AUTHENTICATION_FAILED, NS_ERROR_NOT_AVAILABLE, true, false},
  };
  for (const Case& c : cases) {
    gCalls.clear();
    // Replaces the whole map, so no result of the row before remains.
    gResults = {{"cert.Login()", c.login}, {"cert.PromptForPassword", c.prompt}};
    ASSERT_EQ(ProfileAfterChange(), NS_OK);
    bool prompted = std::find(gCalls.begin(), gCalls.end(), "cert.PromptForPassword") != gCalls.end();
    EXPECT_EQ(prompted, c.prompts);
    EXPECT_EQ(State(), PRUint32(c.starts ? OV_STARTUP_STATE_STARTED : OV_STARTUP_STATE_FAILED));
    ASSERT_EQ(Teardown(u"shutdown-persist"), NS_OK);
  }
}

TEST_F(StartupChain, LowPriorityThreadFallsBackToNormal) {
  // Only the first try, with priority 0, fails; the start-up is then expected to ask again with
  // priority 1.
  gResults["pool.CreateThread(ovelandi.background,0,watch)"] = NS_ERROR_FAILURE;
  ASSERT_EQ(ProfileAfterChange(), NS_OK);
  EXPECT_NE(std::find(gCalls.begin(), gCalls.end(), "pool.CreateThread(ovelandi.background,1,watch)"), gCalls.end());
  EXPECT_EQ(State(), PRUint32(OV_STARTUP_STATE_STARTED));
  ASSERT_EQ(Teardown(u"shutdown-persist"), NS_OK);
  EXPECT_NE(sRuntime->LogText().find("The background thread was created with normal priority"), std::string::npos);

  gCalls.clear();
  // The failure for priority 0 is still set, as gResults was not cleared, so now both tries fail.
  gResults["pool.CreateThread(ovelandi.background,1,watch)"] = NS_ERROR_FAILURE;
  ASSERT_EQ(ProfileAfterChange(), NS_OK);
  EXPECT_EQ(State(), PRUint32(OV_STARTUP_STATE_FAILED));
  // The missing "registry.Init" shows that the start ended at the thread and did not go on to the
  // network.
  EXPECT_EQ(std::find(gCalls.begin(), gCalls.end(), "registry.Init"), gCalls.end());
}

// A failed stop keeps the object started and says nothing more; the
// levels below still stop, so that no thread outlives the host.
TEST_F(StartupChain, FailedShutdownStaysStarted) {
  ASSERT_EQ(ProfileAfterChange(), NS_OK);
  gCalls.clear();
  // The close stands in the middle of the stop sequence. The expected list below is still
  // complete, so the timer and the pool must stop after the failure, while the "ovelandi-unloaded"
  // topic and the banner are missing.
  gResults["context.Close"] = NS_ERROR_FAILURE;
  std::string out;
  ASSERT_EQ(Teardown(u"shutdown-persist", &out), NS_OK);
  EXPECT_EQ(out, "");
  std::vector<std::string> expected = {"topic ovelandi-pre-shutdown", "topic ovelandi-shutdown",
                                       "topic ovelandi-post-shutdown"};
  expected.insert(expected.end(), kStopCalls.begin(), kStopCalls.end());
  EXPECT_EQ(gCalls, expected);
  EXPECT_EQ(State(), PRUint32(OV_STARTUP_STATE_STARTED));
  // With the failure gone, the same teardown is sent again. It succeeds because the object still
  // counts as started, so a failed stop can be repeated.
  gResults.clear();
  ASSERT_EQ(Teardown(u"shutdown-persist"), NS_OK);
  EXPECT_EQ(State(), PRUint32(OV_STARTUP_STATE_NOT_STARTED));
}

// Runs on an object that was not started. The boolean in the topic's subject is how an observer
// cancels the quit, and here it must stay false.
TEST_F(StartupChain, QuitRequestNeedsTheBooleanHolder) {
  nsCOMPtr<nsISupportsPRBool> holder = do_CreateInstance(NS_SUPPORTS_PRBOOL_CONTRACTID);
  ASSERT_TRUE(holder);
  holder->SetData(PR_FALSE);
  EXPECT_EQ(mObserver->Observe(holder, "quit-application-requested", nullptr), NS_OK);
  // Set to true first, so that the check passes only if GetData really wrote the holder's false.
  PRBool cancelled = PR_TRUE;
  holder->GetData(&cancelled);
  EXPECT_FALSE(cancelled);
  // The subject is the start-up object itself, which is not a boolean holder, so the request must
  // be answered with an error.
  EXPECT_NE(mObserver->Observe(mObserver, "quit-application-requested", nullptr), NS_OK);
}

// The upload manager answering the count a case sets, and the prompt
// service recording each confirmation and pressing the button a case sets.
class UploadCountDouble final : public ovIResourceUploadManager {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetUploaders(nsISimpleEnumerator**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetUploader(ovIResource*, ovIResourceUploader**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddUploadListener(ovIResourceUploadListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveUploadListener(ovIResourceUploadListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Follows mCount as the count method does, so the two answers cannot disagree, whichever of them
  // the start-up asks.
  NS_IMETHOD HasActiveUploads(PRBool* aResult) override {
    *aResult = mCount ? PR_TRUE : PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD GetActiveUploadCount(PRUint32* aResult) override {
    *aResult = mCount;
    return NS_OK;
  }
  PRUint32 mCount = 0;

 private:
  ~UploadCountDouble() = default;
};
NS_IMPL_ISUPPORTS1(UploadCountDouble, ovIResourceUploadManager)

class ConfirmDouble final : public nsIPromptService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Alert(nsIDOMWindow*, const PRUnichar*, const PRUnichar*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AlertCheck(nsIDOMWindow*, const PRUnichar*, const PRUnichar*, const PRUnichar*, PRBool*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD Confirm(nsIDOMWindow*, const PRUnichar*, const PRUnichar*, PRBool*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD ConfirmCheck(nsIDOMWindow*, const PRUnichar*, const PRUnichar*, const PRUnichar*, PRBool*,
                          PRBool*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD ConfirmEx(nsIDOMWindow* aParent, const PRUnichar*, const PRUnichar*, PRUint32 aFlags,
                       const PRUnichar* aButton0, const PRUnichar* aButton1, const PRUnichar* aButton2,
                       const PRUnichar* aCheck, PRBool* aCheckState, PRInt32* aPressed) override {
    // The counter is not reset, so a test has to compare it with its value before the call.
    ++mShown;
    mFlags = aFlags;
    // True only for a dialog with no parent window, no button labels of its own and no checkbox.
    // The check state pointer must be null as well.
    mPlain = !aParent && !aButton0 && !aButton1 && !aButton2 && !aCheck && !aCheckState;
    *aPressed = mButton;
    return NS_OK;
  }
  NS_IMETHOD Prompt(nsIDOMWindow*, const PRUnichar*, const PRUnichar*, PRUnichar**, const PRUnichar*, PRBool*,
                    PRBool*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD PromptUsernameAndPassword(nsIDOMWindow*, const PRUnichar*, const PRUnichar*, PRUnichar**, PRUnichar**,
                                       const PRUnichar*, PRBool*, PRBool*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD PromptPassword(nsIDOMWindow*, const PRUnichar*, const PRUnichar*, PRUnichar**, const PRUnichar*,
                            PRBool*, PRBool*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD Select(nsIDOMWindow*, const PRUnichar*, const PRUnichar*, PRUint32, const PRUnichar**, PRInt32*,
                    PRBool*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  int mShown = 0;
  PRUint32 mFlags = 0;
  bool mPlain = false;
  // The index reported as pressed. It has to be set before the request, because ConfirmEx answers
  // at once and does not wait.
  PRInt32 mButton = 0;

 private:
  ~ConfirmDouble() = default;
};
NS_IMPL_ISUPPORTS1(ConfirmDouble, nsIPromptService)

TEST_F(StartupChain, QuitIsConfirmedWhileUploadsRun) {
  // The doubles are registered for the whole runtime, so they are kept in statics and made only
  // once. They stay in place for tests that run later. The typed pointers let the test set counts
  // and buttons directly.
  static nsCOMPtr<UploadCountDouble> sUploads;
  static nsCOMPtr<ConfirmDouble> sPrompt;
  if (!sUploads) {
    sUploads = new UploadCountDouble();
    sPrompt = new ConfirmDouble();
    ovtest::RegisterServiceDouble(OV_RESOURCEUPLOADMANAGER_CONTRACTID, static_cast<ovIResourceUploadManager*>(sUploads.get()));
    ovtest::RegisterServiceDouble(NS_PROMPTSERVICE_CONTRACTID, static_cast<nsIPromptService*>(sPrompt.get()));
  }
  struct Case {
    PRUint32 uploads;
    PRInt32 button;  // pressed; 2 stands for a closed dialog
    bool shown, cancelled;
  };
  // Button 1 cancels the quit; button 0 and a closed dialog let it go on. In the first row nothing
  // is uploading, so no dialog appears and the button set there has no effect.
  const Case cases[] = {
      {0, 1, false, false}, {2, 1, true, true}, {2, 0, true, false}, {1, 2, true, false}, {1, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.uploads) + " uploads, button " + std::to_string(c.button));
    sUploads->mCount = c.uploads;
    sPrompt->mButton = c.button;
    const int shownBefore = sPrompt->mShown;
    nsCOMPtr<nsISupportsPRBool> holder = do_CreateInstance(NS_SUPPORTS_PRBOOL_CONTRACTID);
    ASSERT_TRUE(holder);
    // The holder starts at false, so a true value afterwards was set by the start-up object.
    holder->SetData(PR_FALSE);
    EXPECT_EQ(mObserver->Observe(holder, "quit-application-requested", nullptr), NS_OK);
    PRBool cancelled = PR_TRUE;
    holder->GetData(&cancelled);
    EXPECT_EQ(bool(cancelled), c.cancelled);
    EXPECT_EQ(sPrompt->mShown - shownBefore, c.shown ? 1 : 0);
    // Flags and mPlain keep the values of the last dialog, so they mean something only in rows
    // where one was shown.
    if (c.shown) {
      EXPECT_EQ(sPrompt->mFlags, 1027u);
      EXPECT_TRUE(sPrompt->mPlain);
    }
  }
}

}  // namespace
