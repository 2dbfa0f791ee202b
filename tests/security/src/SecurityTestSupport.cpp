/*
 * Gives the security tests a running XPCOM platform over a throwaway profile, with the shell, file
 * and stream helpers they need. NssProfileTest::SetUp makes the directories, starts XPCOM,
 * registers the chosen component rows and points the directory service at the profile; NSS opens
 * later, when OpenNss asks for the security manager. Tools such as certutil work on the same
 * profile from processes of their own. ShutDown takes things down in a fixed order, and TearDown
 * then checks that NSS really closed before it removes the directory.
 */
#include "SecurityTestSupport.h"

#include <nss.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>

#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovSchedulingConstructors.h"
#include "module/ovModuleRows.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIComponentRegistrar.h"
#include "nsIDirectoryService.h"
#include "nsIGenericFactory.h"
#include "nsIInputStream.h"
#include "nsILocalFile.h"
#include "nsIObserverService.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "nsNSSComponent.h"
#include "nsPromptAnswers.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsXPCOM.h"
#include "ovIBackgroundThreadPool.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovSecurityConstructors.h"

namespace ovtest {

namespace {

// mRow is an index into kOvModuleRows, which supplies the class ID, contract ID and description.
// mSet holds the ComponentSet bit that asks for the row.
struct Row {
  PRUint32 mRow;
  NSConstructorProcPtr mConstructor;
  unsigned mSet;  // 0: always
};

const Row kRows[] = {
    {46, ovCertificationUtilConstructor, 0},
    {51, ovCertificateConstructor, 0},
    {52, ovCertificateRequestConstructor, 0},
    {54, ovPublicKeyConstructor, 0},
    {55, ovPrivateKeyConstructor, 0},
    {59, ovSecuredRandomGeneratorConstructor, 0},
    {60, ovHashUtilConstructor, 0},
    {30, ovHexConverterConstructor, 0},
    {25, ovRandomGeneratorConstructor, kCoreRandom},
    {28, ovBackgroundThreadPoolConstructor, kThreadPool},
    {61, ovInternalPasswordPromptConstructor, kPasswordPrompt},
    {47, ovUserCredentialsConstructor, kCredentials},
};

nsresult Register(unsigned aSet) {
  nsCOMPtr<nsIComponentRegistrar> registrar;
  nsresult rv = NS_GetComponentRegistrar(getter_AddRefs(registrar));
  if (NS_FAILED(rv)) return rv;
  for (const Row& row : kRows) {
    // A row with mSet 0 passes for any set; otherwise one shared bit is enough. With aSet =
    // kThreadPool (2), the kThreadPool row is registered and the kCoreRandom row (1) is skipped.
    if (row.mSet && !(row.mSet & aSet)) continue;
    const ovModuleRowSpec& entry = kOvModuleRows[row.mRow];
    // The factory keeps a pointer to its row.
    static std::deque<nsModuleComponentInfo> sInfos;
    // A deque leaves its elements in place when it grows at the end, so the pointers held by
    // earlier factories stay good. Being static it also outlives this call, and each Restart adds
    // further entries.
    nsModuleComponentInfo& info = sInfos.emplace_back();
    info.mDescription = entry.mDescription;
    if (!info.mCID.Parse(entry.mCID)) return NS_ERROR_FAILURE;
    info.mContractID = entry.mContractID;
    info.mConstructor = row.mConstructor;
    nsCOMPtr<nsIGenericFactory> factory;
    rv = NS_NewGenericFactory(getter_AddRefs(factory), &info);
    if (NS_FAILED(rv)) return rv;
    rv = registrar->RegisterFactory(info.mCID, info.mDescription, info.mContractID, factory);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

}  // namespace

// Runs the command through popen and collects its whole output. The status stays -1 when the input
// file cannot be written, popen fails or the shell ends by a signal; otherwise it is the shell's
// exit code.
CommandResult RunCommand(const std::string& aCommand, const std::string* aInput) {
  CommandResult result;
  char inputPath[] = "/tmp/ov-sec-in-XXXXXX";
  // The braces group the command, so that the redirections apply to all of a list such as "a; b"
  // and not just to its last part.
  std::string command = "{ " + aCommand + "; } 2>&1";
  int fd = -1;
  if (aInput) {
    fd = mkstemp(inputPath);
    if (fd < 0) return result;
    if (write(fd, aInput->data(), aInput->size()) != ssize_t(aInput->size())) {
      close(fd);
      unlink(inputPath);
      return result;
    }
    close(fd);
    command += std::string(" < ") + inputPath;
  } else {
    // Without input, a tool that prompts reads end of file at once and does not wait for a
    // terminal.
    command += " < /dev/null";
  }
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (aInput) unlink(inputPath);
  return result;
}

std::vector<unsigned char> ReadFile(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& aPath, const std::vector<unsigned char>& aBytes) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(aBytes.data()), std::streamsize(aBytes.size()));
}

std::string Quote(const std::string& aText) {
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes: the text is closed, an escaped quote added
  // and the text opened again, so it's becomes 'it'\''s'.
  for (char c : aText) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

nsresult NewByteStream(const std::vector<unsigned char>& aBytes, nsIInputStream** aResult) {
  return NS_NewByteInputStream(aResult, reinterpret_cast<const char*>(aBytes.data()), PRInt32(aBytes.size()),
                               NS_ASSIGNMENT_COPY);
}

std::vector<unsigned char> StorageBytes(nsIStorageStream* aStorage) {
  std::vector<unsigned char> bytes;
  nsCOMPtr<nsIInputStream> in;
  if (!aStorage || NS_FAILED(aStorage->NewInputStream(0, getter_AddRefs(in)))) return bytes;
  char buffer[1024];
  PRUint32 read = 0;
  while (NS_SUCCEEDED(in->Read(buffer, sizeof(buffer), &read)) && read > 0) bytes.insert(bytes.end(), buffer, buffer + read);
  return bytes;
}

void NssProfileTest::SetUp() {
  char templ[] = "/tmp/ov-security-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  mDir = templ;
  mProfile = mDir / "profile";
  fs::create_directory(mProfile);
  // No dialog may wait for a terminal.
  nsPromptAnswers::Global().SetTerminal(-1, -1);
  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  // Set before the registration is checked, so that TearDown still shuts XPCOM down when that
  // fails.
  mRunning = true;
  ASSERT_EQ(Register(Components()), NS_OK);
  SetProfileDirectory(mProfile);
}

void NssProfileTest::Restart() {
  ShutDown();
  static int sRestarts = 0;
  // The number grows with each restart, so the new profile starts without an old database. It lies
  // in mDir and goes with it in TearDown.
  mProfile = mDir / ("profile-" + std::to_string(++sRestarts));
  fs::create_directory(mProfile);
  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  mRunning = true;
  ASSERT_EQ(Register(Components()), NS_OK);
  SetProfileDirectory(mProfile);
}

void NssProfileTest::SetProfileDirectory(const fs::path& aDirectory) {
  nsCOMPtr<nsILocalFile> profile;
  ASSERT_EQ(NS_NewNativeLocalFile(nsCString(aDirectory.string()), PR_TRUE, getter_AddRefs(profile)), NS_OK);
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  ASSERT_TRUE(directories);
  directories->Undefine(NS_APP_USER_PROFILE_50_DIR);
  ASSERT_EQ(directories->Set(NS_APP_USER_PROFILE_50_DIR, profile), NS_OK);
}

void NssProfileTest::TearDown() {
  ShutDown();
  EXPECT_FALSE(NSS_IsInitialized()) << "an NSS object of the test was not released";
  nsPromptAnswers::Global().SetAnswersFile(nullptr);
  fs::remove_all(mDir);
}

nsresult NssProfileTest::OpenNss() {
  nsresult rv;
  mPsm = do_GetService(NS_PSM_CONTRACTID, &rv);
  return rv;
}

void NssProfileTest::MakeDatabase() {
  CommandResult r = RunCommand("certutil -N -d " + Db() + " --empty-password");
  ASSERT_EQ(r.status, 0) << r.output;
}

void NssProfileTest::MakeCertificateAuthority(const std::string& aNickname, const std::string& aSubject) {
  // certutil takes its random seed from this file (-z) and so does not ask for keys to be typed.
  WriteFile(mDir / "noise", std::vector<unsigned char>(64, 0x5a));
  // Answers to -2: a CA, no path length limit, critical.
  std::string answers = "y\n-1\ny\n";
  CommandResult r = RunCommand("certutil -S -x -n " + Quote(aNickname) + " -s " + Quote(aSubject) +
                            " -t CT,CT,CT -2 -k rsa -g 2048 -Z SHA256 -v 120 -d " + Db() + " -z " +
                            (mDir / "noise").string(),
                        &answers);
  ASSERT_EQ(r.status, 0) << r.output;
}

// Users of NSS go before the services they use: the test's objects first, then the security
// manager reference, then the pool's threads, and only then the shutdown notice and XPCOM itself.
void NssProfileTest::ShutDown() {
  if (!mRunning) return;
  DropNssObjects();
  mPsm = nullptr;
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID);
  if (pool) pool->Shutdown();
  // The local references are cleared by hand, since releasing a service at the end of the function
  // would come after NS_ShutdownXPCOM.
  pool = nullptr;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (observers) observers->NotifyObservers(nullptr, "xpcom-shutdown", nullptr);
  observers = nullptr;
  EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
  mRunning = false;
}

}  // namespace ovtest

namespace ovtest {

NS_IMPL_ISUPPORTS(CountingStream, nsIInputStream)

NS_IMETHODIMP CountingStream::Close() { return NS_OK; }

NS_IMETHODIMP CountingStream::Available(PRUint32* aResult) {
  // Counted from all the bytes, not from mDeliver: with 10 bytes, 4 of them read and mAvailable 5,
  // 6 are left and 5 are reported.
  size_t left = mBytes.size() - mPosition;
  *aResult = PRUint32(left < mAvailable ? left : mAvailable);
  return NS_OK;
}

NS_IMETHODIMP CountingStream::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  ++mReads;
  size_t left = mPosition < mDeliver ? mDeliver - mPosition : 0;
  size_t n = aCount < left ? aCount : left;
  if (n) memcpy(aBuf, mBytes.data() + mPosition, n);
  mPosition += n;
  *aResult = PRUint32(n);
  return NS_OK;
}

NS_IMETHODIMP CountingStream::ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP CountingStream::IsNonBlocking(PRBool* aResult) {
  *aResult = PR_FALSE;
  return NS_OK;
}

}  // namespace ovtest
