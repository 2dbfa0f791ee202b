// The python3 stand-in for the operator's hub (standin_hub.py), started
// and stopped by the test; used from one test thread.
#ifndef OV_TESTS_NETWORK_HUB_STANDINHUB_H_
#define OV_TESTS_NETWORK_HUB_STANDINHUB_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace ovtest {

// The python3 stand-in hub. Script() rewrites the JSON answers it reads
// for every packet; Log() gives what it saw, one JSON text per entry.
class StandinHub {
 public:
  // aArguments go to the program after its own ("--tls", the PKI).
  explicit StandinHub(const std::string& aScript = "{}", const std::vector<std::string>& aArguments = {});
  ~StandinHub();
  int Port() const { return mPort; }
  void Script(const std::string& aJson);
  std::vector<std::string> Log() const;
  // Entries holding aNeedle.
  std::vector<std::string> Logged(const std::string& aNeedle) const;
  bool WaitLogged(const std::string& aNeedle, size_t aCount = 1, int aSeconds = 20) const;

 private:
  std::string mDir;
  pid_t mPid = -1;
  int mPort = 0;
};

}  // namespace ovtest

#endif  // OV_TESTS_NETWORK_HUB_STANDINHUB_H_
