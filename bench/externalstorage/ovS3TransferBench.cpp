// A 1 GiB file encrypted with AES-256-CBC (no padding, a fresh key and IV)
// up to the operator's object store and back, as external storage moves a
// file for a recipient known only by e-mail. The store is s3rver started as
// the stand-in starts it, in a network namespace of the benchmark's own
// (its port is fixed); every request carries the headers of a token signed
// by the stand-in's own signer, so the store checks each as it checks a
// peer's.
//
// Up, in the same run:  `openssl enc -aes-256-cbc` piped to `curl -T -`;
//                       the floor: NSS's AES-256-CBC over its C API into a
//                       plain socket's PUT with a Content-Length.
// Down, in the same run: `curl` piped to `openssl enc -d`; the floor: a
//                       plain socket's GET decrypted by NSS into a file.
// Beside the download, its piece checks alone: SHA-1 of each piece through
// the hashing component the downloader uses, and through libcrypto.
// Every row checks its result (the stored object's MD5 against the cipher
// text's, the downloaded file's against the plain file's) and reports its
// peak resident set: VmHWM of this process, reset before the row, or the
// sum of the two programs' peaks for a pipe.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <pk11pub.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "MulticastDoubles.h"
#include "NetworkPlatform.h"
#include "ObjectStore.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "RuntimeTestSupport.h"
#include "S3ManagerPlatform.h"
#include "bittorrent/src/ovBTTorrentGenerator.h"
#include "externalstorage/s3/src/ovS3Token.h"
#include "ovExternalStorageErrors.h"
#include "ovIAsyncCallListener.h"
#include "ovIBinaryStorage.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIDataValidity.h"
#include "ovIDatabaseService.h"
#include "ovIExternalSource.h"
#include "ovIExternalStorage.h"
#include "ovIFileAdapter.h"
#include "ovIFileCache.h"
#include "ovIHashUtil.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResourceDesc.h"
#include "ovIS3ManagerClientService.h"
#include "ovIUserCredentials.h"
#include "tests/resource/src/DatabaseServiceDoubleBase.h"
#include "tests/resource/src/RefusingResource.h"
#include "nsComponentManagerUtils.h"
#include "nsIBufferedInputStream.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIFileInputStream.h"
#include "nsIFileOutputStream.h"
#include "nsISeekableStream.h"
#include "nsIHttpChannel.h"
#include "nsILocalFile.h"
#include "nsIStreamListener.h"
#include "nsIUploadChannel.h"
#include "nsNetUtil.h"
#include "nsSecretBuffer.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIBase64Utils.h"
#include "ovISymetricDecryptionStream.h"
#include "ovISymetricEncryptionStream.h"
#include "ovISymetricKey.h"
#include "operator/ovS3RequestSigner.h"
#include "ovLog.h"
#include "prtime.h"

#define OV_LOG_MODULE "s3_transfer_bench"

namespace {

namespace fs = std::filesystem;

constexpr PRInt64 kFileSize = PRInt64(1) << 30;
constexpr size_t kStep = 64u << 10;
const char kStore[] = "127.0.0.1:4568";
const char kBucket[] = "ovelandi";
// One object per row, so no row reads what another wrote.
const char kUpPipeObject[] = "1111111111111111111111111111111111111111";
const char kUpFloorObject[] = "2222222222222222222222222222222222222222";
const char kUpChannelObject[] = "4444444444444444444444444444444444444444";
const char kUpProductObject[] = "5555555555555555555555555555555555555555";
const char kDownObject[] = "3333333333333333333333333333333333333333";

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Token {
  std::string location;  // /<bucket>/<SourceURI>
  Headers headers;
  std::string Url() const { return std::string("http://") + kStore + location; }
};

struct Stage {
  std::string dir, profile, plain, error;
  std::unique_ptr<ovtest::ObjectStore> store;
  std::unique_ptr<ovS3RequestSigner> signer;
  unsigned char key[32], iv[16];
  std::string keyHex, ivHex;
  std::string plainMd5, cipherMd5;
};

std::string Hex(const unsigned char* aData, size_t aLength) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < aLength; ++i) {
    text += kDigits[aData[i] >> 4];
    text += kDigits[aData[i] & 15];
  }
  return text;
}

