// Shared by the logging tests: temporary log directories, reading what the
// services wrote, and the parts of one log line.
#ifndef OV_TESTS_CORE_SRC_LOGTESTSUPPORT_H_
#define OV_TESTS_CORE_SRC_LOGTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ovtest {

class LogDir {
 public:
  LogDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovlog-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (char* made = mkdtemp(buf.data())) mPath = made;
  }
  ~LogDir() {
    std::error_code ignored;
    if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
  }
  LogDir(const LogDir&) = delete;
  LogDir& operator=(const LogDir&) = delete;

  const std::string& Path() const { return mPath; }
  std::string File(const std::string& aName) const { return mPath + "/" + aName; }

  void Touch(const std::string& aName, const std::string& aText = "old\n") const {
    std::ofstream out(File(aName), std::ios::binary);
    out << aText;
  }
  // Names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mPath)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Read(const std::string& aName) const {
    std::ifstream in(File(aName), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string mPath;
};

inline std::string LogName(unsigned aNumber, const char* aExtension = "log") {
  char name[64];
  snprintf(name, sizeof(name), "ovelandi-%08u.%s", aNumber, aExtension);
  return name;
}

inline std::vector<std::string> LogNames(std::initializer_list<unsigned> aNumbers, const char* aExtension = "log") {
  std::vector<std::string> names;
  for (unsigned n : aNumbers) names.push_back(LogName(n, aExtension));
  return names;
}

// Lines of a text, without their line feeds.
inline std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> lines;
  std::stringstream s(aText);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

// One written log line, field by field.
struct LogLine {
  std::string stamp;  // "MM-DD HH:MM:SS"
  int month = 0, day = 0;
  unsigned long elapsed = 0;
  char severity = 0;
  std::string module, object, prefix, text, file;
  int line = 0;
  std::string thread;
};

inline std::optional<LogLine> ParseLogLine(const std::string& aLine) {
  static const std::regex kLine(
      R"(^((\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})) (\d{8,}) ([MBFS?]) ([^\t]*):([0-9a-f]{8,})\t)"
      R"(\|(@WARN: |@ERROR: )?(.*)\| ([^ ]*)\((-?\d+)\) (.+)$)");
  std::smatch m;
  if (!std::regex_match(aLine, m, kLine)) return std::nullopt;
  LogLine l;
  l.stamp = m[1];
  l.month = std::stoi(m[2]);
  l.day = std::stoi(m[3]);
  if (l.month < 1 || l.month > 12 || l.day < 1 || l.day > 31 || std::stoi(m[4]) > 23 || std::stoi(m[5]) > 59 ||
      std::stoi(m[6]) > 60)
    return std::nullopt;
  l.elapsed = std::stoul(m[7]);
  l.severity = m[8].str()[0];
  l.module = m[9];
  l.object = m[10];
  l.prefix = m[11];
  l.text = m[12];
  l.file = m[13];
  l.line = std::stoi(m[14]);
  l.thread = m[15];
  return l;
}

// The log lines of a file (the header and marks skipped). With a needle,
// only lines holding it are parsed: tests that log a tight loop leave
// millions of lines, too many for the regular expression.
inline std::vector<LogLine> LogLines(const std::string& aText, const std::string& aNeedle = {}) {
  std::vector<LogLine> lines;
  // Lines cut at their limit are too long for the regular expression.
  for (const std::string& line : Lines(aText))
    if (line.size() < 8192 && (aNeedle.empty() || line.find(aNeedle) != std::string::npos))
      if (auto parsed = ParseLogLine(line)) lines.push_back(*parsed);
  return lines;
}

// "MM-DD HH:MM:SS" of a time in GMT, comparable as text within a year.
inline std::string GmtStamp(time_t aTime) {
  struct tm t;
  gmtime_r(&aTime, &t);
  char stamp[32];
  snprintf(stamp, sizeof(stamp), "%02d-%02d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return stamp;
}

}  // namespace ovtest

#endif  // OV_TESTS_CORE_SRC_LOGTESTSUPPORT_H_
