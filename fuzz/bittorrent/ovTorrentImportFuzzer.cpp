// The import's walk over a .torrent from anywhere: every file the checks
// let through gets a name, an extension and a type, and a 20-byte "Hash"
// (the info hash itself for a single file).
#include <cstring>
#include <string>

#include "bittorrent/src/ovBTMetainfoCheck.h"
#include "bittorrent/src/ovTorrentFile.h"
#include "bittorrent/src/ovTorrentResourceUtil.h"
#include "core/src/ovFileHelper.h"
#include "fuzz/bittorrent/BTFuzzSupport.h"
#include "module/ovModuleFactory.h"
#include "nsIStringInputStream.h"
#include "ovBTErrors.h"
#include "ovIBTBinaryData.h"
#include "prmem.h"

using btfuzz::Check;

namespace {

class Namer final : public ovITorrentFileCallback {
 public:
  NS_DECL_ISUPPORTS
  explicit Namer(const std::string& aInfoHash) : mInfoHash(aInfoHash) {}
  NS_IMETHOD OnFile(PRUint32 aIndex, PRUint32 aCount, PRInt64 aOffset, PRInt64 aLength, const nsACString& aDirectory,
                    const nsACString& aFileName) override {
    nsCString base, extension, mime;
    const char* type = nullptr;
    nsresult rv = ovTorrentResourceUtil::NameFile(aFileName, nullptr, base, extension, mime, &type);
    // A name that is not UTF-8 is refused, and the import with it.
    if (!IsUTF8(aFileName)) {
      Check(rv == OV_ERROR_BT_BAD_DATA);
      mRefused = true;
      return rv;
    }
    Check(NS_SUCCEEDED(rv));
    Check(type && std::string(type) == "File" && mime.IsEmpty());
    // Files come in order, each right after the one before.
    Check(aIndex == mFiles && aCount > 0 && aIndex < aCount);
    Check(aOffset == mNextOffset && aLength >= 0);
    mNextOffset += aLength;
    // What becomes a path under the download folder: a name and, for a
    // folder torrent, directories that each pass the engine's checks, so
    // nothing can climb out of the folder or hide a separator.
    Check(NS_SUCCEEDED(ovBTMetainfoCheck::CheckComponent(aFileName)));
    const std::string directory(aDirectory.BeginReading(), aDirectory.Length());
    // A folder torrent may hold a single file, which keeps its directory.
    if (aCount > 1) Check(!directory.empty());
    if (!directory.empty()) {
      size_t start = 0;
      for (;;) {
        size_t slash = directory.find('/', start);
        const std::string part = directory.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        Check(NS_SUCCEEDED(ovBTMetainfoCheck::CheckComponent(nsDependentCString(part.c_str(), PRUint32(part.size())))));
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
    }
    // The extension is the text after the name's last dot.
    const std::string name(aFileName.BeginReading(), aFileName.Length());
    const std::string ext(extension.get(), extension.Length());
    if (!ext.empty()) Check(name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0);
    const std::string hash = ovTorrentResourceUtil::FileHash(
        mInfoHash, aCount, std::string(aDirectory.BeginReading(), aDirectory.Length()), name);
    Check(hash.size() == 20);
    if (aCount == 1) Check(hash == mInfoHash);
    ++mFiles;
    return NS_OK;
  }
  PRUint32 mFiles = 0;
  PRInt64 mNextOffset = 0;
  bool mRefused = false;

 private:
  ~Namer() = default;
  std::string mInfoHash;
};
NS_IMPL_ISUPPORTS(Namer, ovITorrentFileCallback)

void RegisterFileHelper() {
  static bool sDone = false;
  if (sDone) return;
  sDone = true;
  static nsModuleComponentInfo sInfo;
  const ovModuleRowSpec& row = kOvModuleRows[14];
  Check(sInfo.mCID.Parse(row.mCID));
  sInfo.mDescription = row.mDescription;
  sInfo.mContractID = row.mContractID;
  sInfo.mConstructor = ovModuleConstruct<ovFileHelper, false>;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  Check(NS_SUCCEEDED(NS_GetComponentRegistrar(getter_AddRefs(registrar))));
  nsCOMPtr<nsIGenericFactory> factory;
  Check(NS_SUCCEEDED(NS_NewGenericFactory(getter_AddRefs(factory), &sInfo)));
  Check(NS_SUCCEEDED(registrar->RegisterFactory(sInfo.mCID, sInfo.mDescription, sInfo.mContractID, factory)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  btfuzz::StartPlatform();
  RegisterFileHelper();
  // The import's pipe holds no more.
  if (aSize > ovTorrentResourceUtil::kPipeSegmentSize * ovTorrentResourceUtil::kPipeSegments) return 0;
  nsCOMPtr<nsIInputStream> stream;
  if (NS_FAILED(NS_NewByteInputStream(getter_AddRefs(stream), reinterpret_cast<const char*>(aData), PRInt32(aSize),
                                      NS_ASSIGNMENT_COPY)))
    return 0;
  nsRefPtr<ovTorrentFile> torrent = new ovTorrentFile();
  if (NS_FAILED(torrent->Init(stream))) return 0;
  nsCOMPtr<ovIBTBinaryData> hash;
  if (NS_FAILED(torrent->GetInfoHash(getter_AddRefs(hash))) || !hash) return 0;
  PRUint8* raw = nullptr;
  PRUint32 length = 0;
  Check(NS_SUCCEEDED(hash->GetRawData(&raw, &length)) && length == 20);
  std::string infoHash(reinterpret_cast<char*>(raw), length);
  PR_Free(raw);
  nsRefPtr<Namer> namer = new Namer(infoHash);
  nsresult walked = torrent->EnumerateFiles(namer);
  if (namer->mRefused) {
    Check(walked == OV_ERROR_BT_BAD_DATA);
    return 0;
  }
  Check(NS_SUCCEEDED(walked));
  PRUint32 files = 0;
  torrent->GetTotalFiles(&files);
  Check(namer->mFiles == files && files > 0);
  return 0;
}
