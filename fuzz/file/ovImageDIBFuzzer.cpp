// Any bytes as a DIB holder's block are refused or give a picture of the
// header's size and bit count, without reading past the block.
#include <FreeImage.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "file/src/ovDIBHolder.h"
#include "file/src/ovImage.h"
#include "nsCOMPtr.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ovImage::InitialiseLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  // Exactly the fuzzer's bytes: a read past them is caught by ASan.
  nsCOMPtr<ovIDIBHolder> holder = new ovDIBHolder(std::vector<PRUint8>(aData, aData + aSize));
  nsCOMPtr<ovImage> image = new ovImage();
  nsresult rv = image->InitFromDIB(holder);
  PRUint32 width = 0;
  if (NS_FAILED(rv)) {
    if (NS_SUCCEEDED(image->GetWidth(&width))) abort();
    return 0;
  }
  if (aSize < 40) abort();
  PRInt32 headerWidth = PRInt32(aData[4] | aData[5] << 8 | aData[6] << 16 | PRUint32(aData[7]) << 24);
  if (NS_FAILED(image->GetWidth(&width)) || PRInt64(width) != headerWidth) abort();
  if (FreeImage_GetBPP(image->Bitmap()) != PRUint32(aData[14] | aData[15] << 8)) abort();
  nsCOMPtr<ovIImage> thumbnail;
  image->CreateThumbnail(32, 32, 1, getter_AddRefs(thumbnail));
  return 0;
}
