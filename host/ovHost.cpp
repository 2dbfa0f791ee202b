// ovhost: plays the host application for one profile. It brings the
// component runtime up, loads the Ovelandi module, runs the start-up
// categories and topics in the order the host application would, runs the
// UI event loop until asked to quit, then shuts down in order.
#include <prthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ovHostOptions.h"
#include "ovHostOutput.h"
#include "ovHostSetup.h"
#include "ovHostTrace.h"
#include "nsCOMPtr.h"
#include "nsCommandLineUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIServiceManager.h"
#include "nsPromptAnswers.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsOwningThread.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsXPCOM.h"
#include "plevent.h"

namespace {

void Say(const char* aFormat, const std::string& aArg = std::string()) { ovHostSay(aFormat, aArg); }

int Fail(const std::string& aMessage, nsresult aRv = NS_OK) {
  if (aRv != NS_OK) {
    char code[16];
    snprintf(code, sizeof(code), "0x%08x", aRv);
    fprintf(stderr, "ovhost: %s (%s)\n", aMessage.c_str(), code);
  } else {
    fprintf(stderr, "ovhost: %s\n", aMessage.c_str());
  }
  return 1;
}

nsresult Notify(const char* aTopic, const char16_t* aData = nullptr, nsISupports* aSubject = nullptr) {
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1", &rv);
  if (NS_FAILED(rv)) return rv;
  return observers->NotifyObservers(aSubject, aTopic, reinterpret_cast<const PRUnichar*>(aData));
}

// Entries that must run before every other of their category, in this
// order, by contract ID: the log start-up opens the log that the others
// write to (the resource factory's grammar refusals among them), however
// its entry's name sorts.
const char* const kFirstStartupContracts[] = {"@ovelandi/core/log-startup;1"};

struct StartupEntry {
  std::string name, contract;
};

// The category's entries: those of kFirstStartupContracts first, then the
// rest in entry-name order.
std::vector<StartupEntry> StartupEntries(nsICategoryManager* aCategories, const char* aCategory) {
  std::vector<StartupEntry> entries;
  nsCOMPtr<nsISimpleEnumerator> names;
  if (NS_FAILED(aCategories->EnumerateCategory(aCategory, getter_AddRefs(names)))) return entries;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(names->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    if (NS_FAILED(names->GetNext(getter_AddRefs(element)))) break;
    nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
    if (!name) continue;
    nsCString entry;
    name->GetData(entry);
    char* value = nullptr;
    if (NS_FAILED(aCategories->GetCategoryEntry(aCategory, entry.get(), &value)) || !value) continue;
    entries.push_back({entry.get(), value});
    free(value);
  }
  auto rank = [](const StartupEntry& aEntry) {
    std::string contract = aEntry.contract;
    if (contract.rfind("service,", 0) == 0) contract.erase(0, strlen("service,"));
    const size_t count = sizeof(kFirstStartupContracts) / sizeof(kFirstStartupContracts[0]);
    for (size_t i = 0; i < count; ++i)
      if (contract == kFirstStartupContracts[i]) return i;
    return count;
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const StartupEntry& a, const StartupEntry& b) { return rank(a) < rank(b); });
  return entries;
}

// Creates every entry of a start-up category, in the order above, and
// tells it the topic. "xpcom-startup" entries are services (so the command
// line later reaches the same objects); elsewhere a value
// "service,<contract>" is obtained as a service, any other as an instance.
nsresult RunStartupCategory(const char* aCategory, const char* aTopic, bool aAllServices) {
  nsresult rv;
  nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1", &rv);
  if (NS_FAILED(rv)) return rv;
  for (const StartupEntry& entry : StartupEntries(categories, aCategory)) {
    std::string contract = entry.contract;
    bool prefixed = contract.rfind("service,", 0) == 0;
    if (prefixed) contract.erase(0, strlen("service,"));
    bool asService = aAllServices || prefixed;
    nsCOMPtr<nsISupports> instance;
    if (asService) instance = do_GetService(contract.c_str(), &rv);
    else instance = do_CreateInstance(contract.c_str(), &rv);
    if (NS_FAILED(rv) || !instance) {
      char code[16];
      snprintf(code, sizeof(code), "0x%08x", rv);
      fprintf(stderr, "ovhost: %s entry '%s' (%s) could not be created (%s)\n", aCategory, entry.name.c_str(),
              contract.c_str(), code);
      continue;
    }
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(instance);
    if (observer) observer->Observe(nullptr, aTopic, nullptr);
  }
  return NS_OK;
}

