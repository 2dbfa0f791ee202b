// The exported logging functions. They hold the logging service (found by
// its CID on first use, then kept for the life of the library) and forward
// to it. The platform's failure sink is pointed here as soon as the
// service is held, so every NS_ENSURE_* failure becomes a log line.
#include "core/static/ovLogAPI.h"

#include <prtypes.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "core/src/ovLoggingService.h"
#include "nsDebug.h"
#include "nsServiceManagerUtils.h"
#include "ovILoggingService.h"
#include "ovLog.h"

namespace {

constexpr nsCID kLoggingServiceCID = OV_LOGGINGSERVICE_CID;

std::atomic<ovILoggingService*> gService{nullptr};
// The class behind gService when it is ours: its lock-free filter spares
// dropped lines the formatting.
std::atomic<ovLoggingService*> gImpl{nullptr};

void PlatformLogSink(PRUint32 aType, const char* aModule, const char* aFile, PRInt32 aLine, const void* aObject,
                     PRUint32 aSeverity, const char* aText) {
  ovILoggingService* service = gService.load(std::memory_order_acquire);
  // Lines before the log opens or after it closes (the security manager's
  // shutdown warnings, say) are not lost: they go where the platform puts
  // them without a sink.
  if (!service || service->Log(aType, aSeverity, aModule, aObject, aText, aFile, aLine) == NS_ERROR_NOT_INITIALIZED)
    NS_WritePlatformLogLine(aType, aModule, aFile, aLine, aText);
}

// Gives the sink back and lets the service go when the library is
// unloaded: nothing may point into it afterwards (NS_SetLogSink returns
// only once no thread is still inside our sink).
struct LibraryLifetime {
  nsLogSink mPreviousSink = nullptr;
  bool mSinkInstalled = false;
  ~LibraryLifetime() {
    if (mSinkInstalled) NS_SetLogSink(mPreviousSink);
    if (ovLoggingService* impl = gImpl.exchange(nullptr)) impl->Flush();
    if (ovILoggingService* service = gService.exchange(nullptr)) service->Release();
  }
};
LibraryLifetime gLifetime;

ovILoggingService* Service() {
  ovILoggingService* service = gService.load(std::memory_order_acquire);
  if (service) return service;
  ovILoggingService* fresh = nullptr;
  if (NS_FAILED(NS_GetServiceByCID(kLoggingServiceCID, NS_GET_IID(ovILoggingService),
                                   reinterpret_cast<void**>(&fresh))) ||
      !fresh)
    return nullptr;
  ovILoggingService* expected = nullptr;
  if (!gService.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    fresh->Release();  // another thread won the race
    return expected;
  }
  void* impl = nullptr;
  if (NS_SUCCEEDED(fresh->QueryInterface(ovLoggingService::kImplIID, &impl)) && impl) {
    auto* self = static_cast<ovILoggingService*>(impl);
    gImpl.store(static_cast<ovLoggingService*>(self), std::memory_order_release);
    self->Release();  // gService holds it
  }
  gLifetime.mPreviousSink = NS_SetLogSink(&PlatformLogSink);
  gLifetime.mSinkInstalled = true;
  return fresh;
}

}  // namespace

void OV_LogFlushPending() {
  if (ovLoggingService* impl = gImpl.load(std::memory_order_acquire)) impl->Flush();
}

namespace {

inline PRStatus Status(nsresult aRv) { return NS_SUCCEEDED(aRv) ? PR_SUCCESS : PR_FAILURE; }

// A line the service would certainly not write is neither formatted nor
// handed over: true with the caller's answer in aStatus.
inline bool Filtered(PRUint32 aType, PRUint32 aSeverity, PRStatus& aStatus) {
  ovLoggingService* impl = gImpl.load(std::memory_order_acquire);
  if (!impl) return false;
  switch (impl->Prefilter(aType, aSeverity)) {
    case ovLoggingService::kClosed:
      aStatus = PR_FAILURE;
      return true;
    case ovLoggingService::kDrop:
      aStatus = PR_SUCCESS;
      return true;
    case ovLoggingService::kMaybe:
      break;
  }
  return false;
}

PRStatus LogLink(const char* aFormat, const char* aModule, const char* aFile, PRInt32 aLine, const void* aObject,
                 const void* aLink, PRUint32 aSeverity, const char* aName) {
  ovILoggingService* service = Service();
  if (!service) return PR_FAILURE;
  PRStatus status = PR_SUCCESS;
  if (Filtered(OV_LOG_TYPE_LINK, aSeverity, status)) return status;
  char text[64];
  snprintf(text, sizeof(text), aFormat, aName ? aName : "", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(aLink)));
  return Status(service->Log(OV_LOG_TYPE_LINK, aSeverity, aModule, aObject, text, aFile, aLine));
}

}  // namespace

