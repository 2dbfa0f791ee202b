// Debian's opentracker on 127.0.0.1 for the tests that announce to a real
// tracker: it takes only the info hashes of a whitelist the test writes,
// and its scrape shows who it counts. Also plain GETs to it and the
// escapes its URLs take.
#ifndef OV_TESTS_BITTORRENT_SRC_OPENTRACKERSUPPORT_H_
#define OV_TESTS_BITTORRENT_SRC_OPENTRACKERSUPPORT_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace trackertest {

constexpr char kOpentracker[] = "/usr/bin/opentracker";

// One GET on 127.0.0.1:aPort; the whole answer, or "" when nobody listens.
std::string Get(int aPort, const std::string& aTarget);
// Every byte as %XX.
std::string Escaped(const std::string& aBytes);
// Lower-case hexadecimal.
std::string Hex(const std::string& aBytes);

class Opentracker {
 public:
  // Takes the info hashes (as bytes) of aWhitelist only; on aPort, or a
  // free port when 0.
  explicit Opentracker(const std::vector<std::string>& aWhitelist, int aPort = 0);
  ~Opentracker();
  // Until it takes announces of its whitelist (60 s at most).
  bool WaitListening();
  std::string AnnounceURL() const;
  // Its scrape of one info hash.
  std::string Scrape(const std::string& aInfoHash) const;
  int mPort = 0;

 private:
  std::vector<std::string> mWhitelist;
  std::string mDir;
  pid_t mPid = -1;
};

}  // namespace trackertest

#endif  // OV_TESTS_BITTORRENT_SRC_OPENTRACKERSUPPORT_H_
