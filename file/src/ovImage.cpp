#include "ovImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/src/ovStreamUtils.h"
#include "nsAtomicFile.h"
#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsILocalFile.h"
#include "nsIOutputStream.h"
#include "ovIDIBHolder.h"
#include "ovLog.h"

#define OV_LOG_MODULE "file"

namespace {

constexpr char kLibraryException[] = "Uncaught exception from FreeImage detected.";

// A file the library reads. Some of its readers loop at the end of a
// file, reading nothing for ever (a WBMP header of continued bytes): reads
// that keep giving nothing end with the error text its readers catch.
struct ReadHandle {
  FILE* file;
  unsigned emptyReads = 0;
};
// Far above the rows a cut file of any allowed size reads at its end.
constexpr unsigned kMaxEmptyReads = 1u << 20;
const char kReadPastEnd[] = "read past the end of the file";

unsigned DLL_CALLCONV FileRead(void* aBuffer, unsigned aSize, unsigned aCount, fi_handle aHandle) {
  auto* handle = static_cast<ReadHandle*>(aHandle);
  size_t count = fread(aBuffer, aSize, aCount, handle->file);
  if (count == 0 && aSize && aCount && ++handle->emptyReads > kMaxEmptyReads) throw kReadPastEnd;
  return unsigned(count);
}
unsigned DLL_CALLCONV FileWrite(void*, unsigned, unsigned, fi_handle) { return 0; }
int DLL_CALLCONV FileSeek(fi_handle aHandle, long aOffset, int aOrigin) {
  return fseek(static_cast<ReadHandle*>(aHandle)->file, aOffset, aOrigin);
}
long DLL_CALLCONV FileTell(fi_handle aHandle) { return ftell(static_cast<ReadHandle*>(aHandle)->file); }

FreeImageIO FileIO() {
  FreeImageIO io;
  io.read_proc = FileRead;
  io.write_proc = FileWrite;
  io.seek_proc = FileSeek;
  io.tell_proc = FileTell;
  return io;
}

// GIF's reader cannot stop at the header: the sizes of the logical screen
// and of the first picture are read here instead. Anything else is left
// to the reader, which fails on it.
bool GifSizeAllowed(FILE* aFile) {
  unsigned char header[13];
  if (fread(header, 1, sizeof header, aFile) != sizeof header || memcmp(header, "GIF8", 4) != 0) return true;
  if (!ovImage::SizeAllowed(header[6] | header[7] << 8, header[8] | header[9] << 8)) return false;
  if (header[10] & 0x80) fseek(aFile, 3L * (2L << (header[10] & 7)), SEEK_CUR);
  for (;;) {
    int block = getc(aFile);
    if (block == 0x2C) {
      unsigned char descriptor[9];
      if (fread(descriptor, 1, sizeof descriptor, aFile) != sizeof descriptor) return true;
      return ovImage::SizeAllowed(descriptor[4] | descriptor[5] << 8, descriptor[6] | descriptor[7] << 8);
    }
    if (block != 0x21 || getc(aFile) == EOF) return true;
    int length;
    while ((length = getc(aFile)) > 0) {
      if (fseek(aFile, length, SEEK_CUR) != 0) return true;
    }
    if (length == EOF) return true;
  }
}

// A BITMAPINFOHEADER, read little-endian whatever the host's order.
struct DIBHeader {
  PRUint32 size;
  PRInt32 width;
  PRInt32 height;
  PRUint16 bitCount;
  PRUint32 compression;
  PRUint32 coloursUsed;
};
constexpr PRUint32 kDIBHeaderSize = 40;
constexpr PRUint32 kDIBUncompressed = 0;

PRUint32 ReadLE32(const PRUint8* aBytes) {
  return PRUint32(aBytes[0]) | PRUint32(aBytes[1]) << 8 | PRUint32(aBytes[2]) << 16 | PRUint32(aBytes[3]) << 24;
}
PRUint16 ReadLE16(const PRUint8* aBytes) { return PRUint16(aBytes[0] | aBytes[1] << 8); }

DIBHeader ReadDIBHeader(const PRUint8* aBytes) {
  DIBHeader header;
  header.size = ReadLE32(aBytes);
  header.width = PRInt32(ReadLE32(aBytes + 4));
  header.height = PRInt32(ReadLE32(aBytes + 8));
  header.bitCount = ReadLE16(aBytes + 14);
  header.compression = ReadLE32(aBytes + 16);
  header.coloursUsed = ReadLE32(aBytes + 32);
  return header;
}

// The targa reader sizes its run buffer by what follows the header, the
// identification and the colour map (a file shorter than those gives it a
// negative size), and decodes every pixel its header claims whatever the
// file holds: a few bytes claiming 2^28 pixels read past that buffer for
// seconds. The pixels must be in the file: all of them, or run-length
// packets that cover them.
bool TargaPixelsPresent(FILE* aFile) {
  PRUint8 header[18];
  if (fread(header, 1, sizeof header, aFile) != sizeof header) return false;
  if (fseek(aFile, 0, SEEK_END) != 0) return false;
  const long size = ftell(aFile);
  long start = long(sizeof header) + header[0];
  if (header[1]) start += long(ReadLE16(header + 5)) * ((header[7] + 7) / 8);
  if (size <= start) return false;
  const PRUint8 type = header[2];
  const PRUint64 pixels = PRUint64(ReadLE16(header + 12)) * ReadLE16(header + 14);
  const PRUint64 pixelBytes = (header[16] + 7u) / 8u;
  if (type == 1 || type == 2 || type == 3) return pixelBytes && PRUint64(size - start) >= pixels * pixelBytes;
  if (type != 9 && type != 10 && type != 11) return true;
  if (!pixelBytes || fseek(aFile, start, SEEK_SET) != 0) return false;
  // Each packet is a count byte and one pixel (a run) or count pixels.
  PRUint8 buffer[16384];
  size_t length = 0, position = 0;
  auto skip = [&](PRUint64 aBytes, int* aFirst) {
    while (aBytes) {
      if (position == length) {
        length = fread(buffer, 1, sizeof buffer, aFile);
        position = 0;
        if (length == 0) return false;
      }
      if (aFirst) *aFirst = buffer[position];
      size_t step = size_t(std::min<PRUint64>(aBytes, length - position));
      position += step;
      aBytes -= step;
      aFirst = nullptr;
    }
    return true;
  };
  for (PRUint64 covered = 0; covered < pixels;) {
    int count = 0;
    if (!skip(1, &count)) return false;
    PRUint64 n = PRUint64(count & 0x7F) + 1;
    if (!skip((count & 0x80) ? pixelBytes : n * pixelBytes, nullptr)) return false;
    covered += n;
  }
  return true;
}

// The icon reader trusts each picture's own header: a depth it has no row
// layout for sends its copies past the rows it allocated. Every picture of
// the directory must be a PNG or an uncompressed DIB of a known depth whose
// size is allowed.
bool IconPicturesSound(FILE* aFile) {
  PRUint8 directory[6];
  if (fread(directory, 1, sizeof directory, aFile) != sizeof directory) return false;
  PRUint16 count = ReadLE16(directory + 4);
  if (count == 0) return false;
  for (PRUint16 i = 0; i < count; ++i) {
    PRUint8 entry[16];
    if (fseek(aFile, long(sizeof directory + 16L * i), SEEK_SET) != 0 ||
        fread(entry, 1, sizeof entry, aFile) != sizeof entry)
      return false;
    PRUint32 offset = ReadLE32(entry + 12);
    PRUint8 picture[kDIBHeaderSize];
    if (fseek(aFile, long(offset), SEEK_SET) != 0 || fread(picture, 1, sizeof picture, aFile) != sizeof picture)
      return false;
    if (memcmp(picture, "\x89PNG", 4) == 0) continue;
    DIBHeader header = ReadDIBHeader(picture);
    bool depthKnown = header.bitCount == 1 || header.bitCount == 4 || header.bitCount == 8 ||
                      header.bitCount == 16 || header.bitCount == 24 || header.bitCount == 32;
    // The height counts the picture and its mask.
    if (header.size < kDIBHeaderSize || !depthKnown || header.compression != kDIBUncompressed ||
        header.width <= 0 || header.height <= 1 ||
        !ovImage::SizeAllowed(PRUint32(header.width), PRUint32(header.height) / 2))
      return false;
  }
  return true;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovImage, ovIImage, ovIMediaFile)

void ovImage::InitialiseLibrary() {
  FreeImage_Initialise(FALSE);
  for (int format = FIF_HDR + 1; format < FreeImage_GetFIFCount(); ++format)
    FreeImage_SetPluginEnabled(FREE_IMAGE_FORMAT(format), FALSE);
}

ovImage::~ovImage() { Replace(nullptr); }

void ovImage::Replace(FIBITMAP* aBitmap) {
  if (mBitmap) FreeImage_Unload(mBitmap);
  mBitmap = aBitmap;
}

std::pair<PRUint32, PRUint32> ovImage::Fit(PRUint32 aWidth, PRUint32 aHeight, PRUint32 aMaxWidth,
                                           PRUint32 aMaxHeight) {
  if (aHeight <= aMaxHeight && aWidth <= aMaxWidth) return {aWidth, aHeight};
  PRUint32 width = aWidth, height = aHeight;
  if (aWidth && aHeight && aMaxWidth && aMaxHeight) {
    double imageRatio = double(aHeight) / double(aWidth);
    double boxRatio = double(aMaxHeight) / double(aMaxWidth);
    if (imageRatio > boxRatio) {
      height = aMaxHeight;
      width = PRUint32(double(aMaxWidth) * (boxRatio / imageRatio));
    } else {
      width = aMaxWidth;
      height = PRUint32(double(aMaxHeight) * (imageRatio / boxRatio));
    }
  } else {
    double factor;
    if (aMaxHeight == 0) {
      if (aMaxWidth == 0) return {aWidth, aHeight};
      factor = double(aMaxWidth) / double(aWidth);
    } else {
      factor = double(aMaxHeight) / double(aHeight);
    }
    if (factor < 1.0) {
      width = PRUint32(double(aWidth) * factor);
      height = PRUint32(double(aHeight) * factor);
    }
  }
  // A long thin picture would round a side down to nothing, which no
  // library can rescale to: it keeps one pixel.
  if (width == 0 && aWidth) width = 1;
  if (height == 0 && aHeight) height = 1;
  return {width, height};
}

NS_IMETHODIMP ovImage::LoadFromPath(const nsACString& aPath) {
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = NS_NewLocalFile(NS_ConvertUTF8toUTF16(aPath), PR_FALSE, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  return LoadFromFile(file);
}

NS_IMETHODIMP ovImage::LoadFromFile(nsIFile* aFile) {
  NS_ENSURE_ARG(aFile);
  nsString path;
  nsresult rv = aFile->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsILocalFile> local = do_QueryInterface(aFile, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  FILE* file = nullptr;
  rv = local->OpenANSIFileDesc("rb", &file);
  NS_ENSURE_SUCCESS(rv, rv);
  Replace(nullptr);
  ReadHandle readHandle{file};
  ReadHandle* handle = &readHandle;

  rv = NS_ERROR_FAILURE;
  try {
    FreeImageIO io = FileIO();
    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(&io, handle, 0);
    if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(NS_ConvertUTF16toUTF8(path).get());
    bool readable = format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format);
    bool sizeOk = false, tooLarge = false;
    // The size first, where the format lets it be read alone, so a header
    // that claims a huge picture allocates nothing. Formats whose readers
    // allocate before anyone sees the size are not read.
    if (readable && FreeImage_FIFSupportsNoPixels(format)) {
      fseek(file, 0, SEEK_SET);
      readHandle.emptyReads = 0;
      FIBITMAP* header = FreeImage_LoadFromHandle(format, &io, handle, FIF_LOAD_NOPIXELS);
      sizeOk = header && SizeAllowed(FreeImage_GetWidth(header), FreeImage_GetHeight(header));
      tooLarge = header && !sizeOk;
      if (header) FreeImage_Unload(header);
      if (sizeOk && format == FIF_TARGA) {
        fseek(file, 0, SEEK_SET);
        if (!TargaPixelsPresent(file)) {
          OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Targa refused: its pixels are not in the file");
          sizeOk = false;
        }
      }
      if (sizeOk && format == FIF_ICO) {
        fseek(file, 0, SEEK_SET);
        if (!IconPicturesSound(file)) {
          OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Icon refused: a picture of no known layout");
          sizeOk = false;
        }
      }
    } else if (readable && format == FIF_GIF) {
      fseek(file, 0, SEEK_SET);
      sizeOk = GifSizeAllowed(file);
      tooLarge = !sizeOk;
    } else if (readable) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Pictures in format %s are not read: no size before decoding",
                   FreeImage_GetFormatFromFIF(format));
      readable = false;
    }
    if (sizeOk) {
      fseek(file, 0, SEEK_SET);
      readHandle.emptyReads = 0;
      FIBITMAP* bitmap = FreeImage_LoadFromHandle(format, &io, handle, 0);
      if (bitmap && SizeAllowed(FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap))) {
        Replace(bitmap);
        rv = NS_OK;
      } else if (bitmap) {
        FreeImage_Unload(bitmap);
      }
    } else if (tooLarge) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Picture refused: a side of 0 or more than %llu pixels",
                   static_cast<unsigned long long>(kMaxPixels));
    }
  } catch (...) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "%s", kLibraryException);
    rv = NS_ERROR_FAILURE;
  }
  fclose(file);
  return rv;
}