std::string ReadWhole(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first word of md5sum's answer for aPath, or empty.
std::string Md5(const std::string& aPath) {
  std::string out;
  if (ovtest::RunShell("md5sum '" + aPath + "'", &out) != 0) return std::string();
  return out.substr(0, out.find(' '));
}

// The token the stand-in's manager hands out for aObject: the headers in
// its order (Content-Type of an upload, x-amz-date, Authorization), dated
// now so the store takes them for a quarter of an hour.
bool Sign(Stage& aStage, bool aUpload, const char* aObject, Token& aToken) {
  aToken.location = std::string("/") + kBucket + "/" + aObject;
  nsCString date, authorization;
  ovS3RequestSigner::HttpDate(PR_Now(), date);
  const nsCString contentType(aUpload ? "application/octet-stream" : "");
  if (NS_FAILED(aStage.signer->Authorization(nsCString(aUpload ? "PUT" : "GET"), contentType, date,
                                             nsCString(aToken.location.c_str()), authorization)))
    return false;
  aToken.headers.clear();
  if (aUpload) aToken.headers.emplace_back("Content-Type", contentType.get());
  aToken.headers.emplace_back("x-amz-date", date.get());
  aToken.headers.emplace_back("Authorization", authorization.get());
  return true;
}

// A program started with aIn and aOut as its standard input and output
// (-1: this process's), or -1.
pid_t Spawn(const std::vector<std::string>& aArguments, int aIn, int aOut, const std::vector<int>& aCloseInChild) {
  std::vector<char*> argv;
  for (const std::string& a : aArguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (aIn >= 0) dup2(aIn, 0);
    if (aOut >= 0) dup2(aOut, 1);
    for (int fd : aCloseInChild) close(fd);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

struct PipeResult {
  bool ok = false;
  long peakKiB = 0;  // both programs' peaks added: they run at once
};

// aFirst | aSecond, the first reading aInput (or nothing), the second
// writing to aOutput; ok when both exited with 0.
PipeResult RunPipe(const std::vector<std::string>& aFirst, const std::vector<std::string>& aSecond,
                   const std::string& aInput, const std::string& aOutput) {
  PipeResult result;
  int link[2];
  if (pipe(link) != 0) return result;
  const int in = aInput.empty() ? open("/dev/null", O_RDONLY) : open(aInput.c_str(), O_RDONLY);
  const int out = open(aOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t first = Spawn(aFirst, in, link[1], {link[0], link[1], in, out});
  const pid_t second = Spawn(aSecond, link[0], out, {link[0], link[1], in, out});
  close(link[0]);
  close(link[1]);
  close(in);
  close(out);
  result.ok = first > 0 && second > 0;
  for (pid_t pid : {first, second}) {
    if (pid <= 0) continue;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) result.ok = false;
    result.peakKiB += usage.ru_maxrss;
  }
  return result;
}

std::vector<std::string> CurlWith(const Token& aToken, std::vector<std::string> aArguments) {
  std::vector<std::string> command = {"curl", "-s", "-S"};
  for (const auto& [name, value] : aToken.headers) {
    command.push_back("-H");
    command.push_back(name + ": " + value);
  }
  command.insert(command.end(), aArguments.begin(), aArguments.end());
  command.push_back(aToken.Url());
  return command;
}

std::vector<std::string> OpenSsl(const Stage& aStage, bool aEncrypt, const std::string& aOutput) {
  std::vector<std::string> command = {"openssl", "enc", aEncrypt ? "-e" : "-d", "-aes-256-cbc", "-nopad",
                                      "-K", aStage.keyHex, "-iv", aStage.ivHex};
  if (!aOutput.empty()) {
    command.push_back("-out");
    command.push_back(aOutput);
  }
  return command;
}

// openssl | curl -T - of the plain file to aObject; the HTTP code.
PipeResult PipeUp(Stage& aStage, const char* aObject, std::string& aCode) {
  Token token;
  if (!Sign(aStage, true, aObject, token)) return PipeResult();
  const std::string codeFile = aStage.dir + "/curl-code";
  PipeResult result = RunPipe(OpenSsl(aStage, true, ""),
                              CurlWith(token, {"-o", "/dev/null", "-w", "%{http_code}", "-T", "-"}), aStage.plain,
                              codeFile);
  aCode = ReadWhole(codeFile);
  return result;
}

// Where the store keeps aObject's bytes and their MD5.
std::string StoredObject(const Stage& aStage, const char* aObject) {
  return aStage.dir + "/s3/" + kBucket + "/" + aObject + "._S3rver_object";
}
std::string StoredMd5(const Stage& aStage, const char* aObject) {
  std::string md5 = ReadWhole(StoredObject(aStage, aObject) + ".md5");
  while (!md5.empty() && (md5.back() == '\n' || md5.back() == '"')) md5.pop_back();
  if (!md5.empty() && md5.front() == '"') md5.erase(0, 1);
  return md5;
}

Stage& TheStage() {
  static Stage* stage = [] {
    auto* s = new Stage();
    if (!ovtest::PrivateNetworkRefusal().empty()) {
      s->error = "no network namespace: " + ovtest::PrivateNetworkRefusal();
      return s;
    }
    char templ[] = "/tmp/ov-s3bench-XXXXXX";
    if (!mkdtemp(templ)) {
      s->error = "mkdtemp";
      return s;
    }
    s->dir = templ;
    // The files (some GiB) and the store go with the process.
    std::atexit([] {
      Stage& done = TheStage();
      done.store.reset();
      std::error_code ignored;
      fs::remove_all(done.dir, ignored);
      if (!done.profile.empty()) fs::remove_all(done.profile, ignored);
    });
    s->profile = ovtest::StartS3ManagerPlatform();
    if (s->profile.empty()) {
      s->error = "the platform did not start";
      return s;
    }
    fs::create_directories(s->dir + "/log");
    OV_LogInit((s->dir + "/log").c_str(), 64u << 20, 4);
    OV_LogSetOutputSeverity(OV_LOG_SKIN);
    // The stand-in's store takes its default key.
    s->signer = std::make_unique<ovS3RequestSigner>(nsCString("S3RVER"), nsSecretBuffer("S3RVER", 6));

    std::random_device seed;
    std::mt19937_64 random(seed());
    for (unsigned char& c : s->key) c = static_cast<unsigned char>(random());
    for (unsigned char& c : s->iv) c = static_cast<unsigned char>(random());
    s->keyHex = Hex(s->key, sizeof(s->key));
    s->ivHex = Hex(s->iv, sizeof(s->iv));

    s->plain = s->dir + "/plain";
    {
      std::ofstream out(s->plain, std::ios::binary);
      std::vector<uint64_t> block(kStep / 8);
      for (PRInt64 done = 0; done < kFileSize; done += PRInt64(kStep)) {
        for (uint64_t& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(kStep));
      }
      if (!out) {
        s->error = "cannot write the plain file";
        return s;
      }
    }
    s->plainMd5 = Md5(s->plain);
    std::string out;
    if (ovtest::RunShell("openssl enc -aes-256-cbc -nopad -K " + s->keyHex + " -iv " + s->ivHex + " -in '" +
                             s->plain + "' | md5sum",
                         &out) != 0) {
      s->error = "openssl: " + out;
      return s;
    }
    s->cipherMd5 = out.substr(0, out.find(' '));

    fs::create_directories(s->dir + "/s3");
    s->store = std::make_unique<ovtest::ObjectStore>(s->dir + "/s3");
    if (!s->store->WaitUntilListening()) {
      s->error = "s3rver: " + s->store->Output();
      return s;
    }
    // The object every download row fetches.
    std::string code;
    if (!PipeUp(*s, kDownObject, code).ok || code != "200" || StoredMd5(*s, kDownObject) != s->cipherMd5) {
      s->error = "the object to download did not go up: " + code;
      return s;
    }
    return s;
  }();
  return *stage;
}

// This process's peak resident set starts again from its current size.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// aStartKiB: the resident set the row started from (the platform's own,
// for a row in this process), so the growth is the row's buffers.
void Report(benchmark::State& aState, long aPeakKiB, long aStartKiB) {
  aState.SetBytesProcessed(int64_t(aState.iterations()) * kFileSize);
  aState.counters["peak_rss_MiB"] = double(aPeakKiB) / 1024.0;
  aState.counters["rss_growth_MiB"] = double(aPeakKiB - aStartKiB) / 1024.0;
}

// NSS's AES-256-CBC without padding, as the product's streams take it.
class NssCipher {
 public:
  NssCipher(const Stage& aStage, bool aEncrypt) {
    PK11SlotInfo* slot = PK11_GetBestSlot(CKM_AES_CBC, nullptr);
    if (!slot) return;
    SECItem keyItem = {siBuffer, const_cast<unsigned char*>(aStage.key), sizeof(aStage.key)};
    mKey = PK11_ImportSymKey(slot, CKM_AES_CBC, PK11_OriginUnwrap, aEncrypt ? CKA_ENCRYPT : CKA_DECRYPT, &keyItem,
                             nullptr);
    PK11_FreeSlot(slot);
    if (!mKey) return;
    SECItem ivItem = {siBuffer, const_cast<unsigned char*>(aStage.iv), sizeof(aStage.iv)};
    mParameter = PK11_ParamFromIV(CKM_AES_CBC, &ivItem);
    if (mParameter)
      mContext = PK11_CreateContextBySymKey(CKM_AES_CBC, aEncrypt ? CKA_ENCRYPT : CKA_DECRYPT, mKey, mParameter);
  }
  ~NssCipher() {
    if (mContext) PK11_DestroyContext(mContext, PR_TRUE);
    if (mParameter) SECITEM_FreeItem(mParameter, PR_TRUE);
    if (mKey) PK11_FreeSymKey(mKey);
  }
  NssCipher(const NssCipher&) = delete;
  NssCipher& operator=(const NssCipher&) = delete;
  bool Ready() const { return mContext != nullptr; }
  // aLength is a multiple of 16.
  bool Run(const unsigned char* aIn, size_t aLength, unsigned char* aOut) {
    int produced = 0;
    return PK11_CipherOp(mContext, aOut, &produced, int(aLength), aIn, int(aLength)) == SECSuccess &&
           size_t(produced) == aLength;
  }

 private:
  PK11SymKey* mKey = nullptr;
  SECItem* mParameter = nullptr;
  PK11Context* mContext = nullptr;
};

int ConnectToStore() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(4568);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (s >= 0) close(s);
    return -1;
  }
  return s;
}

bool SendAll(int aSocket, const void* aData, size_t aLength) {
  const char* at = static_cast<const char*>(aData);
  while (aLength > 0) {
    const ssize_t n = send(aSocket, at, aLength, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    aLength -= size_t(n);
  }
  return true;
}

std::string RequestHead(const char* aMethod, const Token& aToken, PRInt64 aContentLength) {
  std::string head = std::string(aMethod) + " " + aToken.location + " HTTP/1.1\r\nHost: " + kStore + "\r\n";
  for (const auto& [name, value] : aToken.headers) head += name + ": " + value + "\r\n";
  if (aContentLength >= 0) head += "Content-Length: " + std::to_string(aContentLength) + "\r\n";
  return head + "Connection: close\r\n\r\n";
}

// Reads up to the end of an answer's head; its status code (0 when none)
// and Content-Length (-1 when none), and what came after the head.
int ReadHead(int aSocket, PRInt64& aLength, std::string& aRest) {
  std::string seen;
  char buffer[4096];
  size_t end;
  while ((end = seen.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = recv(aSocket, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    seen.append(buffer, size_t(n));
  }
  aRest = seen.substr(end + 4);
  seen.resize(end + 2);
  aLength = -1;
  for (size_t at = seen.find("\r\n") + 2; at < seen.size();) {
    const size_t next = seen.find("\r\n", at);
    const std::string line = seen.substr(at, next - at);
    if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) aLength = std::stoll(line.substr(15));
    at = next + 2;
  }
  return seen.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(seen.c_str() + 9) : 0;
}

// The floor's PUT: the plain file read in 64 KiB steps, encrypted by NSS
// (the last block filled up to 16 bytes), sent on a plain socket.
std::string FloorUp(Stage& aStage, const char* aObject) {
  Token token;
  if (!Sign(aStage, true, aObject, token)) return "signing failed";
  NssCipher cipher(aStage, true);
  if (!cipher.Ready()) return "NSS refused the key";
  const int file = open(aStage.plain.c_str(), O_RDONLY);
  const int s = ConnectToStore();
  if (file < 0 || s < 0) {
    if (file >= 0) close(file);
    if (s >= 0) close(s);
    return "cannot open the file or the store";
  }
  const PRInt64 cipherLength = (kFileSize + 15) / 16 * 16;
  std::string error;
  const std::string head = RequestHead("PUT", token, cipherLength);
  if (!SendAll(s, head.data(), head.size())) error = "send";
  std::vector<unsigned char> in(kStep), out(kStep);
  while (error.empty()) {
    ssize_t n = read(file, in.data(), in.size());
    if (n < 0) error = "read";
    if (n <= 0) break;
    if (n % 16) {
      memset(in.data() + n, 0, size_t(16 - n % 16));
      n += 16 - n % 16;
    }
    if (!cipher.Run(in.data(), size_t(n), out.data())) error = "cipher";
    else if (!SendAll(s, out.data(), size_t(n))) error = "send";
  }
  PRInt64 length;
  std::string rest;
  if (error.empty()) {
    const int code = ReadHead(s, length, rest);
    if (code != 200) error = "status " + std::to_string(code);
  }
  close(s);
  close(file);
  return error;
}

// The floor's GET: the body decrypted by NSS as it comes and written to
// aOutput, cut to the plain length.
std::string FloorDown(Stage& aStage, const char* aObject, const std::string& aOutput) {
  Token token;
  if (!Sign(aStage, false, aObject, token)) return "signing failed";
  NssCipher cipher(aStage, false);
  if (!cipher.Ready()) return "NSS refused the key";
  const int s = ConnectToStore();
  if (s < 0) return "cannot reach the store";
  const int file = open(aOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string error;
  const std::string head = RequestHead("GET", token, -1);
  PRInt64 length = -1;
  std::string rest;
  if (file < 0) error = "cannot open the output";
  else if (!SendAll(s, head.data(), head.size())) error = "send";
  else if (const int code = ReadHead(s, length, rest); code != 200) error = "status " + std::to_string(code);
  else if (length < 0 || length % 16) error = "no usable Content-Length";
  std::vector<unsigned char> in(kStep + 16), out(kStep + 16);
  size_t held = rest.size();
  memcpy(in.data(), rest.data(), held);
  PRInt64 received = PRInt64(held), written = 0;
  while (error.empty()) {
    const size_t whole = held / 16 * 16;
    if (whole > 0) {
      if (!cipher.Run(in.data(), whole, out.data())) {
        error = "cipher";
        break;
      }
      const size_t keep = size_t(std::min<PRInt64>(PRInt64(whole), kFileSize - written));
      if (write(file, out.data(), keep) != ssize_t(keep)) {
        error = "write";
        break;
      }
      written += PRInt64(keep);
      memmove(in.data(), in.data() + whole, held - whole);
      held -= whole;
    }
    if (received >= length) break;
    const ssize_t n = recv(s, in.data() + held, kStep, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "the body ended early";
      break;
    }
    held += size_t(n);
    received += n;
  }
  if (error.empty() && (received != length || written != kFileSize)) error = "wrong length";
  close(s);
  if (file >= 0) close(file);
  return error;
}

// The key and IV as a source hands them out: a new key object imported
// from their Base64 (one object encrypts one stream).
nsCOMPtr<ovISymetricKey> SourceKey(const Stage& aStage) {
  nsCOMPtr<ovIBase64Utils> base64 = do_GetService(OV_BASE64UTILS_CONTRACTID);
  nsCOMPtr<ovISymetricKey> key = do_CreateInstance(OV_SYMETRICKEY_CONTRACTID);
  if (!base64 || !key) return nullptr;
  nsCString keyText, ivText;
  if (NS_FAILED(base64->Encode(aStage.key, sizeof(aStage.key), PR_FALSE, keyText)) ||
      NS_FAILED(base64->Encode(aStage.iv, sizeof(aStage.iv), PR_FALSE, ivText)))
    return nullptr;
  // The key's texts are padded Base64.
  while (keyText.Length() % 4) keyText.Append('=');
  while (ivText.Length() % 4) ivText.Append('=');
  if (NS_FAILED(key->Import(keyText, ivText))) return nullptr;
  return key;
}

nsCOMPtr<nsILocalFile> LocalFile(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(nsCString(aPath.c_str()), PR_TRUE, getter_AddRefs(file));
  return file;
}

// A channel for aToken's URL with its headers set (replacing).
nsCOMPtr<nsIHttpChannel> TokenChannel(const Token& aToken) {
  nsCOMPtr<nsIURI> uri;
  nsCOMPtr<nsIChannel> channel;
  if (NS_FAILED(NS_NewURI(getter_AddRefs(uri), nsCString(aToken.Url().c_str()))) ||
      NS_FAILED(NS_NewChannel(getter_AddRefs(channel), uri)))
    return nullptr;
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
  if (!http) return nullptr;
  for (const auto& [name, value] : aToken.headers)
    if (NS_FAILED(http->SetRequestHeader(nsCString(name.c_str()), nsCString(value.c_str()), PR_FALSE)))
      return nullptr;
  return http;
}

// Hears one request on the main thread: an upload's answer is read and
// dropped; a download's body goes through the decrypting stream.
class TransferListener final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  explicit TransferListener(nsIOutputStream* aDecrypting) : mDecrypting(aDecrypting) {}
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aInput, PRUint32, PRUint32 aCount) override {
    while (aCount > 0) {
      PRUint32 taken = 0;
      nsresult rv;
      if (mDecrypting) {
        rv = mDecrypting->WriteFrom(aInput, aCount, &taken);
      } else {
        char buffer[4096];
        rv = aInput->Read(buffer, std::min<PRUint32>(aCount, sizeof(buffer)), &taken);
      }
      if (NS_FAILED(rv)) return rv;
      if (taken == 0) return NS_ERROR_UNEXPECTED;
      aCount -= taken;
    }
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatus) override {
    mStatus = aStatus;
    if (mDecrypting) {
      const nsresult closed = mDecrypting->Close();
      if (NS_SUCCEEDED(mStatus)) mStatus = closed;
    }
    mDone = true;
    return NS_OK;
  }
  bool mDone = false;
  nsresult mStatus = NS_OK;

 private:
  ~TransferListener() = default;
  nsCOMPtr<nsIOutputStream> mDecrypting;
};
NS_IMPL_ISUPPORTS(TransferListener, nsIRequestObserver, nsIStreamListener)

// Opens aChannel and runs the main thread's events until its listener
// stopped; the channel's status and the HTTP status, or an error.
std::string RunChannel(nsIHttpChannel* aChannel, TransferListener* aListener) {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (!queues || NS_FAILED(queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue))) || !queue)
    return "no event queue";
  if (NS_FAILED(aChannel->AsyncOpen(aListener, nullptr))) return "AsyncOpen failed";
  while (!aListener->mDone) {
    PLEvent* event = nullptr;
    if (NS_FAILED(queue->WaitForEvent(&event)) || !event) return "the event queue failed";
    queue->HandleEvent(event);
  }
  PRUint32 status = 0;
  aChannel->GetResponseStatus(&status);
  if (NS_FAILED(aListener->mStatus) || status / 100 != 2) {
    char text[64];
    snprintf(text, sizeof(text), "status 0x%08x, HTTP %u", unsigned(aListener->mStatus), status);
    return text;
  }
  return std::string();
}

