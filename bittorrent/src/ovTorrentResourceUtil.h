// The torrent resource utility (see ovITorrentResourceUtil.h). The
// .torrent's bytes go into a non-blocking pipe of 64 segments of 16384
// bytes; a larger file fails the transfer. No lock: mInProgress keeps a
// second import out and is cleared only after the finished import's
// members were reset and its listener taken.
#ifndef OV_BITTORRENT_SRC_OVTORRENTRESOURCEUTIL_H_
#define OV_BITTORRENT_SRC_OVTORRENTRESOURCEUTIL_H_

#include <atomic>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIChannel.h"
#include "nsIStreamListener.h"
#include "nsString.h"
#include "ovIBackgroundThreadCallback.h"
#include "bittorrent/src/ovTorrentFile.h"
#include "ovITorrentFile.h"
#include "ovITorrentResourceUtil.h"

class nsIMIMEService;
class ovIDatabaseDataSource;
class ovIOperationListener;
class ovIResource;
class ovIResourceFactory;

class ovTorrentResourceUtil final : public ovITorrentResourceUtil,
                                    public ovITorrentFileCallback,
                                    public nsIStreamListener,
                                    public ovIBackgroundThreadCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITORRENTRESOURCEUTIL
  NS_IMETHOD OnFile(PRUint32 aIndex, PRUint32 aCount, PRInt64 aOffset, PRInt64 aLength,
                    const nsACString& aDirectory, const nsACString& aFileName) override;
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER
  NS_IMETHOD OnThreadCallback(nsISupports* aParam, PRUint32 aValue) override;

  ovTorrentResourceUtil() = default;

  static constexpr PRUint32 kPipeSegmentSize = 16384;
  static constexpr PRUint32 kPipeSegments = 64;
  static constexpr const char* kOperation = "ovITorrentResourceUtil.createResource";

  // A file's "Hash": the info hash for a single-file torrent, else the
  // SHA-1 of the upper-case hexadecimal info hash, the directory and the
  // name, without separators.
  static std::string FileHash(const std::string& aInfoHash, PRUint32 aCount, const std::string& aDirectory,
                              const std::string& aFileName);
  // Splits a torrent's file name into base name and extension and types it
  // (aMime may be null: no MIME type, "File").
  static nsresult NameFile(const nsACString& aFileName, nsIMIMEService* aMime, nsACString& aBaseName,
                           nsACString& aExtension, nsACString& aMimeType, const char** aType);
  // The resource type of a MIME type: "Image", "Video", "Audio" or "File".
  static const char* TypeOfMime(const nsACString& aMimeType);

 private:
  ~ovTorrentResourceUtil() = default;

  struct Entry {
    std::string hash;
    PRInt64 size = 0;
    std::string directory;
  };

  nsresult TakeServices();
  void Process(nsresult aStatus);
  nsresult ReadTorrent();
  nsresult WriteTorrentInfo(ovIResource* aFile);

  std::atomic<bool> mInProgress{false};
  nsCOMPtr<ovIOperationListener> mListener;
  nsCString mOriginURI;
  nsCOMPtr<nsIChannel> mChannel;
  nsCOMPtr<nsIAsyncInputStream> mPipeIn;
  nsCOMPtr<nsIAsyncOutputStream> mPipeOut;
  nsRefPtr<ovTorrentFile> mTorrent;
  // What every file's TorrentInfo holds: the torrent's values and one
  // entry per file, in file order.
  std::string mInfoHash;
  std::string mPieces;
  PRInt64 mPieceLength = 0;
  nsCString mTrackerURL;
  std::vector<Entry> mEntries;
  std::vector<nsCOMPtr<ovIResource>> mResources;
  nsCOMPtr<ovIResource> mResult;

  nsCOMPtr<ovIResourceFactory> mFactory;
  nsCOMPtr<nsIMIMEService> mMime;
  nsCOMPtr<ovIDatabaseDataSource> mDataSource;
};

#endif  // OV_BITTORRENT_SRC_OVTORRENTRESOURCEUTIL_H_
