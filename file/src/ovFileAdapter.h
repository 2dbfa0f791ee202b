// The adapter of the type "File" (see ovIFileAdapter.h) and the base of the
// Audio, Image, Video and FileList adapters, which replace some of its
// operations. No state beyond the base adapter; the description manager
// sets that once, right after creation, before other threads see the
// adapter.
#ifndef OV_FILE_SRC_OVFILEADAPTER_H_
#define OV_FILE_SRC_OVFILEADAPTER_H_

#include "nsCOMPtr.h"
#include "ovIFileAdapter.h"

class ovIFileCache;
class ovIImage;

class ovFileAdapter : public ovIFileAdapter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCEADAPTER
  OV_DECL_OVIFILEADAPTER

  ovFileAdapter() = default;

  // Fills "Name", "OriginalExtension", "MimeType" and "Version" from the
  // file (the context's MIME type when it has one), then records the file
  // in the cache (Update).
  nsresult SetFileMetadata(ovIResource* aResource, ovIFileCache* aCache, nsIFile* aFile,
                                  ovIFileCreationContext* aContext);

 protected:
  virtual ~ovFileAdapter() = default;

  // The start shared by the media adapters' OnCreate: the base adapter's
  // OnCreate, then the file of a file creation context. aFile stays null
  // (with success) when the context is none or of another kind.
  nsresult BeginMediaCreate(ovIResource* aResource, nsISupports* aContext, nsCOMPtr<nsIFile>& aFile);
  // A JPEG of aPicture fitted into the box, stored as "Thumbnail".
  nsresult StoreThumbnail(ovIResource* aResource, ovIImage* aPicture, PRUint32 aWidth, PRUint32 aHeight);
  // The error line of a media file that does not load; aKind is "audio",
  // "image" or "video".
  void LogNotLoaded(const char* aKind, nsIFile* aFile);
  // A new file cache bound to the resource, for OnCreate; a collecting
  // creation context gets the local information the cache makes.
  nsresult NewBoundFileCache(ovIResource* aResource, nsCOMPtr<ovIFileCache>& aCache, nsISupports* aContext);

  nsCOMPtr<ovIResourceAdapter> mBaseAdapter;
};

#endif  // OV_FILE_SRC_OVFILEADAPTER_H_
