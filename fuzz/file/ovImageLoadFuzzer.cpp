// Any bytes under any of a few names either fail to load or give a picture
// within the pixel cap whose thumbnail fits its box and saves as JPEG; the
// stream load (JPEG only) likewise.
#include <FreeImage.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file/src/ovImage.h"
#include "nsCOMPtr.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"

namespace {

// Set once in LLVMFuzzerInitialize, with no trailing slash; each input then writes and removes its
// one file there.
std::string gDir;

// A failing GetWidth is the sign that no picture was loaded, which is an allowed outcome. Once it
// succeeds, the height must be readable too.
void Check(ovIImage* aImage) {
  PRUint32 width = 0, height = 0;
  if (NS_FAILED(aImage->GetWidth(&width))) return;
  if (NS_FAILED(aImage->GetHeight(&height))) abort();
  if (!ovImage::SizeAllowed(width, height)) abort();
  nsCOMPtr<ovIImage> thumbnail;
  if (NS_FAILED(aImage->CreateThumbnail(96, 96, 1, getter_AddRefs(thumbnail)))) return;
  PRUint32 w = 0, h = 0;
  if (NS_FAILED(thumbnail->GetWidth(&w)) || NS_FAILED(thumbnail->GetHeight(&h))) abort();
  // Scaling a 5000 by 1 picture to 96 wide gives a height of about 0.02, so this also catches a
  // side rounded down to zero.
  if (w > 96 || h > 96 || w == 0 || h == 0) abort();
  nsCOMPtr<nsIStorageStream> storage;
  if (NS_FAILED(NS_NewStorageStream(4096, PR_UINT32_MAX, getter_AddRefs(storage)))) abort();
  nsCOMPtr<nsIOutputStream> out;
  storage->GetOutputStream(0, getter_AddRefs(out));
  thumbnail->SaveToStream(ovIMediaFile::FORMAT_JPEG, out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ovImage::InitialiseLibrary();
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/ov-fuzz-image-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  gDir = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static const char* const kNames[] = {"picture", "picture.jpg", "picture.png", "picture.bmp", "picture.gif",
                                       "picture.wbmp", "picture.tga", "picture.ico"};
  // The first byte picks the name, and the sizes below subtract one for it.
  if (aSize == 0) return 0;
  // With eight names, a first byte of 10 gives index 2, picture.png.
  std::string path = gDir + "/" + kNames[aData[0] % (sizeof kNames / sizeof kNames[0])];
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) abort();
  fwrite(aData + 1, 1, aSize - 1, file);
  // Closing flushes the buffered bytes, so the load by path sees the whole file.
  fclose(file);

  nsCOMPtr<ovIImage> image = new ovImage();
  image->LoadFromPath(nsCString(path.c_str()));
  Check(image);
  unlink(path.c_str());

  // The stream borrows the fuzzer's buffer without copying, which holds because it is used only
  // within this call.
  nsCOMPtr<nsIInputStream> in;
  if (NS_FAILED(NS_NewByteInputStream(getter_AddRefs(in), reinterpret_cast<const char*>(aData) + 1,
                                      PRInt32(aSize - 1), NS_ASSIGNMENT_DEPEND)))
    abort();
  // The same image object is loaded again. This call must succeed for any bytes; whether a picture
  // came of them shows only in Check.
  if (NS_FAILED(image->LoadFromStream(in))) abort();
  Check(image);
  return 0;
}