nsresult ovImage::LoadFromMemory(FREE_IMAGE_FORMAT aFormat, const unsigned char* aBytes, size_t aSize) {
  Replace(nullptr);
  if (aSize == 0 || aSize > kMaxStreamBytes) return NS_OK;
  FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(aBytes), DWORD(aSize));
  NS_ENSURE_TRUE(memory, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = NS_OK;
  try {
    FIBITMAP* header = FreeImage_LoadFromMemory(aFormat, memory, FIF_LOAD_NOPIXELS);
    bool sizeOk = header && SizeAllowed(FreeImage_GetWidth(header), FreeImage_GetHeight(header));
    if (header) FreeImage_Unload(header);
    if (sizeOk) {
      FreeImage_SeekMemory(memory, 0, SEEK_SET);
      Replace(FreeImage_LoadFromMemory(aFormat, memory, 0));
    }
  } catch (...) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "%s", kLibraryException);
    rv = NS_ERROR_FAILURE;
  }
  FreeImage_CloseMemory(memory);
  return rv;
}

NS_IMETHODIMP ovImage::LoadFromStream(nsIInputStream* aStream) {
  NS_ENSURE_ARG(aStream);
  std::vector<unsigned char> bytes;
  nsresult rv = OV_ReadStreamToEnd(aStream, kMaxStreamBytes, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  // Only JPEG comes this way; other data leaves the image empty.
  return LoadFromMemory(FIF_JPEG, bytes.data(), bytes.size());
}

namespace {

// Encodes a 24-bit copy of aBitmap in aFormat into aOut.
nsresult Encode(FIBITMAP* aBitmap, PRUint16 aFormat, std::string& aOut) {
  FREE_IMAGE_FORMAT format = FREE_IMAGE_FORMAT(aFormat);
  if (aFormat >= FreeImage_GetFIFCount() || !FreeImage_FIFSupportsWriting(format) ||
      !FreeImage_FIFSupportsExportBPP(format, 24)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot save pictures in format %u", unsigned(aFormat));
    return NS_ERROR_FAILURE;
  }
  nsresult rv = NS_ERROR_FAILURE;
  try {
    FIBITMAP* bitmap24 = aBitmap ? FreeImage_ConvertTo24Bits(aBitmap) : nullptr;
    NS_ENSURE_TRUE(bitmap24, NS_ERROR_FAILURE);
    FIMEMORY* memory = FreeImage_OpenMemory();
    if (memory && FreeImage_SaveToMemory(format, bitmap24, memory, 0)) {
      BYTE* data = nullptr;
      DWORD size = 0;
      if (FreeImage_AcquireMemory(memory, &data, &size)) {
        aOut.assign(reinterpret_cast<const char*>(data), size);
        rv = NS_OK;
      }
    }
    if (memory) FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap24);
  } catch (...) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "%s", kLibraryException);
    rv = NS_ERROR_FAILURE;
  }
  return rv;
}

}  // namespace

