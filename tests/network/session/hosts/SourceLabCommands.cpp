/*
 * Runs the lab's source commands, turning each request line into one text answer. Commands name a
 * file by the id that "srcfile" handed out, and each looks it up again in the database. A query is
 * asynchronous: "srcquery" returns once the query has started, the shared recorder collects what
 * the provider reports, and a later "srcfound" waits for those lines. The recorder and the started
 * providers live in one process-wide state, and shutdown cancels the providers.
 */
#include "SourceLabCommands.h"

#include "SessionLabText.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"
#include "ovIResourceValueList.h"
#include "ovISourceProvider.h"
#include "ovISourceService.h"

namespace {

using ovlab::Hex;

// Collects the outcomes of all queries in arrival order. Its lock covers the lines because
// callbacks and the waiting command may run on different threads.
class Found final : public ovISourceProviderCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSourceFound(nsresult aStatus, const nsACString& aSource) override {
    std::lock_guard<std::mutex> lock(mLock);
    // An empty source becomes "-" so that the line keeps two fields: success without a source
    // reads "00000000 -".
    mLines.push_back(Hex(aStatus) + " " + (aSource.IsEmpty() ? std::string("-") : PromiseFlatCString(aSource).get()));
    mChanged.notify_all();
    return NS_OK;
  }
  std::string List(size_t aCount, int aMs) {
    std::unique_lock<std::mutex> lock(mLock);
    // Returns early once enough lines exist, otherwise when the time is up. Lines are never
    // cleared, so aCount is a total since the start, not a number of new answers. With one line
    // recorded, a count of 2 and 500 ms, it waits the 500 ms and answers "ok 1", the line and
    // "end".
    mChanged.wait_for(lock, std::chrono::milliseconds(aMs), [&] { return mLines.size() >= aCount; });
    std::string answer = "ok " + std::to_string(mLines.size());
    for (const std::string& line : mLines) answer += "\n" + line;
    return answer + "\nend";
  }

 private:
  ~Found() = default;
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<std::string> mLines;
};
NS_IMPL_ISUPPORTS1(Found, ovISourceProviderCallback)

struct State {
  std::mutex lock;
  nsCOMPtr<Found> found = new Found();
  std::vector<nsCOMPtr<ovISourceProvider>> providers;
};
// Never deleted, so no destructor releases these references at process exit.
State* sState = new State();

// Null stands for both a missing database service and a failed lookup; callers test only the
// pointer.
nsCOMPtr<ovIResource> Lookup(const std::string& aId) {
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
  nsCOMPtr<ovIResource> resource;
  if (database) database->GetResource(nsCString(aId.c_str()), getter_AddRefs(resource));
  return resource;
}

std::string MakeFile() {
  nsresult rv;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  if (!factory || !source) return "error no store";
  nsCOMPtr<ovIResource> file;
  rv = factory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString("File"), getter_AddRefs(file));
  if (NS_FAILED(rv)) return "error CreateResourceByName " + Hex(rv);
  if (NS_FAILED(rv = file->SetProperty(nsCString("Name"), nsCString("shared.bin")))) return "error Name " + Hex(rv);
  // Stored before the id is given out, since later commands know the file by that id alone.
  if (NS_FAILED(rv = source->Persist(file))) return "error Persist " + Hex(rv);
  nsCString id;
  file->GetId(id);
  return std::string("ok ") + id.get();
}

std::string Names(const std::string& aId) {
  nsCOMPtr<ovIResource> file = Lookup(aId);
  if (!file) return "error no file " + aId;
  nsCOMPtr<ovIResource> metadata, cache;
  file->GetMetadata(getter_AddRefs(metadata));
  // A file without metadata or without a "Source" child has no cached names yet, which is a count
  // of zero and not an error.
  if (!metadata || NS_FAILED(metadata->GetChild(nsCString(OV_RESOURCE_NS), nsCString("Source"),
                                                getter_AddRefs(cache))) || !cache)
    return "ok 0";
  nsCOMPtr<ovIResourceValueList> values;
  if (NS_FAILED(cache->GetPropertyValues(nsCString("PeerCommonName"), getter_AddRefs(values))) || !values)
    return "error no values";
  PRUint32 count = 0;
  values->GetCount(&count);
  std::string answer = "ok " + std::to_string(count);
  // The count is the full one but at most eight names follow: ten values give "ok 10" and eight
  // names.
  for (PRUint32 i = 0; i < count && i < 8; ++i) {
    nsCString value;
    values->GetValue(i, value);
    answer += std::string(" ") + value.get();
  }
  return answer;
}

}  // namespace

// True means the command was recognised, even if it failed; the failure is in aAnswer.
bool OV_SourceLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer) {
  if (aCommand == "srcfile") {
    aAnswer = MakeFile();
    return true;
  }
  if (aCommand == "srcnames") {
    std::string id;
    aIn >> id;
    aAnswer = Names(id);
    return true;
  }
  if (aCommand == "srcadd" || aCommand == "srcquery") {
    std::string id, name;
    aIn >> id >> name;
    nsresult rv;
    nsCOMPtr<ovISourceService> service = do_GetService(OV_SOURCESERVICE_CONTRACTID, &rv);
    nsCOMPtr<ovIResource> file = Lookup(id);
    if (!service || !file) {
      aAnswer = "error no source service or file";
      return true;
    }
    if (aCommand == "srcadd") {
      rv = service->AddSource(file, nsCString(name.c_str()));
      aAnswer = NS_SUCCEEDED(rv) ? "ok" : "error AddSource " + Hex(rv);
      return true;
    }
    nsCOMPtr<ovISourceProvider> provider;
    if (NS_FAILED(rv = service->GetSourceProvider(file, getter_AddRefs(provider)))) {
      aAnswer = "error GetSourceProvider " + Hex(rv);
      return true;
    }
    std::lock_guard<std::mutex> lock(sState->lock);
    if (NS_FAILED(rv = provider->QuerySource(sState->found, NS_UI_THREAD_EVENTQ))) {
      aAnswer = "error QuerySource " + Hex(rv);
      return true;
    }
    // Kept only once its query has started, so that shutdown can cancel it.
    sState->providers.push_back(provider);
    aAnswer = "ok";
    return true;
  }
  if (aCommand == "srcfound") {
    size_t count = 0;
    int ms = 0;
    aIn >> count >> ms;
    // The reference is copied under the state's lock and the wait happens outside it, so a long
    // wait does not hold up shutdown.
    nsCOMPtr<Found> found;
    {
      std::lock_guard<std::mutex> lock(sState->lock);
      found = sState->found;
    }
    aAnswer = found->List(count, ms);
    return true;
  }
  return false;
}

void OV_SourceLabShutdown() {
  // Declared before the lock and so destroyed after it is released: these references drop outside
  // the lock.
  std::vector<nsCOMPtr<ovISourceProvider>> gone;
  std::lock_guard<std::mutex> lock(sState->lock);
  gone.swap(sState->providers);
  for (const auto& provider : gone) provider->CancelQuery();
}
