// Media made in the test by Debian's own tools: ImageMagick (its im6
// binaries by name: the first `convert` on PATH may be another program)
// and ffmpeg, and read back by identify and ffprobe as oracles.
#ifndef OV_TESTS_FILE_SRC_MEDIATESTSUPPORT_H_
#define OV_TESTS_FILE_SRC_MEDIATESTSUPPORT_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mediatest {

inline std::string Quote(const std::string& aText) {
  std::string quoted = "'";
  for (char c : aText) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a shell command quietly; its exit status.
inline int Run(const std::string& aCommand) { return std::system((aCommand + " >/dev/null 2>&1").c_str()); }

// A command's standard output, trailing white space removed.
inline std::string Capture(const std::string& aCommand) {
  std::string out;
  if (FILE* pipe = popen((aCommand + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  while (!out.empty() && isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

inline int Convert(const std::string& aArguments) { return Run("convert-im6.q16 " + aArguments); }
// identify's answer for a format string such as "%m %w %h".
inline std::string Identify(const std::string& aFormat, const std::string& aPath) {
  return Capture("identify-im6.q16 -format " + Quote(aFormat) + " " + Quote(aPath));
}
inline int Ffmpeg(const std::string& aArguments) { return Run("ffmpeg -nostdin -y -loglevel error " + aArguments); }
// One ffprobe entry, such as "stream=bit_rate" of stream "a:0".
inline std::string Probe(const std::string& aStreams, const std::string& aEntry, const std::string& aPath) {
  std::string select = aStreams.empty() ? "" : "-select_streams " + aStreams + " ";
  return Capture("ffprobe -v error " + select + "-show_entries " + aEntry + " -of default=nw=1:nk=1 " + Quote(aPath));
}

}  // namespace mediatest

#endif  // OV_TESTS_FILE_SRC_MEDIATESTSUPPORT_H_
