#include "bittorrent/src/ovTorrentResourceUtil.h"

#include "bittorrent/src/ovBTChunkChecker.h"
#include "bittorrent/src/ovTorrentFile.h"
#include "core/src/ovMIMEService.h"
#include "nsComponentManagerUtils.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIChannel.h"
#include "nsIHttpChannel.h"
#include "nsIIOService.h"
#include "nsILocalFile.h"
#include "nsIMIMEService.h"
#include "nsIOutputStream.h"
#include "nsIPipe.h"
#include "nsIProxyObjectManager.h"
#include "nsIURI.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "ovBTErrors.h"
#include "ovIBTBinaryData.h"
#include "ovIBackgroundThreadPool.h"
#include "ovIBinaryStorage.h"
#include "ovIDatabaseDataSource.h"
#include "ovIFileHelper.h"
#include "ovIOperationListener.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"
#include "ovIResourceValueEditor.h"
#include "ovLog.h"
#include "prmem.h"

#define OV_LOG_MODULE "bittorrent"

NS_IMPL_THREADSAFE_ISUPPORTS4(ovTorrentResourceUtil, ovITorrentResourceUtil, ovITorrentFileCallback,
                              nsIStreamListener, ovIBackgroundThreadCallback)

namespace {

const char kBackgroundThread[] = "ovelandi.background";

std::string Text(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

nsresult NewBinary(const std::string& aBytes, ovIBinaryStorage** aResult) {
  nsresult rv;
  nsCOMPtr<ovIBinaryStorage> storage = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  rv = storage->Init(1024, PR_UINT32_MAX, nullptr);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIOutputStream> out;
  rv = storage->GetOutputStream(0, getter_AddRefs(out));
  if (NS_FAILED(rv)) return rv;
  PRUint32 written = 0;
  if (!aBytes.empty()) {
    rv = out->Write(aBytes.data(), PRUint32(aBytes.size()), &written);
    if (NS_FAILED(rv)) return rv;
    if (written != aBytes.size()) return NS_ERROR_UNEXPECTED;
  }
  rv = out->Close();
  if (NS_FAILED(rv)) return rv;
  *aResult = storage.forget().take();
  return NS_OK;
}

nsresult BytesOf(ovIBTBinaryData* aData, std::string& aBytes) {
  PRUint8* raw = nullptr;
  PRUint32 length = 0;
  nsresult rv = aData->GetRawData(&raw, &length);
  if (NS_FAILED(rv)) return rv;
  aBytes.assign(reinterpret_cast<char*>(raw), length);
  PR_Free(raw);
  return NS_OK;
}

}  // namespace

std::string ovTorrentResourceUtil::FileHash(const std::string& aInfoHash, PRUint32 aCount,
                                            const std::string& aDirectory, const std::string& aFileName) {
  if (aCount == 1) return aInfoHash;
  static const char kHex[] = "0123456789ABCDEF";
  std::string input;
  for (unsigned char c : aInfoHash) {
    input += kHex[c >> 4];
    input += kHex[c & 15];
  }
  input += aDirectory;
  input += aFileName;
  PRUint8 digest[ovBTChunkChecker::kDigestLength];
  if (NS_FAILED(ovBTChunkChecker::Sha1(reinterpret_cast<const PRUint8*>(input.data()), PRUint32(input.size()),
                                       digest)))
    return std::string();
  return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

const char* ovTorrentResourceUtil::TypeOfMime(const nsACString& aMimeType) {
  const std::string prefix = Text(aMimeType).substr(0, 5);
  if (prefix == "image") return "Image";
  if (prefix == "video") return "Video";
  if (prefix == "audio") return "Audio";
  return "File";
}

namespace {

nsresult NameOf(const nsACString& aFileName, nsIMIMEService* aMime, nsACString& aBaseName, nsACString& aExtension,
                nsACString& aMimeType, const char** aType) {
  // Names are UTF-8; other bytes would be converted away (a name could
  // then read as another one).
  NS_ENSURE_TRUE_LOGGED(IsUTF8(aFileName), "IsUTF8(aFileName)", OV_ERROR_BT_BAD_DATA);
  nsresult rv;
  nsCOMPtr<nsILocalFile> local = do_CreateInstance(NS_LOCAL_FILE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The object only types and splits the name.
  rv = local->InitWithPath(NS_LITERAL_STRING("/"));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = local->Append(NS_ConvertUTF8toUTF16(aFileName));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString mimeType;
  if (!aMime || NS_FAILED(aMime->GetTypeFromFile(local, mimeType))) mimeType.Truncate();
  *aType = ovTorrentResourceUtil::TypeOfMime(mimeType);
  aMimeType.Assign(mimeType);
  nsCOMPtr<ovIFileHelper> helper = do_CreateInstance(OV_FILEHELPER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = helper->SetFile(local);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = helper->GetBaseName(aBaseName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = helper->GetExtension(aExtension);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace

nsresult ovTorrentResourceUtil::NameFile(const nsACString& aFileName, nsIMIMEService* aMime, nsACString& aBaseName,
                                         nsACString& aExtension, nsACString& aMimeType, const char** aType) {
  return NameOf(aFileName, aMime, aBaseName, aExtension, aMimeType, aType);
}

nsresult ovTorrentResourceUtil::TakeServices() {
  nsresult rv = NS_OK;
  if (!mFactory) {
    mFactory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!mMime) {
    mMime = do_GetService(OV_MIMESERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!mDataSource) {
    mDataSource = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovTorrentResourceUtil::createResource(const nsACString& aSpec, ovIOperationListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(!mInProgress, "!mInProgress", NS_ERROR_FAILURE);
  nsresult rv = TakeServices();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIURI> uri;
  rv = NS_NewURI(getter_AddRefs(uri), aSpec);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString scheme;
  rv = uri->GetScheme(scheme);
  NS_ENSURE_SUCCESS(rv, rv);
  scheme.ToLowerCase();
  if (scheme.EqualsLiteral("http") || scheme.EqualsLiteral("ftp")) {
    mOriginURI.Assign(aSpec);
  } else {
    mOriginURI.Truncate();
  }
  nsCOMPtr<nsIChannel> channel;
  rv = NS_NewChannel(getter_AddRefs(channel), uri);
  NS_ENSURE_SUCCESS(rv, rv);
  mChannel = channel;
  mInProgress = true;
  mListener = nullptr;
  if (aListener) {
    rv = NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(ovIOperationListener), aListener,
                              PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(mListener));
  }
  if (NS_SUCCEEDED(rv)) rv = mChannel->AsyncOpen(this, nullptr);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Cannot open %s: 0x%08x", PromiseFlatCString(aSpec).get(),
                 unsigned(rv));
    mChannel = nullptr;
    mListener = nullptr;
    mInProgress = false;
    return rv;
  }
  return NS_OK;
}

NS_IMETHODIMP ovTorrentResourceUtil::OnStartRequest(nsIRequest* aRequest, nsISupports* aContext) {
  mPipeIn = nullptr;
  mPipeOut = nullptr;
  nsresult rv = NS_NewPipe2(getter_AddRefs(mPipeIn), getter_AddRefs(mPipeOut), PR_TRUE, PR_TRUE, kPipeSegmentSize,
                            kPipeSegments);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovTorrentResourceUtil::OnDataAvailable(nsIRequest* aRequest, nsISupports* aContext,
                                                     nsIInputStream* aInputStream, PRUint32 aOffset, PRUint32 aCount) {
  NS_ENSURE_TRUE_LOGGED(mPipeOut, "mPipeOut", NS_ERROR_UNEXPECTED);
  PRUint32 numWritten = 0;
  char buffer[4096];
  while (numWritten < aCount) {
    PRUint32 wanted = aCount - numWritten < sizeof(buffer) ? aCount - numWritten : PRUint32(sizeof(buffer));
    PRUint32 read = 0;
    nsresult rv = aInputStream->Read(buffer, wanted, &read);
    NS_ENSURE_SUCCESS(rv, rv);
    if (read == 0) break;
    PRUint32 written = 0;
    rv = mPipeOut->Write(buffer, read, &written);
    // A full pipe: the .torrent is larger than the pipe holds.
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) break;
    NS_ENSURE_SUCCESS(rv, rv);
    numWritten += written;
    if (written < read) break;
  }
  NS_ENSURE_TRUE_LOGGED(aCount == numWritten, "(aCount == numWritten)", NS_ERROR_UNEXPECTED);
  return NS_OK;
}

NS_IMETHODIMP ovTorrentResourceUtil::OnStopRequest(nsIRequest* aRequest, nsISupports* aContext,
                                                   nsresult aStatusCode) {
  nsresult status = aStatusCode;
  // An HTTP error answer carries a body but no torrent.
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(aRequest);
  if (NS_SUCCEEDED(status) && http) {
    PRBool succeeded = PR_FALSE;
    if (NS_FAILED(http->GetRequestSucceeded(&succeeded)) || !succeeded) status = NS_ERROR_FAILURE;
  }
  if (NS_SUCCEEDED(status) && !mPipeIn) status = NS_ERROR_UNEXPECTED;
  mChannel = nullptr;
  if (mPipeOut) mPipeOut->Close();
  mPipeOut = nullptr;
  nsresult rv;
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  nsCOMPtr<ovIBackgroundThreadCallback> proxy;
  if (NS_SUCCEEDED(rv)) {
    rv = pool->GetProxyForObject(static_cast<ovIBackgroundThreadCallback*>(this),
                                 NS_GET_IID(ovIBackgroundThreadCallback), kBackgroundThread, getter_AddRefs(proxy));
  }
  if (NS_SUCCEEDED(rv)) rv = proxy->OnThreadCallback(nullptr, PRUint32(status));
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Cannot reach %s: 0x%08x", kBackgroundThread, unsigned(rv));
    Process(rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovTorrentResourceUtil::OnThreadCallback(nsISupports* aParam, PRUint32 aValue) {
  Process(nsresult(aValue));
  return NS_OK;
}

void ovTorrentResourceUtil::Process(nsresult aStatus) {
  nsresult result = NS_FAILED(aStatus) ? aStatus : ReadTorrent();
  if (NS_FAILED(result))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Import of a .torrent failed: 0x%08x", unsigned(result));
  mPipeIn = nullptr;
  mTorrent = nullptr;
  mInfoHash.clear();
  mPieces.clear();
  mTrackerURL.Truncate();
  mEntries.clear();
  mResources.clear();
  nsCOMPtr<ovIOperationListener> listener = mListener.forget();
  nsCOMPtr<ovIResource> subject = mResult.forget();
  mInProgress = false;
  if (listener) listener->OnAsyncResult(NS_SUCCEEDED(result) ? subject.get() : nullptr, nullptr, kOperation, result);
}

nsresult ovTorrentResourceUtil::ReadTorrent() {
  mTorrent = new (std::nothrow) ovTorrentFile();
  NS_ENSURE_TRUE_LOGGED(mTorrent, "torrent", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = mTorrent->Init(mPipeIn);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mTorrent->EnumerateFiles(this);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(mResources.size() > 0, "mResources.Count() > 0", OV_ERROR_BT_NO_FILES);

  rv = mFactory->CreateResourceByName(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("Torrent"),
                                      getter_AddRefs(mResult));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString name;
  rv = mTorrent->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mResult->SetProperty(NS_LITERAL_CSTRING("Name"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceValueEditor> items;
  rv = mResult->GetPropertyEditor(NS_LITERAL_CSTRING("Item"), getter_AddRefs(items));
  NS_ENSURE_SUCCESS(rv, rv);
  for (const auto& file : mResources) {
    rv = WriteTorrentInfo(file);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mDataSource->Persist(file);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> metadata;
    rv = file->GetMetadata(getter_AddRefs(metadata));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(metadata, "metadata", NS_ERROR_UNEXPECTED);
    rv = metadata->SetBoolProperty(NS_LITERAL_CSTRING("IsPublished"), PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString id;
    rv = file->GetId(id);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = items->AddValue(id);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = mDataSource->Persist(mResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovTorrentResourceUtil::WriteTorrentInfo(ovIResource* aFile) {
  nsCOMPtr<ovIResource> info;
  nsresult rv =
      aFile->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"), getter_AddRefs(info));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBinaryStorage> value;
  rv = NewBinary(mInfoHash, getter_AddRefs(value));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = info->SetBinaryProperty(NS_LITERAL_CSTRING("InfoHash"), value);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = NewBinary(mPieces, getter_AddRefs(value));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = info->SetBinaryProperty(NS_LITERAL_CSTRING("ChunkHashes"), value);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = info->SetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), mPieceLength);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = info->SetProperty(NS_LITERAL_CSTRING("TrackerURL"), mTrackerURL);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const Entry& entry : mEntries) {
    nsCOMPtr<ovIResource> child;
    rv = info->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"),
                           getter_AddRefs(child));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = NewBinary(entry.hash, getter_AddRefs(value));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = child->SetBinaryProperty(NS_LITERAL_CSTRING("FileHash"), value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = child->SetInt64Property(NS_LITERAL_CSTRING("FileSize"), entry.size);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = child->SetProperty(NS_LITERAL_CSTRING("PathInfix"), nsCString(entry.directory.c_str()));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovTorrentResourceUtil::OnFile(PRUint32 aIndex, PRUint32 aCount, PRInt64 aOffset, PRInt64 aLength,
                                            const nsACString& aDirectory, const nsACString& aFileName) {
  nsCString baseName, extension, mimeType;
  const char* type = "File";
  nsresult rv = NameFile(aFileName, mMime, baseName, extension, mimeType, &type);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> file;
  rv = mFactory->CreateResourceByName(NS_LITERAL_CSTRING(OV_RESOURCE_NS), nsDependentCString(type),
                                      getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->SetProperty(NS_LITERAL_CSTRING("Name"), baseName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->SetInt64Property(NS_LITERAL_CSTRING("Size"), aLength);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->SetProperty(NS_LITERAL_CSTRING("MimeType"), mimeType);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->SetProperty(NS_LITERAL_CSTRING("OriginalExtension"), extension);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->SetProperty(NS_LITERAL_CSTRING("OriginMimeType"), NS_LITERAL_CSTRING("application/x-bittorrent"));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!mOriginURI.IsEmpty()) {
    rv = file->SetProperty(NS_LITERAL_CSTRING("OriginURI"), mOriginURI);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (mEntries.empty()) {
    nsCOMPtr<ovIBTBinaryData> data;
    rv = mTorrent->GetInfoHash(getter_AddRefs(data));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = BytesOf(data, mInfoHash);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mTorrent->GetPieces(getter_AddRefs(data));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = BytesOf(data, mPieces);
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 pieceLength = 0;
    rv = mTorrent->GetPieceLength(&pieceLength);
    NS_ENSURE_SUCCESS(rv, rv);
    mPieceLength = pieceLength;
    rv = mTorrent->GetTrackerURL(mTrackerURL);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  const std::string hash = FileHash(mInfoHash, aCount, Text(aDirectory), Text(aFileName));
  NS_ENSURE_TRUE_LOGGED(hash.size() == ovBTChunkChecker::kDigestLength, "hashLen == w", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIBinaryStorage> value;
  rv = NewBinary(hash, getter_AddRefs(value));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->SetBinaryProperty(NS_LITERAL_CSTRING("Hash"), value);
  NS_ENSURE_SUCCESS(rv, rv);
  mEntries.push_back(Entry{hash, aLength, Text(aDirectory)});
  mResources.push_back(file);
  return NS_OK;
}
