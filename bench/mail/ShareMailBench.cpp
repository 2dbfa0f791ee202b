// The share mail to many addresses, as a user sends it: alice's console
// shares five pictures (each with its thumbnail in the mail) with 500
// addresses of recipients without the product, timed from the share's
// begin to the sink's 500th mail (compose once, relay the Email and 500
// Targets to the operator's stand-in, one SMTP dialogue per recipient).
// Beside it, in the same run and against the same sink (aiosmtpd, as the
// stand-in runs it, on 127.0.0.25:25): Python's smtplib sending the very
// messages the sink took from the relay, over one connection, timed from
// its start to the sink's last mail. Between them, the floor: the same
// share's mail step alone (compose, the relay's packets, SMTP), from
// alice's log of that run ("Sending Share Mail" to the step's end, in the
// log's milliseconds). Everything runs in a network namespace of the
// benchmark's own (the stand-in's ports are fixed); the hosts log at
// "skin" only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecipients = 500;
constexpr int kPictures = 5;
const char kSinkHost[] = "127.0.0.25";

struct Stage {
  std::unique_ptr<ovtest::ConsoleWorld> world;
  ovtest::OperatorCommand sink;
  std::string sinkDir, pictures, error;
  int mails = 0;            // what the sink has taken so far
  int lastShareFirst = 0;   // the first mail of the last timed share
  double shareRate = 0;     // its mails per second
  double mailStep = 0;      // its mail step's seconds, from alice's log
  int shares = 0;
};

// When the sink kept its mail aNumber (its lines give CLOCK_MONOTONIC, the
// steady clock's); false when that line did not come by the deadline.
bool MailTime(Stage& aStage, int aNumber, int aSeconds, std::chrono::steady_clock::time_point& aWhen) {
  const std::string prefix = "mail " + std::to_string(aNumber) + " ";
  std::vector<std::string> lines = aStage.sink.ReadUntilMatch(
      [&](const std::string& aLine) { return aLine.rfind(prefix, 0) == 0; }, aSeconds);
  if (lines.empty() || lines.back().rfind(prefix, 0) != 0) return false;
  aStage.mails = aNumber;
  const double seconds = std::stod(lines.back().substr(prefix.size()));
  aWhen = std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
  return true;
}

// The log's milliseconds (its second field) of the first line holding aText
// after aFrom; -1 when there is none.
long LoggedAt(const std::string& aLog, const std::string& aText, size_t& aFrom) {
  const size_t at = aLog.find(aText, aFrom);
  if (at == std::string::npos) return -1;
  aFrom = at;
  const size_t start = aLog.rfind('\n', at) == std::string::npos ? 0 : aLog.rfind('\n', at) + 1;
  std::istringstream line(aLog.substr(start, at - start));
  std::string date, time;
  long elapsed = -1;
  line >> date >> time >> elapsed;
  return elapsed;
}

Stage& TheStage() {
  static Stage stage;
  static bool made = false;
  if (made) return stage;
  made = true;
  if (!ovtest::PrivateNetworkRefusal().empty()) {
    stage.error = "no network namespace: " + ovtest::PrivateNetworkRefusal();
    return stage;
  }
  stage.world = std::make_unique<ovtest::ConsoleWorld>();
  ovtest::ConsoleWorld& world = *stage.world;
  if (!world.Error().empty()) {
    stage.error = world.Error();
    return stage;
  }
  stage.sinkDir = world.Dir() + "/sink";
  fs::create_directories(stage.sinkDir);
  if (!stage.sink.StartProgram("/usr/bin/python3", {OV_SHARE_MAIL_SINK, kSinkHost, "25", stage.sinkDir})) {
    stage.error = "sink did not start";
    return stage;
  }
  std::vector<std::string> lines = stage.sink.ReadUntil("sink ready", 60);
  if (lines.empty() || lines.back() != "sink ready") {
    stage.error = "sink: " + stage.sink.Errors();
    return stage;
  }
  if (!world.StartOperator({"--smtp", kSinkHost})) {
    stage.error = "operator: " + world.Operator().Errors();
    return stage;
  }
  const std::string signedUp = world.SignUp({"alice"}, "secret");
  if (!signedUp.empty()) {
    stage.error = "sign-up: " + signedUp;
    return stage;
  }
  stage.pictures = world.Dir() + "/home/Holiday";
  fs::create_directories(stage.pictures);
  for (int i = 0; i < kPictures; ++i) {
    std::string out;
    const std::string file = stage.pictures + "/beach" + std::to_string(i) + ".jpg";
    if (ovtest::RunShell("convert -size 640x480 plasma:fractal -seed " + std::to_string(i + 1) + " '" + file + "' 2>&1",
                         &out) != 0) {
      stage.error = "convert: " + out;
      return stage;
    }
  }
  return stage;
}

