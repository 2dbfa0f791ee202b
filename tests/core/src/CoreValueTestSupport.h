// Shared pieces of the core value tests: byte streams, storage streams,
// external programs run as peers, and fresh bencoded components.
#ifndef OV_TESTS_CORE_SRC_COREVALUETESTSUPPORT_H_
#define OV_TESTS_CORE_SRC_COREVALUETESTSUPPORT_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "nsString.h"

namespace corevalues {

// A null stream gives an empty string. A read error ends the loop just like the end of the stream,
// so the caller gets the bytes read up to then and no sign of the failure.
inline std::string ReadAll(nsIInputStream* aStream) {
  std::string out;
  char buf[4096];
  while (aStream) {
    PRUint32 got = 0;
    if (NS_FAILED(aStream->Read(buf, sizeof(buf), &got)) || got == 0) break;
    out.append(buf, got);
  }
  return out;
}

inline nsCOMPtr<nsIInputStream> StreamOf(const std::string& aBytes) {
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_NewCStringInputStream(getter_AddRefs(stream), nsCString(aBytes)), NS_OK);
  return stream;
}

// Segments are 64 bytes, so longer content spans several of them: 100 bytes take two. An aMaxSize
// too small for aBytes makes the write checks fail the test.
inline nsCOMPtr<nsIStorageStream> StorageOf(const std::string& aBytes, PRUint32 aMaxSize = PR_UINT32_MAX) {
  nsCOMPtr<nsIStorageStream> storage;
  EXPECT_EQ(NS_NewStorageStream(64, aMaxSize, getter_AddRefs(storage)), NS_OK);
  nsCOMPtr<nsIOutputStream> out;
  EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  PRUint32 written = 0;
  EXPECT_EQ(out->Write(aBytes.data(), PRUint32(aBytes.size()), &written), NS_OK);
  EXPECT_EQ(written, aBytes.size());
  // Closed before the storage is handed out, so the caller gets it with no writer still open.
  out->Close();
  return storage;
}

// The marker text lets a comparison tell a missing stream from one that holds no bytes.
inline std::string StorageBytes(nsIStorageStream* aStorage) {
  nsCOMPtr<nsIInputStream> in;
  if (!aStorage || NS_FAILED(aStorage->NewInputStream(0, getter_AddRefs(in)))) return "<no stream>";
  return ReadAll(in);
}

// Runs a shell command; its standard output, and its exit status in *aStatus.
inline std::string Run(const std::string& aCommand, int* aStatus = nullptr) {
  std::string out;
  FILE* pipe = popen(aCommand.c_str(), "r");
  if (!pipe) {
    if (aStatus) *aStatus = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  // pclose waits for the shell to finish. A command ending with exit 3 gives 3; a shell ended by a
  // signal gives -1, the same as a failed popen.
  int status = pclose(pipe);
  if (aStatus) *aStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Really runs the command, so it should be a harmless call that exits with 0. The shell answers
// 127 for an unknown program, which counts as absent. In a list of commands the redirection covers
// only the last one.
inline bool HaveProgram(const std::string& aCommand) {
  int status = 0;
  Run(aCommand + " >/dev/null 2>&1", &status);
  return status == 0;
}

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ov-values-XXXXXX").string();
    // mkdtemp fills in the X's in place. On failure mPath stays empty, and the destructor then
    // removes nothing.
    if (char* made = mkdtemp(pattern.data())) mPath = made;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!mPath.empty()) std::filesystem::remove_all(mPath, ec);
  }
  std::string operator/(const std::string& aName) const { return mPath + "/" + aName; }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

// Replaces an existing file. Binary mode keeps the bytes as given; a failed write is not reported.
inline void WriteFile(const std::string& aPath, const std::string& aContent) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out << aContent;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Printable form of bytes for failure messages.
inline std::string Escaped(const std::string& aBytes) {
  std::string out;
  // Unsigned, so that a byte such as 0x80 prints as \x80 and not sign-extended.
  for (unsigned char c : aBytes) {
    // The backslash is escaped too, as \x5c, so a literal "\x0a" in the text cannot be mistaken
    // for an escaped line feed.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(char(c));
    } else {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace corevalues

// Readable strings in failure messages.
inline void PrintTo(const nsACString& aString, std::ostream* aOut) {
  *aOut << '"' << corevalues::Escaped(aString.Storage()) << '"';
}
// Needed beside the base class overload: for an nsCString, googletest's generic PrintTo template
// would be a better match than a conversion to nsACString.
inline void PrintTo(const nsCString& aString, std::ostream* aOut) {
  *aOut << '"' << corevalues::Escaped(aString.Storage()) << '"';
}

#endif  // OV_TESTS_CORE_SRC_COREVALUETESTSUPPORT_H_