// The uploader's data path once it holds its token: the file stream, the
// encrypting stream, an 8 KiB buffered stream, as the PUT's upload stream
// of the platform's http: channel.
std::string ChannelUp(Stage& aStage, const char* aObject) {
  Token token;
  if (!Sign(aStage, true, aObject, token)) return "signing failed";
  nsCOMPtr<nsIHttpChannel> channel = TokenChannel(token);
  nsCOMPtr<nsIUploadChannel> upload = do_QueryInterface(channel);
  nsCOMPtr<ovISymetricKey> key = SourceKey(aStage);
  nsCOMPtr<nsIInputStream> file;
  if (!upload || !key || NS_FAILED(NS_NewLocalFileInputStream(getter_AddRefs(file), LocalFile(aStage.plain))))
    return "cannot make the channel, key or file stream";
  nsCOMPtr<ovISymetricEncryptionStream> encrypting = do_CreateInstance(OV_SYMETRICENCRYPTIONSTREAM_CONTRACTID);
  nsCOMPtr<nsIInputStream> buffered;
  if (!encrypting || NS_FAILED(encrypting->Init(file, key, nullptr)) ||
      NS_FAILED(NS_NewBufferedInputStream(getter_AddRefs(buffered), encrypting, 8192)))
    return "cannot make the encrypting stream";
  const PRInt64 cipherLength = (kFileSize + 15) / 16 * 16;
  if (NS_FAILED(upload->SetUploadStream(buffered, nsCString("application/octet-stream"), cipherLength)) ||
      NS_FAILED(channel->SetRequestMethod(nsCString("PUT"))))
    return "the channel refused its upload";
  nsRefPtr<TransferListener> listener = new TransferListener(nullptr);
  return RunChannel(channel, listener);
}

