/*
 * Keeps a list of registered plug-ins and uses it to answer queries about a resource, create
 * transfer protocols for it, and add or remove its protocol information. Queries and instance
 * creation call the plug-ins while holding the registrar's lock; adding and removing work on a
 * copy of the list taken under that lock. Adding is asynchronous: a job passes the resource to one
 * plug-in at a time through a background-thread proxy, and each successful report starts the next.
 * The caller's listener hears once, after the last plug-in or the first failed report.
 */
#include "ovDataProtocolRegistrar.h"

#include <new>

#include "nsEnumeratorUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundThreadPool.h"
#include "ovLog.h"

#define OV_LOG_MODULE "hashing"

// Plug-ins append on the background thread.
NS_PROXY_INTERFACE(ovIDataProtocolPlugin)
  NS_PROXY_METHOD(appendProtocolInformation, (ovIResource* aResource, ovIOperationListener* aListener),
                  (aResource, aListener))
  NS_PROXY_METHOD(RemoveProtocolInformation, (ovIResource* aResource), (aResource))
  NS_PROXY_METHOD(GetAvailability, (ovIResource* aResource, PRInt32* aResult), (aResource, aResult))
  NS_PROXY_METHOD(HasProtocolInformation, (ovIResource* aResource, PRBool* aResult), (aResource, aResult))
  NS_PROXY_METHOD(CreateProtocolInstance, (ovIResource* aResource, ovIDataTransferProtocol** aResult),
                  (aResource, aResult))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(ovIDataProtocolPlugin);

NS_IMPL_THREADSAFE_ISUPPORTS1(ovDataProtocolRegistrar, ovIDataProtocolRegistrar)

