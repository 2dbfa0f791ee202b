/*
 * Stores a video's numbers and thumbnail when its resource is created, and serves a preview at
 * full size on request. Both paths load the file into a new video object and choose the picture
 * with SelectPreview, so they follow the same rule. They differ on failure: OnCreate still
 * succeeds when the video does not load or gives no preview, while GetCustomData returns the
 * error.
 */
#include "file/src/ovVideoAdapter.h"

#include "nsComponentManagerUtils.h"
#include "nsIChannel.h"
#include "nsIFile.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsNetUtil.h"
#include "ovIImage.h"
#include "ovIResource.h"
#include "ovIVideo.h"
#include "ovLog.h"

#define OV_LOG_MODULE "file"

namespace {

// Up to five key pictures, the last one kept. A video that refuses
// previews (NS_ERROR_NOT_AVAILABLE) gives the last picture it gave, if
// any; any other failure (the end of the stream among them) ends the
// selection with that failure.
nsresult SelectPreview(ovIVideo* aVideo, nsCOMPtr<ovIImage>& aPreview) {
  // Cleared first, so the caller holds null after a failure.
  aPreview = nullptr;
  nsCOMPtr<ovIImage> last;
  // Each call goes on after the picture before it, so i = 0 to 4 walks through five successive key
  // pictures and keeps the fifth. A stream with only three fails on the fourth call and gives no
  // preview at all.
  for (int i = 0; i < 5; ++i) {
    nsCOMPtr<ovIImage> picture;
    nsresult rv = aVideo->ExtractPreview(PR_TRUE, getter_AddRefs(picture));
    if (rv == NS_ERROR_NOT_AVAILABLE) {
      if (!last) return NS_ERROR_NOT_AVAILABLE;
      break;
    }
    NS_ENSURE_SUCCESS(rv, rv);
    last = picture;
  }
  aPreview = last;
  return NS_OK;
}

}  // namespace

NS_IMETHODIMP ovVideoAdapter::OnCreate(ovIResource* aResource, nsISupports* aContext) {
  nsCOMPtr<nsIFile> file;
  nsresult rv = BeginMediaCreate(aResource, aContext, file);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!file) return NS_OK;
  nsCOMPtr<ovIVideo> video = do_CreateInstance(OV_VIDEO_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (NS_FAILED(video->LoadFromFile(file))) {
    LogNotLoaded("video", file);
    return NS_OK;
  }
  PRUint32 height = 0;
  rv = video->GetHeight(&height);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 width = 0;
  rv = video->GetWidth(&width);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt64 length = 0;
  rv = video->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint16 frameRate = 0;
  rv = video->GetFrameRate(&frameRate);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint16 dataRate = 0;
  rv = video->GetDataRate(&dataRate);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint16 sampleSize = 0;
  rv = video->GetSampleSize(&sampleSize);
  NS_ENSURE_SUCCESS(rv, rv);

  // The six values are read before the first one is stored, so a getter that fails leaves none of
  // them on the resource.
  const struct {
    const char* name;
    PRInt64 value;
  } kValues[] = {{"Height", PRInt64(height)},       {"Width", PRInt64(width)},
                 {"Length", length},                {"FrameRate", PRInt64(frameRate)},
                 {"DataRate", PRInt64(dataRate)},   {"SampleSize", PRInt64(sampleSize)}};
  for (const auto& value : kValues) {
    rv = aResource->SetInt64Property(nsDependentCString(value.name), value.value);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  nsCOMPtr<ovIImage> preview;
  if (NS_FAILED(SelectPreview(video, preview))) return NS_OK;  // no thumbnail
  rv = StoreThumbnail(aResource, preview, 128, 96);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovVideoAdapter::GetCustomData(ovIResource* aResource, const nsACString& aAspect, nsIURI* aURI,
                                            nsIChannel** aResult) {
  if (!aAspect.EqualsLiteral("preview")) return ovFileAdapter::GetCustomData(aResource, aAspect, aURI, aResult);
  // From here on a failure leaves *aResult null, since it is set again only at the very end.
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIFile> file;
  nsresult rv = GetFile(aResource, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIVideo> video = do_CreateInstance(OV_VIDEO_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = video->LoadFromFile(file);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIImage> preview;
  rv = SelectPreview(video, preview);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsIStorageStream> storage;
  // The JPEG is built in a storage stream with segments of 1024 bytes and the largest 32-bit
  // number as its size limit, so no temporary file is needed.
  rv = NS_NewStorageStream(1024, PR_UINT32_MAX, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> out;
  rv = storage->GetOutputStream(0, getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = preview->SaveToStream(ovIMediaFile::FORMAT_JPEG, out);
  NS_ENSURE_SUCCESS(rv, rv);
  // Closing before the reader is opened makes sure the whole JPEG has been written, and an error
  // in finishing it is returned here instead of a channel.
  rv = out->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> in;
  rv = storage->NewInputStream(0, getter_AddRefs(in));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIChannel> channel;
  // The type is given outright, matching the FORMAT_JPEG used for saving; the two must change
  // together.
  rv = NS_NewInputStreamChannel(getter_AddRefs(channel), aURI, in, NS_LITERAL_CSTRING("image/jpeg"));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = channel.forget().take();
  return NS_OK;
}
