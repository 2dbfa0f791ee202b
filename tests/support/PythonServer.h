// A Python script of the tests run as a child: python3 SCRIPT ARGUMENTS...
// with pipes on its stdin and stdout. Its first line is its port (a number,
// maybe after a word: "PORT 4711"); later lines are read on request and
// lines told go to its stdin. Killed and reaped when it goes. Used from
// one test thread.
#ifndef OV_TESTS_SUPPORT_PYTHONSERVER_H_
#define OV_TESTS_SUPPORT_PYTHONSERVER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace ovtest {

class PythonServer {
 public:
  PythonServer(const std::string& aScript, const std::vector<std::string>& aArguments);
  ~PythonServer();
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  // 0 when it did not start or printed no port.
  int Port() const { return mPort; }
  // Its next line without the newline; "" once its output ended. A
  // server silent for two minutes fails the test and is killed, so that a
  // hung script cannot hang the run.
  std::string Line();
  void Tell(const std::string& aLine);
  // Ends it and gives the lines it printed that were not read yet, up to
  // the first empty one.
  std::vector<std::string> Stop();

 private:
  pid_t mPid = -1;
  int mIn = -1;
  int mOut = -1;
  std::string mRead;  // read from mOut, not yet given out as a line
  int mPort = 0;
};

}  // namespace ovtest

#endif  // OV_TESTS_SUPPORT_PYTHONSERVER_H_