void BM_ShareMailTo500Addresses(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.error.empty()) {
    aState.SkipWithError(stage.error.c_str());
    return;
  }
  for (auto _ : aState) {
    // Addresses new to alice in every share: a known one is refused as a
    // contact already added.
    std::vector<std::string> arguments = {"-ovlogseverity", "skin", "--share", stage.pictures};
    const std::string run = std::to_string(stage.shares++);
    for (int i = 0; i < kRecipients; ++i) {
      arguments.push_back("--email");
      arguments.push_back("r" + run + "n" + std::to_string(i) + "@mail.test");
    }
    ovtest::ConsoleHost alice(stage.world->Extension());
    if (!alice.Start(stage.world->Profile("alice"), arguments)) {
      aState.SkipWithError("alice did not start");
      return;
    }
    const std::vector<std::string> begun = alice.ReadUntilStart("sharing \"Holiday\" with ", 300);
    if (begun.empty() || begun.back().rfind("sharing \"Holiday\" with ", 0) != 0) {
      aState.SkipWithError(("no share: " + alice.Trace()).c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const int first = stage.mails + 1;
    // The share ends once the relay answered for every recipient, after
    // the sink kept each mail.
    const std::vector<std::string> ended = alice.ReadUntilStart("share \"Holiday\" ", 600);
    std::chrono::steady_clock::time_point last;
    if (ended.empty() || ended.back().rfind("share \"Holiday\" sent to ", 0) != 0 ||
        !MailTime(stage, stage.mails + kRecipients, 60, last)) {
      aState.SkipWithError(("the sink did not take every mail: " + alice.Trace()).c_str());
      return;
    }
    const double seconds = std::chrono::duration<double>(last - start).count();
    aState.SetIterationTime(seconds);
    stage.lastShareFirst = first;
    stage.shareRate = kRecipients / seconds;
    alice.Stop();
    const std::string log = alice.Log();
    size_t from = 0;
    const long mailBegan = LoggedAt(log, "|Sending Share Mail|", from);
    const long mailEnded = mailBegan < 0 ? -1 : LoggedAt(log, "|Sending of Share mail finished with result 0x00000000|", from);
    stage.mailStep = mailEnded >= mailBegan && mailBegan >= 0 ? (mailEnded - mailBegan) / 1000.0 : 0;
  }
  aState.counters["mails_per_second"] = stage.shareRate;
}

// Derived from the share's run above: no work of its own.
void BM_MailStepOfThatShare(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (stage.mailStep <= 0) {
    aState.SkipWithError("the share's log holds no mail step");
    return;
  }
  for (auto _ : aState) aState.SetIterationTime(stage.mailStep);
  aState.counters["mails_per_second"] = kRecipients / stage.mailStep;
}

void BM_SmtplibReplayOfTheSameMails(benchmark::State& aState) {
  Stage& stage = TheStage();
  if (!stage.error.empty() || stage.lastShareFirst == 0) {
    aState.SkipWithError(stage.error.empty() ? "no share was mailed to replay" : stage.error.c_str());
    return;
  }
  double rate = 0;
  for (auto _ : aState) {
    ovtest::OperatorCommand replay;
    replay.KeepInput(true);
    if (!replay.StartProgram("/usr/bin/python3",
                             {OV_SMTPLIB_REPLAY, kSinkHost, "25", stage.sinkDir, std::to_string(stage.lastShareFirst),
                              std::to_string(stage.lastShareFirst + kRecipients - 1)})) {
      aState.SkipWithError("smtplib did not start");
      return;
    }
    const std::string loaded = "loaded " + std::to_string(kRecipients);
    std::vector<std::string> lines = replay.ReadUntil(loaded, 60);
    if (lines.empty() || lines.back() != loaded) {
      aState.SkipWithError(("replay: " + replay.Errors()).c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    replay.WriteInput("go\n");
    const std::string sent = "sent " + std::to_string(kRecipients);
    lines = replay.ReadUntil(sent, 600);
    std::chrono::steady_clock::time_point last;
    if (lines.empty() || lines.back() != sent || !MailTime(stage, stage.mails + kRecipients, 60, last)) {
      aState.SkipWithError(("the sink did not take every replayed mail: " + replay.Errors()).c_str());
      return;
    }
    const double seconds = std::chrono::duration<double>(last - start).count();
    aState.SetIterationTime(seconds);
    rate = kRecipients / seconds;
    replay.Wait(60);
  }
  aState.counters["mails_per_second"] = rate;
  // The share's rate as a share of this one's (the goal is 0.3 or more).
  aState.counters["share_over_smtplib"] = rate > 0 ? stage.shareRate / rate : 0;
  aState.counters["mail_step_over_smtplib"] = rate > 0 && stage.mailStep > 0 ? kRecipients / stage.mailStep / rate : 0;
}

}  // namespace

BENCHMARK(BM_ShareMailTo500Addresses)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MailStepOfThatShare)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmtplibReplayOfTheSameMails)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