// The engine reports a failed start only by a topic (its log holds the
// reason); a user at the terminal should not be left guessing.
class StartReport final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char* aTopic, const PRUnichar*) override {
    mOwningThread.Assert("StartReport::Observe");
    if (!strcmp(aTopic, "ovelandi-startup-failure")) Say("the engine did not start; its log in the profile tells why");
    return NS_OK;
  }

 private:
  ~StartReport() = default;
  nsOwningThread mOwningThread;  // start-up topics come on the UI thread
};

NS_IMPL_ISUPPORTS(StartReport, nsIObserver)

void WatchStartReport() {
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
  if (observers) observers->AddObserver(new StartReport(), "ovelandi-startup-failure", PR_FALSE);
}

// Quit requests arrive from signals and the --exit-after clock on a thread
// of their own, which posts them to the UI queue. The thread runs from
// before the start-up topics: a dialog inside them (the master password at
// "profile-after-change") is cancelled by Ctrl-C, and the quit waits in the
// queue until the loop runs.
std::atomic<int> gQuitRequests{0};
std::atomic<bool> gForcedQuit{false};
std::atomic<bool> gQuitting{false};
std::atomic<bool> gRunning{false};  // the loop runs: the exit clock starts

struct QuitEvent {
  PLEvent event;
  bool forced;
};

void* HandleQuitEvent(PLEvent* aEvent) {
  QuitEvent* quit = reinterpret_cast<QuitEvent*>(aEvent);
  if (quit->forced) gForcedQuit = true;
  ++gQuitRequests;
  return nullptr;
}

void DestroyQuitEvent(PLEvent* aEvent) { delete reinterpret_cast<QuitEvent*>(aEvent); }

void PostQuit(nsIEventQueue* aQueue, bool aForced) {
  QuitEvent* quit = new QuitEvent();
  quit->forced = aForced;
  PL_InitEvent(&quit->event, nullptr, &HandleQuitEvent, &DestroyQuitEvent);
  if (NS_FAILED(aQueue->PostEvent(&quit->event))) PL_DestroyEvent(&quit->event);
}

// Waits for SIGINT/SIGTERM (blocked in every thread) or the exit clock.
// SIGTERM and a second SIGINT force the quit; the first SIGINT and the
// clock ask for it, which a component may refuse.
void SignalThread(nsIEventQueue* aQueue, long long aExitAfterMs, sigset_t aSignals) {
  PR_SetCurrentThreadName("ovhost.signals");
  bool clockPending = aExitAfterMs >= 0;
  bool clockStarted = false;
  std::chrono::steady_clock::time_point deadline;
  int interrupts = 0;
  while (!gQuitting) {
    struct timespec wait = {0, 20 * 1000 * 1000};
    int sig = sigtimedwait(&aSignals, nullptr, &wait);
    if (clockPending && !clockStarted && gRunning) {
      clockStarted = true;
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aExitAfterMs);
    }
    if (sig == SIGINT || sig == SIGTERM) {
      // A dialog waiting at the terminal would keep the UI thread from
      // ever seeing the quit.
      nsPromptAnswers::Global().CancelTerminalDialogs(true);
      PostQuit(aQueue, sig == SIGTERM || ++interrupts > 1);
    } else if (clockStarted && std::chrono::steady_clock::now() >= deadline) {
      clockPending = false;
      PostQuit(aQueue, false);
    }
  }
}

// Asks the components whether quitting is fine: true in the boolean
// holder cancels, unless the quit is forced.
bool QuitConfirmed() {
  nsresult rv;
  nsCOMPtr<nsISupportsPRBool> cancel = do_CreateInstance("@mozilla.org/supports-PRBool;1", &rv);
  if (NS_FAILED(rv)) return true;
  cancel->SetData(PR_FALSE);
  // A component may ask the user whether to quit.
  nsPromptAnswers::Global().CancelTerminalDialogs(false);
  Notify("quit-application-requested", nullptr, cancel);
  PRBool cancelled = PR_FALSE;
  cancel->GetData(&cancelled);
  if (cancelled && !gForcedQuit) {
    Say("quit cancelled by a component; Ctrl-C again to force it");
    return false;
  }
  return true;
}

// A profile that lives as long as the host: for a run that only prints
// the options, which still loads the module (its handlers describe theirs).
class ScratchProfile {
 public:
  bool Make() {
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/ovhost-help-XXXXXX";
    if (!mkdtemp(path.data())) return false;
    mPath = path;
    return true;
  }
  ~ScratchProfile() {
    std::error_code ec;
    if (!mPath.empty()) std::filesystem::remove_all(mPath, ec);
  }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

}  // namespace