extern "C" {

NS_EXPORT PRStatus OV_LogInit(const char* aDirectory, PRUint32 aFileSizeLimit, PRUint32 aFileLimit) {
  ovILoggingService* service = Service();
  if (!service) return PR_FAILURE;
  return Status(service->Init(aDirectory, aFileSizeLimit, aFileLimit, PR_FALSE));
}

NS_EXPORT PRStatus OV_LogSetOutputSeverity(PRUint32 aSeverity) {
  ovILoggingService* service = Service();
  if (!service) return PR_FAILURE;
  service->SetOutputSeverity(aSeverity);
  return PR_SUCCESS;
}

NS_EXPORT PRStatus OV_LogSetFileLimit(PRUint32 aFileLimit) {
  ovILoggingService* service = Service();
  if (!service) return PR_FAILURE;
  service->SetFileLimit(aFileLimit);
  return PR_SUCCESS;
}

NS_EXPORT PRStatus OV_LogClose() {
  ovILoggingService* service = Service();
  if (!service) return PR_FAILURE;
  return Status(service->Close());
}

NS_EXPORT PRStatus OV_LogScreen(int aOn, const char* aModule) {
  ovILoggingService* service = Service();
  if (!service) return PR_FAILURE;
  return Status(service->Screen(aModule, aOn ? PR_TRUE : PR_FALSE));
}

NS_EXPORT PRStatus OV_LogScreenAll(int aOn) {
  ovILoggingService* service = Service();
  if (!service) return PR_FAILURE;
  return Status(service->ScreenAll(aOn ? PR_TRUE : PR_FALSE));
}

NS_EXPORT PRStatus OV_LogNameThread(const char* aName) {
  ovILoggingService* service = Service();
  if (!service) return PR_FAILURE;
  return Status(service->NameThread(aName));
}

NS_EXPORT PRStatus OV_LogMessage(PRUint32 aType, const char* aModule, const char* aFile, PRInt32 aLine,
                                 const void* aObject, PRUint32 aSeverity, const char* aFormat, ...) {
  ovILoggingService* service = Service();
  if (!service) return PR_FAILURE;
  PRStatus status = PR_SUCCESS;
  if (Filtered(aType, aSeverity, status)) return status;
  char text[4096];
  va_list args;
  va_start(args, aFormat);
  int n = aFormat ? vsnprintf(text, sizeof(text), aFormat, args) : 0;
  va_end(args);
  if (n < 0) text[0] = '\0';
  return Status(service->Log(aType, aSeverity, aModule, aObject, text, aFile, aLine));
}

NS_EXPORT PRStatus OV_LogJoint(const char* aModule, const char* aFile, PRInt32 aLine, const void* aObject,
                               const void* aLink, PRUint32 aSeverity, const char* aName) {
  return LogLink("@JOINT: %s=%08llx", aModule, aFile, aLine, aObject, aLink, aSeverity, aName);
}

NS_EXPORT PRStatus OV_LogSplit(const char* aModule, const char* aFile, PRInt32 aLine, const void* aObject,
                               const void* aLink, PRUint32 aSeverity, const char* aName) {
  return LogLink("@SPLIT: %s=%08llx", aModule, aFile, aLine, aObject, aLink, aSeverity, aName);
}

NS_EXPORT PRStatus OV_LogDisposeLink(const char* aModule, const char* aFile, PRInt32 aLine, const void* aObject,
                                     PRUint32 aSeverity) {
  ovILoggingService* service = Service();
  if (!service) return PR_FAILURE;
  PRStatus status = PR_SUCCESS;
  if (Filtered(OV_LOG_TYPE_LINK, aSeverity, status)) return status;
  return Status(service->Log(OV_LOG_TYPE_LINK, aSeverity, aModule, aObject, "@DISPOSE", aFile, aLine));
}

NS_EXPORT PRInt32 OV_LogIsRuntimeEnabled(const char* aModule, PRUint32 aSeverity) {
  ovILoggingService* service = Service();
  if (!service) return -1;
  // Asked before every line worth building: the service's lock only when
  // screened modules must be looked at.
  if (ovLoggingService* impl = gImpl.load(std::memory_order_acquire)) {
    int hint = impl->EnabledHint(aSeverity);
    if (hint >= 0) return hint;
  }
  PRBool enabled = PR_FALSE;
  if (NS_FAILED(service->IsRuntimeEnabled(aModule, aSeverity, &enabled))) return 0;
  return enabled ? 1 : 0;
}

}  // extern "C"
