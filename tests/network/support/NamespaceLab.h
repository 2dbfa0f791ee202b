// What the lab tests in network namespaces share: running a shell command,
// probing whether namespaces can be made here, moving the calling thread
// into a named namespace for a while (threads it starts meanwhile stay
// there), and a child program that is stopped when it goes out of scope.
#ifndef OV_TESTS_NETWORK_SUPPORT_NAMESPACELAB_H_
#define OV_TESTS_NETWORK_SUPPORT_NAMESPACELAB_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace ovtest {

// The command's output (stderr too); its wait status in aStatus.
std::string Shell(const std::string& aCommand, int* aStatus = nullptr);

// Why namespaces cannot be made here, or empty when they can.
std::string NamespaceRefusal();

// The calling thread in a named namespace until destroyed.
class InNamespace {
 public:
  explicit InNamespace(const std::string& aName);
  ~InNamespace();
  bool Entered() const { return mEntered; }

 private:
  int mOld = -1;
  bool mEntered = false;
};

// Runs aArgs with its output dropped (or written to aLog); SIGTERM and a
// wait when destroyed.
class Child {
 public:
  explicit Child(std::vector<std::string> aArgs, const std::string& aLog = "");
  ~Child();
  bool Running() const;

 private:
  pid_t mPid = -1;
};

}  // namespace ovtest

#endif  // OV_TESTS_NETWORK_SUPPORT_NAMESPACELAB_H_