NS_IMETHODIMP ovDataProtocolRegistrar::RegisterPlugin(ovIDataProtocolPlugin* aPlugin) {
  NS_ENSURE_ARG_POINTER(aPlugin);
  ovMutexLock lock(mLock);
  try {
    // The list holds a strong reference to the plug-in. Nothing checks for duplicates, so a
    // plug-in registered twice is asked twice.
    mPlugins.emplace_back(aPlugin);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

nsresult ovDataProtocolRegistrar::CollectInstances(ovIResource* aResource, bool aFallback,
                                                   nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  std::vector<nsCOMPtr<nsISupports>> instances;
  {
    ovMutexLock lock(mLock);
    // These raw pointers borrow from mPlugins, which holds the references, so they must not be
    // used after the lock is released.
    std::vector<ovIDataProtocolPlugin*> preferred;
    std::vector<ovIDataProtocolPlugin*> usable;
    for (const nsCOMPtr<ovIDataProtocolPlugin>& plugin : mPlugins) {
      PRInt32 availability = OV_AVAILABILITY_NONE;
      // A plug-in that cannot tell its availability is passed over, so one failure does not spoil
      // the whole query.
      if (NS_FAILED(plugin->GetAvailability(aResource, &availability))) continue;
      if (aFallback) {
        if (availability == OV_AVAILABILITY_FALLBACK) usable.push_back(plugin);
      } else if (availability == OV_AVAILABILITY_PREFERRED) {
        preferred.push_back(plugin);
      } else if (availability == OV_AVAILABILITY_USABLE) {
        usable.push_back(plugin);
      }
    }
    // Usable plug-ins count only if none is preferred: one preferred and two usable plug-ins give
    // at most one instance. In fallback mode preferred stays empty, so the fallback plug-ins
    // gathered in usable are chosen.
    const std::vector<ovIDataProtocolPlugin*>& chosen = preferred.empty() ? usable : preferred;
    for (ovIDataProtocolPlugin* plugin : chosen) {
      nsCOMPtr<ovIDataTransferProtocol> instance;
      // The choice is already made here, so if every preferred plug-in fails to create an
      // instance, the usable ones are not tried and the enumerator gets an empty list.
      if (NS_FAILED(plugin->CreateProtocolInstance(aResource, getter_AddRefs(instance))) || !instance) continue;
      try {
        instances.emplace_back(instance);
      } catch (const std::bad_alloc&) {
        return NS_ERROR_OUT_OF_MEMORY;
      }
    }
  }
  return NS_NewArrayEnumerator(aResult, std::move(instances));
}

NS_IMETHODIMP ovDataProtocolRegistrar::GetProtocolInstances(ovIResource* aResource, nsISimpleEnumerator** aResult) {
  return CollectInstances(aResource, false, aResult);
}

NS_IMETHODIMP ovDataProtocolRegistrar::GetFallbackProtocolInstances(ovIResource* aResource,
                                                                    nsISimpleEnumerator** aResult) {
  return CollectInstances(aResource, true, aResult);
}

NS_IMETHODIMP ovDataProtocolRegistrar::HasProtocolInformation(ovIResource* aResource, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  ovMutexLock lock(mLock);
  for (const nsCOMPtr<ovIDataProtocolPlugin>& plugin : mPlugins) {
    PRBool has = PR_FALSE;
    // A failed call counts as a no, and the first yes ends the search.
    if (NS_SUCCEEDED(plugin->HasProtocolInformation(aResource, &has)) && has) {
      *aResult = PR_TRUE;
      return NS_OK;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovDataProtocolRegistrar::appendProtocolInformation(ovIResource* aResource,
                                                                 ovIOperationListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_INVALID_POINTER);
  NS_ENSURE_TRUE_LOGGED(aListener, "callback", NS_ERROR_INVALID_POINTER);
  std::vector<nsCOMPtr<ovIDataProtocolPlugin>> plugins;
  {
    ovMutexLock lock(mLock);
    try {
      // The job walks its own copy, so plug-ins registered later do not take part in this run and
      // the lock is not held while plug-ins work.
      plugins = mPlugins;
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  nsCOMPtr<ovDataProtocolAppendJob> job =
      new (std::nothrow) ovDataProtocolAppendJob(std::move(plugins), aResource, aListener);
  NS_ENSURE_TRUE(job, NS_ERROR_OUT_OF_MEMORY);
  // With no plug-ins registered, this calls the listener with NS_OK before returning. If the first
  // plug-in cannot be started, the error goes back as the return value instead.
  nsresult rv = job->RunNext();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovDataProtocolRegistrar::RemoveProtocolInformation(ovIResource* aResource) {
  std::vector<nsCOMPtr<ovIDataProtocolPlugin>> plugins;
  {
    ovMutexLock lock(mLock);
    plugins = mPlugins;
  }
  for (const nsCOMPtr<ovIDataProtocolPlugin>& plugin : plugins) {
    nsresult rv = plugin->RemoveProtocolInformation(aResource);
    // The first failure stops the loop: plug-ins before it have already removed their information,
    // and later ones are not called.
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// ---- the append job ----

NS_IMPL_THREADSAFE_ISUPPORTS1(ovDataProtocolAppendJob, ovIOperationListener)

ovDataProtocolAppendJob::ovDataProtocolAppendJob(std::vector<nsCOMPtr<ovIDataProtocolPlugin>> aPlugins,
                                                 ovIResource* aResource, ovIOperationListener* aListener)
    : mPlugins(std::move(aPlugins)), mResource(aResource), mListener(aListener) {}

// Starts the next plug-in or, when none is left, finishes the job. With two plug-ins, the first
// call takes index 0, the first good report takes index 1, and the second finds mIndex at 2 and
// finishes with NS_OK.
nsresult ovDataProtocolAppendJob::RunNext() {
  nsCOMPtr<ovIDataProtocolPlugin> plugin;
  {
    ovMutexLock lock(mLock);
    if (mIndex < mPlugins.size()) {
      plugin = mPlugins[mIndex++];
      // Set before the plug-in is called, because its report may arrive on another thread before
      // that call returns and would otherwise be dropped.
      mAwaitingReport = true;
    }
  }
  if (!plugin) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No more plugins to process data");
    Finish(NS_OK);
    return NS_OK;
  }
  nsresult rv;
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDataProtocolPlugin> proxy;
  rv = pool->GetProxyForObject(plugin, NS_GET_IID(ovIDataProtocolPlugin), OV_BACKGROUND_THREAD_NAME,
                               getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = proxy->appendProtocolInformation(mResource, this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovDataProtocolAppendJob::OnAsyncResult(nsISupports*, nsISupports*, const char*, nsresult aStatus) {
  {
    // Only the plug-in at work reports; a second report of the same one
    // would skip the next plug-in's work or finish the job early.
    ovMutexLock lock(mLock);
    if (!mAwaitingReport) return NS_OK;
    mAwaitingReport = false;
  }
  // A failed report ends the whole job, so the remaining plug-ins are not run.
  if (NS_FAILED(aStatus)) {
    Finish(aStatus);
    return NS_OK;
  }
  nsresult rv = RunNext();
  // The original caller has long since had its return value, so a failure to start a later plug-in
  // can reach it only through the listener.
  if (NS_FAILED(rv)) Finish(rv);
  return NS_OK;
}

void ovDataProtocolAppendJob::Finish(nsresult aResult) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Data protocol appending finished with result 0x%08x", aResult);
  nsCOMPtr<ovIOperationListener> listener;
  {
    ovMutexLock lock(mLock);
    // Swapping under the lock lets just one caller take the listener, and the callback then runs
    // with the lock released, so it may re-enter the job without deadlock.
    listener.swap(mListener);
  }
  // A plug-in that reports twice finds the listener gone.
  if (listener) listener->OnAsyncResult(mResource, nullptr, OV_DATAPROTOCOLREGISTRAR_APPEND_OPERATION, aResult);
}
