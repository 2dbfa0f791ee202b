// Image (see ovIImage.h): one FreeImage bitmap. The fit rule and the
// pixel cap are public so the adapters and the tests share them.
#ifndef OV_FILE_SRC_OVIMAGE_H_
#define OV_FILE_SRC_OVIMAGE_H_

#include <FreeImage.h>

#include <utility>

#include "nsISupportsImpl.h"
#include "ovIImage.h"

class ovImage final : public ovIImage {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMEDIAFILE
  OV_DECL_OVIIMAGE

  ovImage() = default;
  // Takes ownership of aBitmap.
  explicit ovImage(FIBITMAP* aBitmap) : mBitmap(aBitmap) {}

  // Pictures above this many pixels are refused before their pixels are
  // decoded: 2^28 pixels are 768 MiB at 24 bits.
  static constexpr PRUint64 kMaxPixels = PRUint64(1) << 28;
  // What LoadFromStream reads at most.
  static constexpr size_t kMaxStreamBytes = size_t(128) << 20;

  // Whether a picture of this size may be decoded.
  static bool SizeAllowed(PRUint64 aWidth, PRUint64 aHeight) {
    return aWidth > 0 && aHeight > 0 && aWidth * aHeight <= kMaxPixels;
  }
  // The size of (aWidth, aHeight) fitted into the box; never enlarged.
  static std::pair<PRUint32, PRUint32> Fit(PRUint32 aWidth, PRUint32 aHeight, PRUint32 aMaxWidth,
                                           PRUint32 aMaxHeight);

  // Starts the library with the formats pictures are read in: those up to
  // Radiance HDR. The readers it gained later (fax G3, SGI, OpenEXR, JPEG
  // 2000, PFM, PICT, camera RAW, WebP, JPEG XR) are turned off: finding a
  // file's format runs every enabled reader's check on it, and on crafted
  // bytes that no older reader claims those checks corrupted the heap.
  // Call once per initialisation of the library, before any picture is
  // loaded, on the thread that loads the module; pair with
  // FreeImage_DeInitialise.
  static void InitialiseLibrary();

  FIBITMAP* Bitmap() const { return mBitmap; }

 private:
  ~ovImage();
  void Replace(FIBITMAP* aBitmap);
  nsresult LoadFromMemory(FREE_IMAGE_FORMAT aFormat, const unsigned char* aBytes, size_t aSize);

  FIBITMAP* mBitmap = nullptr;
};

#endif  // OV_FILE_SRC_OVIMAGE_H_
