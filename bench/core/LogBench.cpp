// Lines per second through OV_LogMessage from 1 and 8 threads, beside
// spdlog's synchronous file sink writing the same message; and the cost of
// a line the filter drops, beside spdlog's level check.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/src/ovLoggingService.h"
#include "nsCOMPtr.h"
#include "nsIComponentRegistrar.h"
#include "nsIGenericFactory.h"
#include "nsXPCOM.h"
#include "ovILoggingService.h"
#include "ovLog.h"

NS_GENERIC_FACTORY_CONSTRUCTOR(ovLoggingService)

namespace {

const nsModuleComponentInfo kLoggingRow = {"Logging Service", OV_LOGGINGSERVICE_CID, OV_LOGGINGSERVICE_CONTRACTID,
                                           ovLoggingServiceConstructor};

// One directory, logging open in it, for the whole run; files of 64 MiB,
// three kept, so rotation is part of the figure as in real use.
struct Setup {
  std::string dir;
  std::shared_ptr<spdlog::logger> spdlogger;
  Setup() {
    char pattern[] = "/tmp/ovlog-bench-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    dir = pattern;
    std::filesystem::create_directories(dir + "/ov");
    if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) abort();
    nsCOMPtr<nsIComponentRegistrar> registrar;
    nsCOMPtr<nsIGenericFactory> factory;
    if (NS_FAILED(NS_GetComponentRegistrar(getter_AddRefs(registrar))) ||
        NS_FAILED(NS_NewGenericFactory(getter_AddRefs(factory), &kLoggingRow)) ||
        NS_FAILED(registrar->RegisterFactory(kLoggingRow.mCID, kLoggingRow.mDescription, kLoggingRow.mContractID,
                                             factory)))
      abort();
    if (OV_LogInit((dir + "/ov").c_str(), 64u << 20, 3) != PR_SUCCESS) abort();
    OV_LogNameThread("bench");
    spdlogger = spdlog::basic_logger_mt("bench", dir + "/spdlog.log", true);
    // Close to our line: date, time, milliseconds, level, module, text, thread.
    spdlogger->set_pattern("%m-%d %H:%M:%S %e %L bench:0\t|%v| LogBench.cpp(0) %t");
    spdlogger->set_level(spdlog::level::info);
  }
  ~Setup() {
    OV_LogClose();
    spdlog::drop_all();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Setup& Once() {
  static Setup setup;
  return setup;
}

void BM_OvLogMessage(benchmark::State& aState) {
  Once();
  int i = 0;
  for (auto _ : aState) {
    OV_LogMessage(OV_LOG_TYPE_INFO, "bench", __FILE__, __LINE__, nullptr, OV_LOG_SKIN, "message %d with %s", ++i,
                  "some text of a usual length");
  }
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_OvLogMessage)->Threads(1)->Threads(8)->UseRealTime();

void BM_SpdlogFileSink(benchmark::State& aState) {
  auto& logger = Once().spdlogger;
  int i = 0;
  for (auto _ : aState) {
    logger->info("message {} with {}", ++i, "some text of a usual length");
  }
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_SpdlogFileSink)->Threads(1)->Threads(8)->UseRealTime();

// spdlog flushing every line, as every line of ours reaches the kernel.
void BM_SpdlogFileSinkFlushEach(benchmark::State& aState) {
  auto& logger = Once().spdlogger;
  logger->flush_on(spdlog::level::info);
  int i = 0;
  for (auto _ : aState) {
    logger->info("message {} with {}", ++i, "some text of a usual length");
  }
  logger->flush_on(spdlog::level::off);
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_SpdlogFileSinkFlushEach)->Threads(1)->Threads(8)->UseRealTime();

void BM_OvLogFilteredOut(benchmark::State& aState) {
  Once();
  int i = 0;
  for (auto _ : aState) {
    benchmark::DoNotOptimize(OV_LogMessage(OV_LOG_TYPE_INFO, "bench", __FILE__, __LINE__, nullptr, OV_LOG_BONE,
                                           "message %d with %s", ++i, "some text of a usual length"));
  }
}
BENCHMARK(BM_OvLogFilteredOut)->Threads(1)->Threads(8)->UseRealTime();

void BM_SpdlogFilteredOut(benchmark::State& aState) {
  auto& logger = Once().spdlogger;
  int i = 0;
  for (auto _ : aState) {
    logger->debug("message {} with {}", ++i, "some text of a usual length");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SpdlogFilteredOut)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