// The downloader's data path once it holds its token: the GET's body
// through the decrypting stream (plain length out of band) into a file.
std::string ChannelDown(Stage& aStage, const char* aObject, const std::string& aOutput) {
  Token token;
  if (!Sign(aStage, false, aObject, token)) return "signing failed";
  nsCOMPtr<nsIHttpChannel> channel = TokenChannel(token);
  nsCOMPtr<ovISymetricKey> key = SourceKey(aStage);
  nsCOMPtr<nsIOutputStream> file;
  if (!channel || !key || NS_FAILED(NS_NewLocalFileOutputStream(getter_AddRefs(file), LocalFile(aOutput))))
    return "cannot make the channel, key or file stream";
  nsCOMPtr<ovISymetricDecryptionStream> decrypting = do_CreateInstance(OV_SYMETRICDECRYPTIONSTREAM_CONTRACTID);
  if (!decrypting || NS_FAILED(decrypting->Init(file, key, kFileSize)) ||
      NS_FAILED(channel->SetRequestMethod(nsCString("GET"))))
    return "cannot make the decrypting stream";
  nsRefPtr<TransferListener> listener = new TransferListener(decrypting);
  return RunChannel(channel, listener);
}

// ---- the product's uploader and downloader ----
//
// They run as the queue and the download manager drive them, with the
// records they look up (the upload request, the File, its source) held in
// memory, the manager client's tokens signed here as the stand-in signs
// them, and the File's data cache a plain file under a real validity map.
// The transfer itself (token handling, streams, channel, piece checks, the
// map's claims) is the product's own.