int main(int argc, char** argv) {
  ovHostOptions options;
  std::string error;
  if (!ovParseHostOptions(argc, argv, options, error)) {
    fprintf(stderr,
            "ovhost: %s\nusage: ovhost --profile DIR [--extension DIR] [--module FILE]... [--answers FILE]\n"
            "              [--trace FILE] [--exit-after MS] [command-line arguments...]\n",
            error.c_str());
    return 2;
  }

  ScratchProfile scratch;
  if (options.profile.empty()) {
    if (!scratch.Make()) return Fail("cannot make a scratch profile for the help");
    options.profile = scratch.Path();
  }

  // Signals are taken by the signal thread only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ovHostSetup setup;
  if (!setup.ResolvePaths(argv[0], options, error)) return Fail(error);
  Say("profile %s", setup.ProfileDir());
  Say("extension %s", setup.ExtensionDir());

  if (!options.trace.empty() && !ovStartTrace(options.trace)) return Fail("cannot write the trace file " + options.trace);

  nsCOMPtr<nsIServiceManager> servMgr;
  nsresult rv = NS_InitXPCOM2(getter_AddRefs(servMgr), nullptr, setup.DirectoryProvider());
  if (NS_FAILED(rv)) return Fail("the component runtime did not start", rv);

  nsCOMPtr<nsIEventQueueService> queues = do_GetService("@mozilla.org/event-queue-service;1", &rv);
  if (NS_FAILED(rv)) return Fail("no event queue service", rv);
  rv = queues->CreateThreadEventQueue();
  if (NS_FAILED(rv)) return Fail("cannot create the UI event queue", rv);
  nsCOMPtr<nsIEventQueue> uiQueue;
  queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(uiQueue));

  std::thread signalThread(SignalThread, uiQueue.get(), options.exitAfterMs, signals);
  int exitCode = 0;
  rv = setup.StartServices(options, error);
  if (NS_FAILED(rv)) {
    exitCode = Fail(error, rv);
  } else {
    for (const std::string& module : setup.ModulePaths()) {
      Say("loading %s", module);
      rv = NS_AutoRegisterModuleLibrary(module.c_str());
      if (NS_FAILED(rv)) {
        exitCode = Fail("registration of " + module + " failed", rv);
        break;
      }
    }
  }

  bool helpOnly = exitCode == 0 && NS_CommandLineAsksForHelp(options.args);
  if (helpOnly) {
    nsCString help;
    NS_GetCommandLineHelp(help);
    fprintf(stdout,
            "usage: ovhost --profile DIR [--extension DIR] [--module FILE]... [--answers FILE]\n"
            "              [--trace FILE] [--exit-after MS] [command-line arguments...]\n"
            "Options of the command-line handlers:\n%s",
            help.get());
  }

  if (exitCode == 0 && !helpOnly) {
    RunStartupCategory("xpcom-startup", "xpcom-startup", true);
    RunStartupCategory("app-startup", "app-startup", false);
    rv = setup.RunCommandLine(options);
    if (NS_FAILED(rv)) Say("a command-line handler failed");
    // The user interface's resource views hold the database service from
    // the start, so it opens the profile's database when the profile is
    // chosen.
    nsCOMPtr<nsISupports> database = do_GetService("@ovelandi/database/service;1");
    if (!database) Say("the resource database service is missing");
    Notify("profile-do-change", u"startup");
    rv = setup.StartSecurity(error);
    if (NS_FAILED(rv)) Say("%s", error);
    WatchStartReport();
    Notify("profile-after-change", u"startup");

    Say("running; Ctrl-C to quit");
    gRunning = true;
    for (;;) {
      PLEvent* event = nullptr;
      if (NS_FAILED(uiQueue->WaitForEvent(&event)) || !event) break;
      uiQueue->HandleEvent(event);
      if (gQuitRequests.exchange(0) > 0 && QuitConfirmed()) break;
    }

    Say("shutting down");
    Notify("quit-application");
    Notify("profile-change-net-teardown");
    Notify("profile-change-teardown", u"shutdown-persist");
    Notify("profile-before-change", u"shutdown-persist");
  }

  gQuitting = true;
  signalThread.join();
  Notify("xpcom-shutdown");
  uiQueue->ProcessPendingEvents();
  uiQueue->StopAcceptingEvents();
  uiQueue->ProcessPendingEvents();
  uiQueue = nullptr;
  queues->DestroyThreadEventQueue();
  queues = nullptr;
  setup.StopServices();
  servMgr = nullptr;
  rv = NS_ShutdownXPCOM(nullptr);
  ovStopTrace();
  if (NS_FAILED(rv) && exitCode == 0) exitCode = Fail("shutdown of the component runtime failed", rv);
  if (exitCode == 0) Say("done");
  return exitCode;
}
