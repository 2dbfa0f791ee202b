/*
 * Adds audio properties to a resource as it is created: the base class's step yields the file, an
 * ovIAudio loads it, and the two values read from it are stored on the resource.
 */
#include "file/src/ovAudioAdapter.h"

#include "nsComponentManagerUtils.h"
#include "nsIFile.h"
#include "ovIAudio.h"
#include "ovIResource.h"
#include "ovLog.h"

#define OV_LOG_MODULE "file"

NS_IMETHODIMP ovAudioAdapter::OnCreate(ovIResource* aResource, nsISupports* aContext) {
  nsCOMPtr<nsIFile> file;
  nsresult rv = BeginMediaCreate(aResource, aContext, file);
  NS_ENSURE_SUCCESS(rv, rv);
  // Success without a file leaves nothing to measure, so creation ends well here.
  if (!file) return NS_OK;
  nsCOMPtr<ovIAudio> audio = do_CreateInstance(OV_AUDIO_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A failed load is logged but does not fail the creation.
  if (NS_FAILED(audio->LoadFromFile(file))) {
    LogNotLoaded("audio", file);
    return NS_OK;
  }
  // Every value is read before anything is written.
  PRInt64 length = 0;
  rv = audio->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint16 bitRate = 0;
  rv = audio->GetBitRate(&bitRate);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->SetInt64Property(NS_LITERAL_CSTRING("Length"), length);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->SetInt64Property(NS_LITERAL_CSTRING("BitRate"), PRInt64(bitRate));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
