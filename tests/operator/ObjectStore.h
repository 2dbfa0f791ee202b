// The stand-in's object store for tests: s3rver on 127.0.0.1:4568 with
// its data in a directory of the test's and the bucket "ovelandi", ended
// by its pid when the object goes (or killed with the test process). Run
// it only in a network namespace of the test's own or under the
// operator's ports' lock. Used from one test thread.
#ifndef OV_TESTS_OPERATOR_OBJECTSTORE_H_
#define OV_TESTS_OPERATOR_OBJECTSTORE_H_

#include <sys/types.h>

#include <string>

namespace ovtest {

class ObjectStore {
 public:
  explicit ObjectStore(const std::string& aData);
  ~ObjectStore();
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  // Reads its output until it says it listens; false when it ended first
  // (or said nothing for a minute).
  bool WaitUntilListening();
  const std::string& Output() const { return mSeen; }

 private:
  pid_t mPid = -1;
  int mOutput = -1;
  std::string mSeen;
};

// curl with a token's headers (name, value pairs) against
// http://<aServiceUrl><aLocation>; "<HTTP code> <body>". aArguments go to
// curl as they are (a shell word list).
template <typename Headers>
std::string CurlWithToken(const std::string& aMethod, const std::string& aServiceUrl, const std::string& aLocation,
                          const Headers& aHeaders, const std::string& aArguments);
std::string CurlCommand(const std::string& aMethod, const std::string& aUrl, const std::string& aHeaderArguments,
                        const std::string& aArguments);

template <typename Headers>
std::string CurlWithToken(const std::string& aMethod, const std::string& aServiceUrl, const std::string& aLocation,
                          const Headers& aHeaders, const std::string& aArguments) {
  std::string headers;
  for (const auto& [name, value] : aHeaders) headers += " -H '" + name + ": " + value + "'";
  return CurlCommand(aMethod, "http://" + aServiceUrl + aLocation, headers, aArguments);
}

}  // namespace ovtest

#endif  // OV_TESTS_OPERATOR_OBJECTSTORE_H_