// A record with its id, text values and named children.
class MemoryResource final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  explicit MemoryResource(std::string aId) : mId(std::move(aId)) {}
  NS_IMETHOD GetId(nsACString& aResult) override {
    aResult.Assign(mId.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetProperty(const nsACString& aName, nsACString& aResult) override {
    auto found = mValues.find(std::string(aName.BeginReading(), aName.Length()));
    aResult.Assign(found == mValues.end() ? "" : found->second.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetInt64Property(const nsACString& aName, PRInt64* aResult) override {
    auto found = mValues.find(std::string(aName.BeginReading(), aName.Length()));
    *aResult = found == mValues.end() ? 0 : std::stoll(found->second);
    return NS_OK;
  }
  NS_IMETHOD HasProperty(const nsACString& aName, PRBool* aResult) override {
    const std::string name(aName.BeginReading(), aName.Length());
    *aResult = mValues.count(name) || mBinary.count(name) ? PR_TRUE : PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD SetProperty(const nsACString& aName, const nsACString& aValue) override {
    mValues[std::string(aName.BeginReading(), aName.Length())] = std::string(aValue.BeginReading(), aValue.Length());
    return NS_OK;
  }
  NS_IMETHOD SetInt64Property(const nsACString& aName, PRInt64 aValue) override {
    mValues[std::string(aName.BeginReading(), aName.Length())] = std::to_string(aValue);
    return NS_OK;
  }
  NS_IMETHOD GetBinaryProperty(const nsACString& aName, ovIBinaryStorage** aResult) override {
    auto found = mBinary.find(std::string(aName.BeginReading(), aName.Length()));
    if (found == mBinary.end()) return NS_ERROR_NOT_AVAILABLE;
    NS_ADDREF(*aResult = found->second);
    return NS_OK;
  }
  NS_IMETHOD GetChild(const nsACString&, const nsACString& aName, ovIResource** aResult) override {
    auto found = mChildren.find(std::string(aName.BeginReading(), aName.Length()));
    *aResult = nullptr;
    if (found != mChildren.end()) NS_ADDREF(*aResult = found->second);
    return NS_OK;
  }
  std::map<std::string, std::string> mValues;
  std::map<std::string, nsCOMPtr<ovIBinaryStorage>> mBinary;
  std::map<std::string, nsCOMPtr<ovIResource>> mChildren;

 private:
  ~MemoryResource() override = default;
  const std::string mId;
};
NS_IMPL_ISUPPORTS(MemoryResource, ovIResource)

class Records final : public restest::DatabaseServiceDoubleBase {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetResource(const nsACString& aId, ovIResource** aResult) override {
    auto found = mById.find(std::string(aId.BeginReading(), aId.Length()));
    if (found == mById.end()) return NS_ERROR_NOT_AVAILABLE;
    NS_ADDREF(*aResult = found->second);
    return NS_OK;
  }
  NS_IMETHOD LookupResource(const nsACString& aId, ovIResource** aResult) override { return GetResource(aId, aResult); }
  MemoryResource* Add(const std::string& aId) {
    nsRefPtr<MemoryResource> made = new MemoryResource(aId);
    mById[aId] = made;
    return made;
  }
  std::map<std::string, nsRefPtr<MemoryResource>> mById;

 private:
  ~Records() = default;
};
NS_IMPL_ISUPPORTS(Records, ovIDatabaseService)

// The File adapter's one answer the uploader needs: the local file.
class LocalFiles final : public ovIFileAdapter {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetBaseAdapter(ovIResourceAdapter**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetBaseAdapter(ovIResourceAdapter*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD OnCreate(ovIResource*, nsISupports*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetComputedProperty(ovIResource*, const nsACString&, nsISupports**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetCustomData(ovIResource*, const nsACString&, nsIURI*, nsIChannel**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD Unpersist(ovIResource*, PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetFile(ovIResource*, nsIFile** aResult) override {
    nsCOMPtr<nsILocalFile> file = LocalFile(mPath);
    if (!file) return NS_ERROR_FILE_NOT_FOUND;
    return CallQueryInterface(file.get(), aResult);
  }
  NS_IMETHOD UpdateFromFile(ovIResource*, nsIFile*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsPluginEnabled(ovIResource*, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetStatusText(PRUint32, PRBool, nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetResourceByHash(nsIVariant*, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetResourcesByHash(nsIVariant*, nsISimpleEnumerator**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  std::string mPath;

 private:
  ~LocalFiles() = default;
};
NS_IMPL_ISUPPORTS(LocalFiles, ovIFileAdapter, ovIResourceAdapter)

// The File's data cache: a file written where the downloader seeks, and a
// real validity map of the File's length.
class PlainCache final : public ovIFileCache {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILECACHE
  std::string mPath;
  nsCOMPtr<ovIDataValidity> mMap;

 private:
  ~PlainCache() = default;
};
NS_IMPL_ISUPPORTS(PlainCache, ovIFileCache)
NS_IMETHODIMP PlainCache::GetIsTemporary(PRBool* aResult) {
  *aResult = PR_TRUE;
  return NS_OK;
}
NS_IMETHODIMP PlainCache::AttachResource(ovIResource*) { return NS_OK; }
NS_IMETHODIMP PlainCache::Terminate() { return NS_OK; }
NS_IMETHODIMP PlainCache::OpenInputStream(PRUint64, nsIInputStream**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PlainCache::GetValidity(ovIDataValidity** aResult) {
  *aResult = mMap;
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}
NS_IMETHODIMP PlainCache::Validate(PRUint32, PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PlainCache::GetFile(nsILocalFile** aResult) {
  nsCOMPtr<nsILocalFile> file = LocalFile(mPath);
  *aResult = file;
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}
NS_IMETHODIMP PlainCache::AddObserver(ovIFileCacheObserver*) { return NS_OK; }
NS_IMETHODIMP PlainCache::RemoveObserver(ovIFileCacheObserver*) { return NS_OK; }
NS_IMETHODIMP PlainCache::OpenOutputStream(PRUint64 aOffset, nsIOutputStream** aResult) {
  // Written in place, as a cache file is (never truncated).
  nsCOMPtr<nsIOutputStream> out;
  nsresult rv = NS_NewLocalFileOutputStream(getter_AddRefs(out), LocalFile(mPath), PR_WRONLY | PR_CREATE_FILE, 0600);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(out, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = seekable->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(aOffset));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = out.forget().take();
  return NS_OK;
}
NS_IMETHODIMP PlainCache::SetValidityMapFile(ovIDataValidity** aResult) { return GetValidity(aResult); }
NS_IMETHODIMP PlainCache::Update(nsIFile*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PlainCache::Invalidate(PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP PlainCache::PlanFlush() { return NS_OK; }
NS_IMETHODIMP PlainCache::IsTerminated(PRBool* aResult) {
  *aResult = PR_FALSE;
  return NS_OK;
}
NS_IMETHODIMP PlainCache::SetTermination(PRBool) { return NS_OK; }

class Caches final : public ovILocalDataCacheManager {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetDataCache(ovIResource*, nsISupports**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetDataCacheAs(ovIResource*, ovIFileCache** aResult) override {
    *aResult = mCache;
    NS_IF_ADDREF(*aResult);
    return mCache ? NS_OK : NS_ERROR_NOT_AVAILABLE;
  }
  NS_IMETHOD RegisterCacheCreator(ovIFileCacheCreator*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfoByHash(nsIVariant*, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfoByPath(const nsACString&, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfo(ovIResource*, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsRefPtr<PlainCache> mCache;

 private:
  ~Caches() = default;
};
NS_IMPL_ISUPPORTS(Caches, ovILocalDataCacheManager)

// The manager client: a token for the stand-in's store, signed as its
// manager signs, completed through the caller's proxy; and the end of
// every transfer.
class TokenIssuer final : public ovIS3ManagerClientService, public ovIExternalStorageObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD getDownloadToken(ovIExternalSource* aSource, ovIAsyncCallListener* aListener) override {
    return Issue(false, aSource, aListener, OV_S3_GET_DOWNLOAD_TOKEN_CALL);
  }
  NS_IMETHOD getUploadToken(ovIResource*, ovIResource*, ovIAsyncCallListener* aListener) override {
    nsCOMPtr<ovIExternalSource> source = do_CreateInstance(OV_EXTERNALSOURCE_CONTRACTID);
    if (!source || NS_FAILED(source->InitFromResource(mUploadSource))) return NS_ERROR_FAILURE;
    return Issue(true, source, aListener, OV_S3_GET_UPLOAD_TOKEN_CALL);
  }
  NS_IMETHOD OnDownloadFinished(ovIExternalStorageDownloader*, nsresult aResult) override {
    mDownloadResult = aResult;
    mDownloadsFinished++;
    return NS_OK;
  }
  NS_IMETHOD OnUploadFinished(ovIExternalStorageUploader*, nsresult) override { return NS_OK; }
  Stage* mStage = nullptr;
  nsCOMPtr<ovIResource> mUploadSource;
  int mDownloadsFinished = 0;
  nsresult mDownloadResult = NS_OK;

 private:
  ~TokenIssuer() = default;
  nsresult Issue(bool aUpload, ovIExternalSource* aSource, ovIAsyncCallListener* aListener, const char* aCall) {
    nsCString uri;
    nsresult rv = aSource->GetUri(uri);
    NS_ENSURE_SUCCESS(rv, rv);
    Token signed_;
    if (!Sign(*mStage, aUpload, uri.get(), signed_)) return NS_ERROR_FAILURE;
    nsRefPtr<ovS3Token> token = new ovS3Token(nsCString(kStore), nsCString(signed_.location.c_str()), aSource);
    for (const auto& [name, value] : signed_.headers) {
      rv = token->AddHeader(nsCString(name.c_str()), nsCString(value.c_str()));
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return aListener->OnCallComplete(static_cast<nsISupports*>(token.get()), nullptr, nsCString(aCall), NS_OK);
  }
};
NS_IMPL_ISUPPORTS(TokenIssuer, ovIS3ManagerClientService, ovIExternalStorageObserver)

// The uploaders queue's part: hears the end of the upload.
class UploadEnd final : public ovIExternalStorageUploadersQueue {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Enqueue(const nsACString&, ovIResource*, ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveUploader(ovIExternalStorageUploader*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD onUploaderFinished(ovIExternalStorageUploader*, nsresult aResult) override {
    mResult = aResult;
    mFinished++;
    return NS_OK;
  }
  int mFinished = 0;
  nsresult mResult = NS_OK;

 private:
  ~UploadEnd() = default;
};
NS_IMPL_ISUPPORTS(UploadEnd, ovIExternalStorageUploadersQueue)

struct Product {
  std::string error;
  nsRefPtr<Records> records;
  nsRefPtr<LocalFiles> files;
  nsRefPtr<Caches> caches;
  nsRefPtr<TokenIssuer> issuer;
  nsRefPtr<UploadEnd> queue;
  nsRefPtr<sessiontest::CredentialsDouble> credentials;
  MemoryResource* file = nullptr;
  MemoryResource* source = nullptr;  // the upload's
  MemoryResource* downloadSource = nullptr;
  int uploads = 0;
};

// Text of aBytes in the padded Base64 a source keeps.
std::string PaddedBase64(const unsigned char* aBytes, PRUint32 aLength) {
  nsCOMPtr<ovIBase64Utils> base64 = do_GetService(OV_BASE64UTILS_CONTRACTID);
  nsCString text;
  if (!base64 || NS_FAILED(base64->Encode(aBytes, aLength, PR_FALSE, text))) return std::string();
  while (text.Length() % 4) text.Append('=');
  return text.get();
}

Product& TheProduct(Stage& aStage) {
  static Product* product = [&] {
    auto* p = new Product();
    p->records = new Records();
    p->files = new LocalFiles();
    p->files->mPath = aStage.plain;
    p->caches = new Caches();
    p->issuer = new TokenIssuer();
    p->issuer->mStage = &aStage;
    p->queue = new UploadEnd();
    p->credentials = new sessiontest::CredentialsDouble();
    p->credentials->mUserId = "alice@users.ovelandi.org";
    ovtest::RegisterServiceDouble(OV_DATABASESERVICE_CONTRACTID, static_cast<ovIDatabaseService*>(p->records));
    ovtest::RegisterServiceDouble(OV_FILEADAPTER_CONTRACTID, static_cast<ovIFileAdapter*>(p->files));
    ovtest::RegisterServiceDouble(OV_LOCALDATACACHEMANAGER_CONTRACTID,
                                  static_cast<ovILocalDataCacheManager*>(p->caches));
    ovtest::RegisterServiceDouble(OV_S3MANAGERCLIENTSERVICE_CONTRACTID,
                                  static_cast<ovIS3ManagerClientService*>(p->issuer));
    ovtest::RegisterServiceDouble(OV_EXTERNALSTORAGEUPLOADERSQUEUE_CONTRACTID,
                                  static_cast<ovIExternalStorageUploadersQueue*>(p->queue));
    ovtest::RegisterServiceDouble(OV_USERCREDENTIALS_CONTRACTID, static_cast<ovIUserCredentials*>(p->credentials));

    // The File, with the piece hashes its share's hashing step writes.
    p->file = p->records->Add("file");
    p->file->SetInt64Property(nsCString("Size"), kFileSize);
    p->records->Add("message");
    MemoryResource* info = p->records->Add("torrent-info");
    const PRUint32 pieceSize = ovBTTorrentGenerator::PieceSize(PRUint64(kFileSize));
    info->SetInt64Property(nsCString("ChunkSize"), pieceSize);
    nsCOMPtr<ovIBinaryStorage> hashes = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID);
    nsCOMPtr<nsIInputStream> plain;
    nsCOMPtr<nsIOutputStream> digests;
    PRUint64 total = 0;
    if (!hashes || NS_FAILED(hashes->Init(4096, PR_UINT32_MAX, nullptr)) ||
        NS_FAILED(hashes->GetOutputStream(0, getter_AddRefs(digests))) ||
        NS_FAILED(NS_NewLocalFileInputStream(getter_AddRefs(plain), LocalFile(aStage.plain))) ||
        NS_FAILED(ovBTTorrentGenerator::HashPieces(plain, pieceSize, digests, &total)) ||
        PRInt64(total) != kFileSize) {
      p->error = "cannot hash the file's pieces";
      return p;
    }
    digests->Close();
    info->mBinary["ChunkHashes"] = hashes;
    p->file->mChildren["TorrentInfo"] = info;

    const std::string key = PaddedBase64(aStage.key, sizeof(aStage.key));
    const std::string iv = PaddedBase64(aStage.iv, sizeof(aStage.iv));
    for (auto [made, uri] : {std::pair<MemoryResource**, const char*>{&p->source, kUpProductObject},
                             std::pair<MemoryResource**, const char*>{&p->downloadSource, kDownObject}}) {
      *made = p->records->Add(std::string("source-") + uri);
      (*made)->SetProperty(nsCString("Type"), nsCString("s3"));
      (*made)->SetProperty(nsCString("Uri"), nsCString(uri));
      (*made)->SetProperty(nsCString("SymKey"), nsCString(key.c_str()));
      (*made)->SetProperty(nsCString("InitialVector"), nsCString(iv.c_str()));
    }
    p->issuer->mUploadSource = p->source;
    return p;
  }();
  return *product;
}

// Runs the main thread's events until aDone.
template <typename Done>
bool RunUntil(Done aDone) {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (!queues || NS_FAILED(queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue))) || !queue)
    return false;
  while (!aDone()) {
    PLEvent* event = nullptr;
    if (NS_FAILED(queue->WaitForEvent(&event)) || !event) return false;
    queue->HandleEvent(event);
  }
  return true;
}

std::string Hexadecimal(nsresult aResult) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08x", unsigned(aResult));
  return text;
}

// One queued upload: a new uploader for a new request record, started as
// the queue starts it, until it tells the queue it finished.
std::string ProductUp(Stage& aStage, Product& aProduct) {
  MemoryResource* request = aProduct.records->Add("upload-" + std::to_string(++aProduct.uploads));
  request->SetProperty(nsCString("Type"), nsCString("s3"));
  request->SetProperty(nsCString("FileResourceID"), nsCString("file"));
  request->SetProperty(nsCString("MessageResourceID"), nsCString("message"));
  request->SetInt64Property(nsCString("State"), OV_EXTSTORAGE_UPLOAD_QUEUED);
  nsresult rv;
  nsCOMPtr<ovIExternalStorageUploader> uploader =
      do_CreateInstance(OV_EXTERNALSTORAGE_UPLOADER_CONTRACTID_PREFIX "s3;1", &rv);
  if (NS_FAILED(rv)) return "no uploader: " + Hexadecimal(rv);
  if (NS_FAILED(rv = uploader->Init(request))) return "Init: " + Hexadecimal(rv);
  const int before = aProduct.queue->mFinished;
  if (NS_FAILED(rv = uploader->Start())) return "Start: " + Hexadecimal(rv);
  if (!RunUntil([&] { return aProduct.queue->mFinished != before; })) return "the event queue failed";
  if (aProduct.queue->mFinished != before + 1) return "the uploader reported more than once";
  if (NS_FAILED(aProduct.queue->mResult)) return "the upload ended with " + Hexadecimal(aProduct.queue->mResult);
  return std::string();
}

// One fetch of the object into the File's data cache, its map all
// missing, as the download manager's fallback drives an S3 downloader.
std::string ProductDown(Stage& aStage, Product& aProduct, const std::string& aOutput) {
  nsRefPtr<PlainCache> cache = new PlainCache();
  cache->mPath = aOutput;
  cache->mMap = do_CreateInstance(OV_DATAVALIDITY_CONTRACTID);
  if (!cache->mMap || NS_FAILED(cache->mMap->Init(PRUint64(kFileSize), ovIDataValidity::STATE_FREE)))
    return "no validity map";
  fs::remove(aOutput);
  aProduct.caches->mCache = cache;
  nsresult rv;
  nsCOMPtr<ovIExternalSource> source = do_CreateInstance(OV_EXTERNALSOURCE_CONTRACTID, &rv);
  if (NS_FAILED(rv) || NS_FAILED(rv = source->InitFromResource(aProduct.downloadSource)))
    return "no source: " + Hexadecimal(rv);
  nsCOMPtr<ovIExternalStorageDownloader> downloader =
      do_CreateInstance(OV_EXTERNALSTORAGE_DOWNLOADER_CONTRACTID_PREFIX "s3;1", &rv);
  if (NS_FAILED(rv)) return "no downloader: " + Hexadecimal(rv);
  nsCOMPtr<ovIDataTransferProtocol> protocol = do_QueryInterface(downloader, &rv);
  if (NS_FAILED(rv)) return "the downloader is no transfer protocol";
  if (NS_FAILED(rv = downloader->Init(source))) return "Init(source): " + Hexadecimal(rv);
  if (NS_FAILED(rv = protocol->Init(aProduct.file))) return "Init(file): " + Hexadecimal(rv);
  const int before = aProduct.issuer->mDownloadsFinished;
  if (NS_FAILED(rv = protocol->Resume())) return "Resume: " + Hexadecimal(rv);
  if (!RunUntil([&] { return aProduct.issuer->mDownloadsFinished != before; })) return "the event queue failed";
  aProduct.caches->mCache = nullptr;
  if (NS_FAILED(aProduct.issuer->mDownloadResult))
    return "the download ended with " + Hexadecimal(aProduct.issuer->mDownloadResult);
  PRUint64 present = 0;
  cache->mMap->GetStateLength(ovIDataValidity::STATE_VALIDATED, &present);
  if (present != PRUint64(kFileSize)) return "only " + std::to_string(present) + " bytes are marked present";
  return std::string();
}

// The stage, or null once the row is skipped with the stage's error.
Stage* StageFor(benchmark::State& aState) {
  Stage& s = TheStage();
  if (!s.error.empty()) {
    aState.SkipWithError(s.error.c_str());
    return nullptr;
  }
  return &s;
}

Product* ProductFor(benchmark::State& aState, Stage& aStage) {
  Product& product = TheProduct(aStage);
  if (!product.error.empty()) {
    aState.SkipWithError(product.error.c_str());
    return nullptr;
  }
  return &product;
}

// A row's check of its last pass: empty when the result holds.
std::string StoredIsCipher(const Stage& aStage, const char* aObject) {
  return StoredMd5(aStage, aObject) == aStage.cipherMd5 ? std::string() : "the stored object is not the cipher text";
}
// The file goes after the check: it is a GiB.
std::string DownloadedIsPlain(const Stage& aStage, const std::string& aOutput) {
  std::string error = Md5(aOutput) == aStage.plainMd5 ? std::string() : "the downloaded file differs";
  fs::remove(aOutput);
  return error;
}

// Whose peak a row reports: this process's, reset before the row and
// grown from where it started, or a pipe's, which each pass reports for
// its two programs.
enum class Peak { kThisProcess, kPipe };

// aTransfer(long& aPipeKiB) moves the file once and returns an error's
// text or empty; aCheck() then checks the last pass's result.
template <typename Transfer, typename Check>
void RunRow(benchmark::State& aState, Peak aPeak, Transfer aTransfer, Check aCheck) {
  const bool own = aPeak == Peak::kThisProcess;
  if (own) ResetPeak();
  const long start = own ? PeakKiB() : 0;
  long pipePeak = 0;
  for (auto _ : aState) {
    long passKiB = 0;
    const std::string error = aTransfer(passKiB);
    pipePeak = std::max(pipePeak, passKiB);
    if (!error.empty()) {
      aState.SkipWithError(error.c_str());
      return;
    }
  }
  const long peak = own ? PeakKiB() : pipePeak;
  const std::string failed = aCheck();
  if (!failed.empty()) aState.SkipWithError(failed.c_str());
  Report(aState, peak, start);
}

void BM_UpOvelandi(benchmark::State& aState) {
  Stage* s = StageFor(aState);
  if (!s) return;
  Product* product = ProductFor(aState, *s);
  if (!product) return;
  RunRow(
      aState, Peak::kThisProcess, [&](long&) { return ProductUp(*s, *product); },
      [&] { return StoredIsCipher(*s, kUpProductObject); });
}

void BM_DownOvelandi(benchmark::State& aState) {
  Stage* s = StageFor(aState);
  if (!s) return;
  Product* product = ProductFor(aState, *s);
  if (!product) return;
  const std::string output = s->dir + "/down-product";
  RunRow(
      aState, Peak::kThisProcess, [&](long&) { return ProductDown(*s, *product, output); },
      [&] { return DownloadedIsPlain(*s, output); });
}

void BM_UpOpensslCurl(benchmark::State& aState) {
  Stage* s = StageFor(aState);
  if (!s) return;
  RunRow(
      aState, Peak::kPipe,
      [&](long& aPipeKiB) {
        std::string code;
        const PipeResult result = PipeUp(*s, kUpPipeObject, code);
        aPipeKiB = result.peakKiB;
        return result.ok && code == "200" ? std::string() : "openssl | curl: " + code;
      },
      [&] { return StoredIsCipher(*s, kUpPipeObject); });
}

void BM_UpFloorNssSocket(benchmark::State& aState) {
  Stage* s = StageFor(aState);
  if (!s) return;
  RunRow(
      aState, Peak::kThisProcess, [&](long&) { return FloorUp(*s, kUpFloorObject); },
      [&] { return StoredIsCipher(*s, kUpFloorObject); });
}

void BM_DownCurlOpenssl(benchmark::State& aState) {
  Stage* s = StageFor(aState);
  if (!s) return;
  const std::string output = s->dir + "/down-pipe";
  RunRow(
      aState, Peak::kPipe,
      [&](long& aPipeKiB) -> std::string {
        Token token;
        if (!Sign(*s, false, kDownObject, token)) return "signing failed";
        // -f: an error answer fails curl instead of being deciphered.
        const PipeResult result = RunPipe(CurlWith(token, {"-f"}), OpenSsl(*s, false, output), "", "/dev/null");
        aPipeKiB = result.peakKiB;
        if (!result.ok) return "curl | openssl failed";
        // Cut to the plain length, as the recipient must (a whole number of
        // blocks here: nothing to cut, but the call is part of the work).
        if (truncate(output.c_str(), kFileSize) != 0) return "truncate";
        return std::string();
      },
      [&] { return DownloadedIsPlain(*s, output); });
}

void BM_DownFloorNssSocket(benchmark::State& aState) {
  Stage* s = StageFor(aState);
  if (!s) return;
  const std::string output = s->dir + "/down-floor";
  RunRow(
      aState, Peak::kThisProcess, [&](long&) { return FloorDown(*s, kDownObject, output); },
      [&] { return DownloadedIsPlain(*s, output); });
}

void BM_UpChannelStreams(benchmark::State& aState) {
  Stage* s = StageFor(aState);
  if (!s) return;
  RunRow(
      aState, Peak::kThisProcess, [&](long&) { return ChannelUp(*s, kUpChannelObject); },
      [&] { return StoredIsCipher(*s, kUpChannelObject); });
}

void BM_DownChannelStreams(benchmark::State& aState) {
  Stage* s = StageFor(aState);
  if (!s) return;
  const std::string output = s->dir + "/down-channel";
  RunRow(
      aState, Peak::kThisProcess, [&](long&) { return ChannelDown(*s, kDownObject, output); },
      [&] { return DownloadedIsPlain(*s, output); });
}

// What a download's piece checks cost: the SHA-1 of every piece of 256 MiB
// in memory through the hashing component the downloader's writer uses,
// beside libcrypto's, which the BitTorrent chunk checks use; same pieces,
// same digests.
constexpr size_t kDigestBytes = 256u << 20;
const std::vector<unsigned char>& DigestInput() {
  static const std::vector<unsigned char> sBytes = [] {
    std::vector<unsigned char> bytes(kDigestBytes);
    std::mt19937_64 random(7);
    for (size_t i = 0; i < bytes.size(); i += 8) {
      const uint64_t word = random();
      memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
  }();
  return sBytes;
}
const PRUint32 kDigestPiece = ovBTTorrentGenerator::PieceSize(PRUint64(kFileSize));

void BM_PieceDigestsHashUtil(benchmark::State& aState) {
  // The stage starts the platform the hashing component lives in.
  if (!StageFor(aState)) return;
  const std::vector<unsigned char>& bytes = DigestInput();
  nsCOMPtr<ovIHashUtil> hasher = do_CreateInstance(OV_HASHUTIL_CONTRACTID);
  PRUint32 length = 0;
  if (!hasher || NS_FAILED(hasher->Init(OV_HASH_SHA1, &length)) || length != 20) {
    aState.SkipWithError("no SHA-1");
    return;
  }
  std::string digests;
  for (auto _ : aState) {
    digests.clear();
    for (size_t at = 0; at < bytes.size(); at += kDigestPiece) {
      PRUint8 digest[20];
      if (NS_FAILED(hasher->Update(bytes.data() + at, PRUint32(std::min<size_t>(kDigestPiece, bytes.size() - at)))) ||
          NS_FAILED(hasher->Finish(digest)) || NS_FAILED(hasher->Reset())) {
        aState.SkipWithError("hashing failed");
        return;
      }
      digests.append(reinterpret_cast<const char*>(digest), 20);
    }
  }
  // The same digests as libcrypto's.
  for (size_t at = 0, i = 0; at < bytes.size(); at += kDigestPiece, i += 20) {
    unsigned char digest[20];
    unsigned int length20 = 0;
    EVP_Digest(bytes.data() + at, std::min<size_t>(kDigestPiece, bytes.size() - at), digest, &length20, EVP_sha1(),
               nullptr);
    if (digests.compare(i, 20, reinterpret_cast<const char*>(digest), 20) != 0) {
      aState.SkipWithError("a digest differs from libcrypto's");
      return;
    }
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(bytes.size()));
}

void BM_PieceDigestsLibcrypto(benchmark::State& aState) {
  const std::vector<unsigned char>& bytes = DigestInput();
  for (auto _ : aState) {
    for (size_t at = 0; at < bytes.size(); at += kDigestPiece) {
      unsigned char digest[20];
      unsigned int length = 0;
      if (EVP_Digest(bytes.data() + at, std::min<size_t>(kDigestPiece, bytes.size() - at), digest, &length,
                     EVP_sha1(), nullptr) != 1) {
        aState.SkipWithError("hashing failed");
        return;
      }
      benchmark::DoNotOptimize(digest);
    }
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(bytes.size()));
}

BENCHMARK(BM_UpOvelandi)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UpOpensslCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UpFloorNssSocket)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UpChannelStreams)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DownOvelandi)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DownCurlOpenssl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DownFloorNssSocket)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DownChannelStreams)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PieceDigestsHashUtil)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PieceDigestsLibcrypto)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