NS_IMETHODIMP ovImage::SaveToStream(PRUint16 aFormat, nsIOutputStream* aStream) {
  NS_ENSURE_ARG(aStream);
  std::string bytes;
  nsresult rv = Encode(mBitmap, aFormat, bytes);
  if (NS_FAILED(rv)) return rv;
  const char* next = bytes.data();
  size_t left = bytes.size();
  while (left) {
    PRUint32 written = 0;
    rv = aStream->Write(next, PRUint32(std::min<size_t>(left, PR_INT32_MAX)), &written);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(written, NS_ERROR_FAILURE);
    next += written;
    left -= written;
  }
  return NS_OK;
}

NS_IMETHODIMP ovImage::SaveToPath(PRUint16 aFormat, const nsACString& aPath) {
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = NS_NewLocalFile(NS_ConvertUTF8toUTF16(aPath), PR_FALSE, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString native;
  rv = file->GetNativePath(native);
  NS_ENSURE_SUCCESS(rv, rv);
  // Encoded whole before the file is touched, then put in place at once:
  // a failed save leaves the old file as it was.
  std::string bytes;
  rv = Encode(mBitmap, aFormat, bytes);
  if (NS_FAILED(rv)) return rv;
  rv = NS_WriteFileAtomically(std::string(native.get()), bytes, 0644);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovImage::GetHeight(PRUint32* aHeight) {
  NS_ENSURE_ARG_POINTER(aHeight);
  NS_ENSURE_TRUE(mBitmap, NS_ERROR_FAILURE);
  *aHeight = FreeImage_GetHeight(mBitmap);
  return NS_OK;
}

NS_IMETHODIMP ovImage::GetWidth(PRUint32* aWidth) {
  NS_ENSURE_ARG_POINTER(aWidth);
  NS_ENSURE_TRUE(mBitmap, NS_ERROR_FAILURE);
  *aWidth = FreeImage_GetWidth(mBitmap);
  return NS_OK;
}

NS_IMETHODIMP ovImage::InitFromRGB24(const PRUint8* aPixels, PRUint32 aCount, PRUint32 aWidth, PRUint32 aHeight) {
  Replace(nullptr);
  NS_ENSURE_ARG(aPixels);
  NS_ENSURE_TRUE(SizeAllowed(aWidth, aHeight), NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(PRUint64(aCount) >= PRUint64(aWidth) * aHeight * 3, NS_ERROR_INVALID_ARG);
  // The rows come top first; the library keeps them bottom first.
  mBitmap = FreeImage_ConvertFromRawBits(const_cast<BYTE*>(aPixels), int(aWidth), int(aHeight), int(aWidth * 3), 24,
                                         0xFF0000, 0x00FF00, 0x0000FF, TRUE);
  NS_ENSURE_TRUE(mBitmap, NS_ERROR_FAILURE);
  // R, G, B bytes into the library's own order (B, G, R on little-endian
  // hosts).
  if (FI_RGBA_RED != 0) {
    for (PRUint32 y = 0; y < aHeight; ++y) {
      BYTE* pixel = FreeImage_GetScanLine(mBitmap, int(y));
      for (PRUint32 x = 0; x < aWidth; ++x, pixel += 3) std::swap(pixel[0], pixel[2]);
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovImage::InitFromDIB(ovIDIBHolder* aHolder) {
  Replace(nullptr);
  NS_ENSURE_ARG(aHolder);
  const PRUint8* data = nullptr;
  PRUint32 size = 0;
  nsresult rv = aHolder->GetData(&data, &size);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(data && size >= kDIBHeaderSize, NS_ERROR_INVALID_ARG);
  DIBHeader header = ReadDIBHeader(data);
  NS_ENSURE_TRUE(header.size >= kDIBHeaderSize && header.size <= size, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(header.compression == kDIBUncompressed, NS_ERROR_INVALID_ARG);
  PRUint16 bits = header.bitCount;
  NS_ENSURE_TRUE(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(header.width > 0 && header.height > 0, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(SizeAllowed(PRUint64(header.width), PRUint64(header.height)), NS_ERROR_INVALID_ARG);

  PRUint64 paletteEntries = header.coloursUsed;
  if (paletteEntries == 0 && bits < 24) paletteEntries = PRUint64(1) << bits;
  // A palette larger than the bit count can index would overrun the
  // bitmap's own palette.
  NS_ENSURE_TRUE(bits > 8 || paletteEntries <= (PRUint64(1) << bits), NS_ERROR_INVALID_ARG);
  PRUint64 rowBytes = ((PRUint64(bits) * PRUint64(header.width) + 31) / 32) * 4;
  PRUint64 paletteStart = header.size;
  PRUint64 pixelStart = paletteStart + paletteEntries * 4;
  NS_ENSURE_TRUE(pixelStart <= size && rowBytes * PRUint64(header.height) <= size - pixelStart, NS_ERROR_INVALID_ARG);

  // 16 bits without masks are 5-5-5.
  unsigned red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF;
  if (bits == 16) red = FI16_555_RED_MASK, green = FI16_555_GREEN_MASK, blue = FI16_555_BLUE_MASK;
  mBitmap = FreeImage_Allocate(header.width, header.height, bits, red, green, blue);
  NS_ENSURE_TRUE(mBitmap, NS_ERROR_OUT_OF_MEMORY);
  if (!FreeImage_GetBits(mBitmap)) {
    Replace(nullptr);
    return NS_ERROR_UNEXPECTED;
  }
  if (RGBQUAD* palette = FreeImage_GetPalette(mBitmap)) {
    memcpy(palette, data + paletteStart, size_t(paletteEntries) * 4);
  }
  const PRUint8* row = data + pixelStart;
  size_t copied = std::min<size_t>(size_t(rowBytes), FreeImage_GetPitch(mBitmap));
  for (PRInt32 y = 0; y < header.height; ++y, row += rowBytes) memcpy(FreeImage_GetScanLine(mBitmap, y), row, copied);
  return NS_OK;
}

NS_IMETHODIMP ovImage::CreateThumbnail(PRUint32 aMaxWidth, PRUint32 aMaxHeight, PRUint32, ovIImage** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  PRUint32 width = 0, height = 0;
  nsresult rv = GetWidth(&width);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = GetHeight(&height);
  NS_ENSURE_SUCCESS(rv, rv);
  auto [newWidth, newHeight] = Fit(width, height, aMaxWidth, aMaxHeight);
  FIBITMAP* scaled = nullptr;
  try {
    scaled = FreeImage_Rescale(mBitmap, int(newWidth), int(newHeight), FILTER_BOX);
  } catch (...) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "%s", kLibraryException);
  }
  if (!scaled) return NS_ERROR_FAILURE;
  ovImage* thumbnail = new ovImage(scaled);
  NS_ADDREF(*aResult = thumbnail);
  return NS_OK;
}
