// Pictures made by ImageMagick and checked by identify, loaded, fitted,
// saved and built from raw pixels and DIBs; hostile files fail cleanly.
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "FileTestSupport.h"
#include "MediaTestSupport.h"
#include "file/src/ovDIBHolder.h"
#include "file/src/ovImage.h"
#include "nsComponentManagerUtils.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "ovIImage.h"

using namespace filetest;
using namespace mediatest;

namespace {

// GoogleTest runs SetUp once before the first test and TearDown once after the last, so the tests
// here share one initialised library. A test must not shut the library down itself, because the
// ones after it would then run without it.
class FreeImageEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ovImage::InitialiseLibrary(); }
  void TearDown() override { FreeImage_DeInitialise(); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The call happens
// during static initialisation, before the tests are run, and the pointer exists only to make that
// call happen.
[[maybe_unused]] auto* const gFreeImage = ::testing::AddGlobalTestEnvironment(new FreeImageEnvironment);

// Goes through the component manager, so the registration of the contract is tested along with the
// class. A helper that returns a value cannot use ASSERT, so a failed creation is only recorded
// here.
nsCOMPtr<ovIImage> NewImage() {
  nsresult rv;
  nsCOMPtr<ovIImage> image = do_CreateInstance(OV_IMAGE_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  return image;
}

// The downcast holds only while the contract creates an ovImage; another class under that contract
// would make it undefined behaviour. The tests only look at the returned bitmap and do not free
// it.
FIBITMAP* BitmapOf(ovIImage* aImage) { return static_cast<ovImage*>(aImage)->Bitmap(); }

// Call this only on an image that holds a picture. On an empty one both getters return
// NS_ERROR_FAILURE, which the EXPECTs would report as a test failure.
std::pair<PRUint32, PRUint32> SizeOf(ovIImage* aImage) {
  PRUint32 width = 0, height = 0;
  EXPECT_EQ(aImage->GetWidth(&width), NS_OK);
  EXPECT_EQ(aImage->GetHeight(&height), NS_OK);
  return {width, height};
}

// The bytes a JPEG save of the image gives, through a storage stream.
std::string SavedBytes(ovIImage* aImage, nsresult* aResult) {
  nsCOMPtr<nsIStorageStream> storage;
  // The storage works in segments of 4096 bytes and has no practical limit on its total size, so a
  // failed save is not caused by a full stream.
  EXPECT_EQ(NS_NewStorageStream(4096, PR_UINT32_MAX, getter_AddRefs(storage)), NS_OK);
  nsCOMPtr<nsIOutputStream> out;
  EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  *aResult = aImage->SaveToStream(ovIMediaFile::FORMAT_JPEG, out);
  // The writer is closed before the reader is opened, so the stored length is final. The result of
  // the save goes to aResult without a check here, because one test wants the save to fail and
  // then expects an empty string.
  out->Close();
  nsCOMPtr<nsIInputStream> in;
  EXPECT_EQ(storage->NewInputStream(0, getter_AddRefs(in)), NS_OK);
  std::string bytes;
  char buffer[4096];
  // A successful Read that gives 0 bytes marks the end of the stream, so the loop needs both
  // conditions. The bytes are appended with their count because JPEG data contains zeros.
  PRUint32 n = 0;
  while (NS_SUCCEEDED(in->Read(buffer, sizeof buffer, &n)) && n) bytes.append(buffer, n);
  return bytes;
}

nsresult LoadBytes(ovIImage* aImage, const std::string& aBytes) {
  nsCOMPtr<nsIInputStream> in;
  // NS_ASSIGNMENT_COPY gives the stream its own copy of the bytes, so the stream does not depend
  // on the lifetime of aBytes.
  EXPECT_EQ(NS_NewByteInputStream(getter_AddRefs(in), aBytes.data(), PRInt32(aBytes.size()), NS_ASSIGNMENT_COPY),
            NS_OK);
  return aImage->LoadFromStream(in);
}

// A PNG whose header claims another size (its CRC made right again).
std::string WithClaimedSize(std::string aPng, PRUint32 aWidth, PRUint32 aHeight) {
  // Writes the four bytes with the highest first, as PNG stores its numbers: 100000 is 0x000186A0
  // and becomes 00 01 86 A0.
  auto put = [&](size_t at, PRUint32 v) {
    for (int i = 0; i < 4; ++i) aPng[at + i] = char(v >> (24 - 8 * i));
  };
  // The 8-byte signature, the 4-byte chunk length and the 4-byte name IHDR come first, so the
  // width lies at 16 and the height at 20. The input must therefore begin with a whole IHDR chunk,
  // 33 bytes in all.
  put(16, aWidth);
  put(20, aHeight);
  // A PNG checksum covers the chunk name and its data but not the length: 4 + 13 = 17 bytes from
  // offset 12. It is stored right behind them at 12 + 17 = 29. With the old checksum a reader
  // could reject the file as damaged before it looked at the size.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(aPng.data() + 12), 17);
  put(29, PRUint32(crc));
  return aPng;
}

// A stream that never ends, counting what it gave.
class EndlessStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Close() override { return NS_OK; }
  // Claims the largest amount a caller can be told, so a reader that trusted this number for its
  // buffer would ask for 4 GiB.
  NS_IMETHOD Available(PRUint32* aResult) override {
    *aResult = PR_UINT32_MAX;
    return NS_OK;
  }
  // Fills the whole request each time and never returns 0, so a reader that waits for the end of
  // the stream stops only through a limit of its own.
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    memset(aBuf, 0xFF, aCount);
    mGiven += aCount;
    *aResult = aCount;
    return NS_OK;
  }
  // Read is the only way to get data from this stream, so mGiven misses nothing.
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The stream calls itself blocking, so a reader need not expect a "would block" result from it.
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }
  // Sixty-four bits wide, so the count does not wrap even if a reader takes more than 4 GiB.
  PRUint64 mGiven = 0;

 private:
  // Private, so the object can end only through Release and cannot be put on the stack by mistake.
  ~EndlessStream() = default;
};
NS_IMPL_ISUPPORTS(EndlessStream, nsIInputStream)

TEST(ImageFitTest, FitsIntoTheBoxWithoutEnlarging) {
  struct Case {
    PRUint32 width, height, maxWidth, maxHeight, newWidth, newHeight;
  };
  // A limit of 0 leaves that side free: 200x100 into 0x50 is bound by its height alone and gives
  // 100x50. Otherwise the tighter side decides: 300x300 into 128x96 gives 96x96. Fractions are
  // dropped: 97x96 into 96x96 has a height of 96 * 96 / 97 = 95.01, which becomes 95.
  const Case kCases[] = {
      {1000, 500, 96, 96, 96, 48},  {500, 1000, 96, 96, 48, 96}, {640, 480, 128, 96, 128, 96},
      {100, 50, 96, 96, 96, 48},    {32, 32, 96, 96, 32, 32},    {200, 100, 0, 50, 100, 50},
      {200, 100, 50, 0, 50, 25},    {200, 100, 0, 0, 200, 100},  {96, 96, 96, 96, 96, 96},
      {97, 96, 96, 96, 96, 95},     {1920, 1080, 128, 96, 128, 72}, {300, 300, 128, 96, 96, 96},
      // A long thin picture keeps a row rather than none.
      {1000, 1, 96, 96, 96, 1},     {1, 5000, 96, 96, 1, 96},
  };
  for (const Case& c : kCases) {
    auto fitted = ovImage::Fit(c.width, c.height, c.maxWidth, c.maxHeight);
    EXPECT_EQ(fitted, std::make_pair(c.newWidth, c.newHeight))
        << c.width << "x" << c.height << " into " << c.maxWidth << "x" << c.maxHeight;
  }
}

class ImageFileTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so files of one test do not turn up in
  // the directory of another.
  TempDir mDir;
};

TEST_F(ImageFileTest, LoadsByContentAndMakesJpegThumbnails) {
  struct Case {
    const char* name;
    const char* made;  // convert-im6.q16 arguments before the output name
    // The prefix, such as PNG:, makes ImageMagick write that format whatever the file name says.
    // Each entry must hold exactly one %s, because it is used as a format string below.
    const char* output;
    PRUint32 width, height, thumbWidth, thumbHeight;
  };
  const Case kCases[] = {
      {"jpeg", "-size 1000x500 gradient:red-blue", "JPEG:%s", 1000, 500, 96, 48},
      // The content decides before the name: a PNG named .jpg.
      {"png named jpg", "-size 200x400 gradient:white-green", "PNG:%s", 200, 400, 48, 96},
      {"icône ✓", "-size 32x32 xc:orange", "PNG:%s", 32, 32, 32, 32},
      {"palette gif", "-size 120x60 gradient:black-yellow -colors 16", "GIF:%s", 120, 60, 96, 48},
      {"8-bit palette png", "-size 300x150 plasma:fractal -colors 200", "PNG8:%s", 300, 150, 96, 48},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each file is named .jpg, so only the first case has a name that fits its content. The others
    // load only if the content is looked at before the extension.
    std::string path = mDir / (std::string(c.name) + ".jpg");
    char output[512];
    snprintf(output, sizeof output, c.output, Quote(path).c_str());
    ASSERT_EQ(Convert(std::string(c.made) + " " + output), 0);
    // The size is checked by a separate tool first, so a picture that was made wrongly stops the
    // test here and is not blamed on the image class.
    ASSERT_EQ(Identify("%w %h", path), std::to_string(c.width) + " " + std::to_string(c.height));

    nsCOMPtr<ovIImage> image = NewImage();
    ASSERT_EQ(image->LoadFromPath(nsCString(path.c_str())), NS_OK);
    EXPECT_EQ(SizeOf(image), std::make_pair(c.width, c.height));
    nsCOMPtr<ovIImage> thumbnail;
    ASSERT_EQ(image->CreateThumbnail(96, 96, 1, getter_AddRefs(thumbnail)), NS_OK);
    EXPECT_EQ(SizeOf(thumbnail), std::make_pair(c.thumbWidth, c.thumbHeight));
    EXPECT_EQ(SizeOf(image), std::make_pair(c.width, c.height)) << "the image itself is unchanged";
    // The thumbnail must have a bitmap of its own even in the 32x32 case, where nothing is scaled
    // and sharing the original would be tempting.
    EXPECT_NE(BitmapOf(thumbnail), BitmapOf(image));

    nsresult rv;
    std::string jpeg = SavedBytes(thumbnail, &rv);
    ASSERT_EQ(rv, NS_OK);
    // The extension says nothing about the format, so identify has to find JPEG from the bytes
    // themselves.
    std::string saved = mDir / "thumb.out";
    WriteFile(saved, jpeg);
    EXPECT_EQ(Identify("%m %w %h", saved),
              "JPEG " + std::to_string(c.thumbWidth) + " " + std::to_string(c.thumbHeight));
  }
}

TEST_F(ImageFileTest, UnknownContentGoesToTheReaderOfItsExtension) {
  // Photo CD has no signature: only the name tells the library what it is.
  std::string path = mDir / "picture.pcd";
  ASSERT_EQ(Convert("-size 40x20 xc:purple PCD:" + Quote(path)), 0);
  // ImageMagick writes the 40x20 picture at the fixed Photo CD size, so 768x512 is also what the
  // image must report below.
  ASSERT_EQ(Identify("%m %w %h", path), "PCD 768 512");
  // The premise of the test: if the library began to recognise these bytes, the load below would
  // succeed without the extension being used at all.
  ASSERT_EQ(FreeImage_GetFileType(path.c_str(), 0), FIF_UNKNOWN) << "the content alone must not tell";
  nsCOMPtr<ovIImage> image = NewImage();
  ASSERT_EQ(image->LoadFromPath(nsCString(path.c_str())), NS_OK);
  EXPECT_EQ(SizeOf(image), std::make_pair(768u, 512u));
  // The same bytes under a name no reader claims.
  std::string unnamed = mDir / "picture.dat";
  WriteFile(unnamed, ReadFile(path));
  // The same object is used again on purpose. It still holds the 768x512 picture, so the width
  // query below shows that a failed load also drops the former content.
  EXPECT_EQ(image->LoadFromPath(nsCString(unnamed.c_str())), NS_ERROR_FAILURE);
  PRUint32 width = 0;
  EXPECT_EQ(image->GetWidth(&width), NS_ERROR_FAILURE) << "a failed load leaves the image empty";
}

TEST_F(ImageFileTest, FormatsWhoseSizeComesOnlyWithThePixelsAreNotRead) {
  std::string path = mDir / "picture.wbmp";
  ASSERT_EQ(Convert("-size 40x20 xc:black WBMP:" + Quote(path)), 0);
  ASSERT_EQ(Identify("%m %w %h", path), "WBMP 40 20");
  nsCOMPtr<ovIImage> image = NewImage();
  EXPECT_EQ(image->LoadFromPath(nsCString(path.c_str())), NS_ERROR_FAILURE);
  // NS_ERROR_FAILURE alone could come from a damaged file or a missing reader, so the log line is
  // checked to show that the format itself was turned down.
  EXPECT_FALSE(Logged("file", "Pictures in format WBMP are not read").empty());
}

// The readers the library gained late are off, under their own names too:
// guessing a file's format runs each enabled reader's check on it.
TEST_F(ImageFileTest, LateReadersAreOff) {
  const char* const kFormats[] = {"PFM", "WEBP", "EXR", "SGI", "JP2"};
  // The file gets the extension of its format, so both ways to a reader, by content and by name,
  // must fail.
  for (const char* format : kFormats) {
    std::string lower(format);
    for (char& c : lower) c = char(tolower(c));
    std::string path = mDir / ("picture." + lower);
    // An ImageMagick built without a writer for a format cannot make the file, and that format is
    // then skipped without a failure.
    if (Convert("-size 40x20 xc:purple " + std::string(format) + ":" + Quote(path)) != 0) continue;
    ASSERT_EQ(Identify("%w %h", path), "40 20") << format;
    nsCOMPtr<ovIImage> image = NewImage();
    EXPECT_EQ(image->LoadFromPath(nsCString(path.c_str())), NS_ERROR_FAILURE) << format;
  }
  // The same picture as a BMP must load by the same route. Without this control the test would
  // also pass if loading were broken altogether, or if each format above had been skipped.
  std::string control = mDir / "picture.bmp";
  ASSERT_EQ(Convert("-size 40x20 xc:purple BMP3:" + Quote(control)), 0);
  nsCOMPtr<ovIImage> image = NewImage();
  ASSERT_EQ(image->LoadFromPath(nsCString(control.c_str())), NS_OK);
  EXPECT_EQ(SizeOf(image), std::make_pair(40u, 20u));
}

TEST_F(ImageFileTest, EmptyImageFailsItsQueriesAndSaves) {
  nsCOMPtr<ovIImage> image = NewImage();
  PRUint32 value = 0;
  EXPECT_EQ(image->GetWidth(&value), NS_ERROR_FAILURE);
  EXPECT_EQ(image->GetHeight(&value), NS_ERROR_FAILURE);
  // The logged text contains the checked expression word for word, so renaming mBitmap in ovImage,
  // or bitmap24 for the check further down, breaks these expectations.
  EXPECT_FALSE(Logged("file", "NS_ENSURE_TRUE(mBitmap) failed").empty());
  nsCOMPtr<ovIImage> thumbnail;
  EXPECT_EQ(image->CreateThumbnail(96, 96, 1, getter_AddRefs(thumbnail)), NS_ERROR_FAILURE);
  EXPECT_FALSE(thumbnail);
  nsresult rv;
  // SavedBytes sets rv from the save, so the two checks together say that a failed save reports
  // its failure and has written nothing to the stream.
  EXPECT_TRUE(SavedBytes(image, &rv).empty());
  EXPECT_EQ(rv, NS_ERROR_FAILURE);
  EXPECT_FALSE(Logged("file", "NS_ENSURE_TRUE(bitmap24) failed").empty());
  std::string path = mDir / "never.jpg";
  EXPECT_EQ(image->SaveToPath(ovIMediaFile::FORMAT_JPEG, nsCString(path.c_str())), NS_ERROR_FAILURE);
  // The failure must come before the target is created; otherwise an empty never.jpg would remain.
  EXPECT_FALSE(Exists(path));
}

TEST_F(ImageFileTest, SaveToPathReplacesTheWholeFile) {
  std::string source = mDir / "source.png";
  ASSERT_EQ(Convert("-size 64x32 xc:teal PNG:" + Quote(source)), 0);
  nsCOMPtr<ovIImage> image = NewImage();
  ASSERT_EQ(image->LoadFromPath(nsCString(source.c_str())), NS_OK);
  std::string target = mDir / "target.jpg";
  // The old content is 1048576 bytes. If the file were opened without being cut to zero length,
  // the x bytes would remain behind the JPEG and the comparison below would fail.
  WriteFile(target, std::string(1 << 20, 'x'));  // longer than any save of it
  ASSERT_EQ(image->SaveToPath(ovIMediaFile::FORMAT_JPEG, nsCString(target.c_str())), NS_OK);
  nsresult rv;
  // Saving to a path and saving to a stream must give the same bytes, which also shows that
  // nothing of the old content is left.
  EXPECT_EQ(ReadFile(target), SavedBytes(image, &rv));
  EXPECT_EQ(Identify("%m %w %h", target), "JPEG 64 32");
  // A format the library cannot write leaves the old file alone.
  std::string before = ReadFile(target);
  // This guards the order of steps in the save: opening the target before finding out that the
  // format cannot be written would already have emptied it.
  EXPECT_EQ(image->SaveToPath(9999, nsCString(target.c_str())), NS_ERROR_FAILURE);
  EXPECT_EQ(ReadFile(target), before);
}

TEST_F(ImageFileTest, StreamsLoadJpegOnly) {
  std::string jpeg = mDir / "s.jpg", png = mDir / "s.png";
  ASSERT_EQ(Convert("-size 120x80 gradient:red-white JPEG:" + Quote(jpeg)), 0);
  ASSERT_EQ(Convert("-size 120x80 gradient:red-white PNG:" + Quote(png)), 0);
  nsCOMPtr<ovIImage> image = NewImage();
  // The JPEG goes first so that the image holds a picture when the PNG bytes arrive. The later
  // width query then shows that the old picture was dropped as well.
  ASSERT_EQ(LoadBytes(image, ReadFile(jpeg)), NS_OK);
  EXPECT_EQ(SizeOf(image), std::make_pair(120u, 80u));
  // PNG data: the call succeeds, the image stays empty.
  ASSERT_EQ(LoadBytes(image, ReadFile(png)), NS_OK);
  PRUint32 width = 0;
  EXPECT_EQ(image->GetWidth(&width), NS_ERROR_FAILURE);
  // Read to the end, but not without bound.
  nsCOMPtr<EndlessStream> endless = new EndlessStream();
  EXPECT_EQ(image->LoadFromStream(endless), NS_ERROR_FILE_TOO_BIG);
  // The reader may notice the limit only after a whole block, so up to 1 MiB beyond it is
  // accepted.
  EXPECT_LE(endless->mGiven, PRUint64(ovImage::kMaxStreamBytes) + (1u << 20));
  // The lower bound shows that the bytes were really read and counted. A refusal based on what
  // Available claims would leave the count at 0.
  EXPECT_GE(endless->mGiven, PRUint64(ovImage::kMaxStreamBytes));
}

TEST_F(ImageFileTest, HostilePicturesFailCleanly) {
  std::string small = mDir / "small.png";
  ASSERT_EQ(Convert("-size 16x16 xc:red PNG:" + Quote(small)), 0);
  std::string jpeg = mDir / "whole.jpg";
  ASSERT_EQ(Convert("-size 400x300 plasma:fractal JPEG:" + Quote(jpeg)), 0);
  // 100000 x 100000 is 10^10 pixels, which does not fit in 32 bits, while the file itself stays as
  // small as the 16x16 picture it came from.
  std::string huge = WithClaimedSize(ReadFile(small), 100000, 100000);
  std::string gif = mDir / "small.gif";
  ASSERT_EQ(Convert("-size 16x16 xc:red GIF:" + Quote(gif)), 0);
  std::string hugeScreen = ReadFile(gif);
  // The screen width and height of a GIF follow its 6-byte signature as two little-endian 16-bit
  // numbers, so four FF bytes claim 65535 x 65535.
  hugeScreen.replace(6, 4, "\xff\xff\xff\xff", 4);
  std::string hugePicture = ReadFile(gif);
  // The search starts at 13, behind the 6-byte signature and the 7-byte screen descriptor. The
  // picture's own descriptor begins with 0x2C, and it has to be searched for because colour tables
  // of varying length may stand before it.
  size_t descriptor = hugePicture.find('\x2c', 13);
  ASSERT_NE(descriptor, std::string::npos);
  // The marker byte and two 16-bit positions come first, so the picture's width and height start
  // at 1 + 2 + 2 = 5. The screen size stays small here, which means a check of the screen alone
  // would let this file through.
  hugePicture.replace(descriptor + 5, 4, "\xff\xff\xff\xff", 4);
  std::string wide = WithClaimedSize(ReadFile(small), 0x7FFFFFFF, 1);
  std::string icon = mDir / "small.ico";
  ASSERT_EQ(Convert("-size 16x16 xc:red -type TrueColorAlpha ICO:" + Quote(icon)), 0);
  // The icon reader copies rows past its buffer for a depth it has no layout for.
  std::string oddDepth = ReadFile(icon);
  // An icon file starts with a 6-byte header and a 16-byte directory entry, 22 bytes together.
  // Another 16 bytes reach past the bit count of the picture header, which is changed below.
  ASSERT_GT(oddDepth.size(), 22u + 16u);
  // The offset of the picture is stored at 12 within the directory entry, so at 6 + 12 = 18, low
  // byte first. The two low bytes are enough for an icon this small.
  size_t picture = size_t(PRUint8(oddDepth[18])) | size_t(PRUint8(oddDepth[19])) << 8;
  // A DIB begins with its header size, 40 or 0x28. An icon that held a PNG instead would have no
  // bit count at this place, so the test stops here in that case.
  ASSERT_EQ(oddDepth.compare(picture, 4, std::string("\x28\0\0\0", 4)), 0) << "the icon holds a DIB";
  // The bit count lies at 14 in the DIB header. The bytes 20 FF read as 0xFF20, a depth of 65312,
  // while the low byte alone still says 32.
  oddDepth.replace(picture + 14, 2, "\x20\xff", 2);
  struct Case {
    const char* name;
    std::string bytes;
    bool bySize = false;  // refused for the size its header claims
  };
  // Entries with zero bytes inside give their length, since the string would otherwise end at the
  // first zero. The short targa announces 255 bytes of identification behind an 18-byte header but
  // is only 21 bytes long. The last two claim 0x243D x 0x6D8C, or 9277 x 28044 = 260164188 pixels.
  const Case kCases[] = {
      {"empty.jpg", ""},
      {"cut.jpg", ReadFile(jpeg).substr(0, 200)},
      {"cut.png", ReadFile(small).substr(0, 40)},
      {"huge.png", huge, true},
      {"huge screen.gif", hugeScreen, true},
      {"huge picture.gif", hugePicture, true},
      {"wide.png", wide},  // beyond what the PNG reader takes at all
      {"text.png", "this is no picture at all\n"},
      {"text.jpg", std::string(5000, 'j')},
      // A header of continued bytes ends at the end of the file, where
      // the library's reader would read nothing for ever.
      {"looping.wbmp", std::string("\x00\xea\xff\x00\x00", 5)},
      {"odd depth.ico", oddDepth},
      // A run-length targa whose identification runs past the end of the
      // file: its reader would size a buffer by a negative length.
      {"short.tga", std::string("\xff\x00\x0a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x50\x00\x08\x00\x18\x2d\x00\x00\xff", 21)},
      // Headers claiming some 2^28 pixels over a few bytes: the reader
      // decoded every one of them, reading past its buffer for seconds.
      {"runs short.tga", std::string("\x00\x00\x0a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x3d\x24\x8c\x6d\x18\x00\x00\xff", 20)},
      {"raw short.tga", std::string("\x00\x00\x02\x00\x00\x00\x08\x00\x00\x00\x00\x00\x3d\x24\x8c\x6d\x18\x00\x00\xff", 20)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = mDir / c.name;
    WriteFile(path, c.bytes);
    nsCOMPtr<ovIImage> image = NewImage();
    // The log keeps the lines of earlier cases, so only the growth counts: one more line for a
    // picture refused for its size, none for one that fails for another reason, such as wide.png.
    size_t refusals = Logged("file", "Picture refused").size();
    EXPECT_EQ(image->LoadFromPath(nsCString(path.c_str())), NS_ERROR_FAILURE);
    EXPECT_EQ(Logged("file", "Picture refused").size(), refusals + (c.bySize ? 1 : 0));
    PRUint32 width = 0;
    // A picture refused halfway must not leave a partial bitmap behind, so the image has to count
    // as empty and not just report the failed load.
    EXPECT_EQ(image->GetWidth(&width), NS_ERROR_FAILURE);
    // The stream path (JPEG only) refuses them as well, leaving it empty.
    EXPECT_EQ(LoadBytes(image, c.bytes), NS_OK);
    EXPECT_EQ(image->GetWidth(&width), NS_ERROR_FAILURE);
  }
  // The claimed size was what refused it: the same header with its real
  // size loads.
  std::string real = mDir / "real.png";
  // The huge file is patched back to 16x16 and its checksum computed again, so this also shows
  // that WithClaimedSize makes valid files.
  WriteFile(real, WithClaimedSize(huge, 16, 16));
  // This one object takes the remaining loads in turn, so a load must work both over an earlier
  // picture and after a failed one.
  nsCOMPtr<ovIImage> image = NewImage();
  EXPECT_EQ(image->LoadFromPath(nsCString(real.c_str())), NS_OK);
  // A whole targa, run-length coded, loads.
  std::string targa = mDir / "whole.tga";
  ASSERT_EQ(Convert("-size 16x8 xc:blue -compress RLE TGA:" + Quote(targa)), 0);
  EXPECT_EQ(image->LoadFromPath(nsCString(targa.c_str())), NS_OK);
  // And one cut in its last packet does not.
  std::string cut = mDir / "cut.tga";
  WriteFile(cut, ReadFile(targa).substr(0, ReadFile(targa).size() - 27));
  EXPECT_EQ(image->LoadFromPath(nsCString(cut.c_str())), NS_ERROR_FAILURE);
  // The uncompressed kind needs a whole file that loads too; otherwise a length check that refused
  // every such targa would go unnoticed.
  std::string plain = mDir / "plain.tga";
  ASSERT_EQ(Convert("-size 16x8 xc:blue -compress None TGA:" + Quote(plain)), 0);
  EXPECT_EQ(image->LoadFromPath(nsCString(plain.c_str())), NS_OK);
  // So was the depth: the icon as made loads.
  EXPECT_EQ(image->LoadFromPath(nsCString(icon.c_str())), NS_OK);
  PRUint32 width = 0;
  EXPECT_EQ(image->GetWidth(&width), NS_OK);
  // The image held a targa of the same width before, so this check counts only together with the
  // successful load above.
  EXPECT_EQ(width, 16u);
}

TEST(ImageRawTest, RGB24IsReadTopRowFirst) {
  const PRUint32 width = 3, height = 2;
  // Top row: red, green, blue; bottom row: white, black, grey.
  const PRUint8 kPixels[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 128, 128, 128};
  nsCOMPtr<ovIImage> image = NewImage();
  // The picture needs 3 * 2 * 3 = 18 bytes, and 17 are announced. One byte short must be refused
  // before any row is copied.
  EXPECT_EQ(image->InitFromRGB24(kPixels, sizeof kPixels - 1, width, height), NS_ERROR_INVALID_ARG);
  PRUint32 value = 0;
  EXPECT_EQ(image->GetWidth(&value), NS_ERROR_FAILURE);
  EXPECT_EQ(image->InitFromRGB24(kPixels, sizeof kPixels, 0, height), NS_ERROR_INVALID_ARG);
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits. A size check done in 32 bits would find
  // the buffer large enough, so this case needs wider arithmetic or a check by division.
  EXPECT_EQ(image->InitFromRGB24(kPixels, PR_UINT32_MAX, 1 << 16, 1 << 16), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(image->InitFromRGB24(kPixels, sizeof kPixels, width, height), NS_OK);
  EXPECT_EQ(SizeOf(image), std::make_pair(width, height));
  FIBITMAP* bitmap = BitmapOf(image);
  for (PRUint32 y = 0; y < height; ++y) {
    for (PRUint32 x = 0; x < width; ++x) {
      RGBQUAD colour;
      // The library counts rows from the bottom.
      ASSERT_TRUE(FreeImage_GetPixelColor(bitmap, x, height - 1 - y, &colour));
      // Rows are packed without padding, three bytes a pixel. For x = 1 and y = 1 the offset is (1
      // * 3 + 1) * 3 = 12, where the black pixel starts.
      const PRUint8* expected = kPixels + (y * width + x) * 3;
      EXPECT_EQ(colour.rgbRed, expected[0]) << x << "," << y;
      EXPECT_EQ(colour.rgbGreen, expected[1]) << x << "," << y;
      EXPECT_EQ(colour.rgbBlue, expected[2]) << x << "," << y;
    }
  }
}

class ImageDIBTest : public ::testing::Test {
 protected:
  // An ASSERT that fails in SetUp keeps GoogleTest from running the test body, so the tests can
  // rely on mDIB being a whole 8-bit DIB.
  void SetUp() override {
    mBmp = mDir / "palette.bmp";
    // 256 grey levels across: an 8-bit palette of 256 entries.
    ASSERT_EQ(Convert("-size 5x256 gradient:black-white -rotate -90 -type Palette -colors 256 -compress None BMP3:" + Quote(mBmp)),
              0);
    // The gradient is made 5 wide and 256 high and then turned, so the grey levels run along the
    // row and each row uses many different palette entries.
    ASSERT_EQ(Identify("%w %h", mBmp), "256 5");
    std::string file = ReadFile(mBmp);
    // A BMP has a 14-byte file header followed by the 40-byte picture header, so only a longer
    // file can hold a palette or pixels.
    ASSERT_GT(file.size(), 14u + 40u);
    ASSERT_EQ(file[14 + 14], 8) << "an 8-bit BMP";
    mDIB.assign(file.begin() + 14, file.end());  // without the file header
  }
  // The bytes are taken by value and moved into the holder, so a test can pass its vector and go
  // on using it unchanged.
  nsresult Init(ovIImage* aImage, std::vector<PRUint8> aBytes) {
    nsCOMPtr<ovIDIBHolder> holder = new ovDIBHolder(std::move(aBytes));
    return aImage->InitFromDIB(holder);
  }
  // Writes the low byte first, as DIB fields are stored: 256 becomes 00 01 00 00. There is no
  // range check, so aAt + 3 must lie inside the vector.
  static void Put32(std::vector<PRUint8>& aBytes, size_t aAt, PRUint32 aValue) {
    for (int i = 0; i < 4; ++i) aBytes[aAt + i] = PRUint8(aValue >> (8 * i));
  }
  TempDir mDir;
  std::string mBmp;
  std::vector<PRUint8> mDIB;
};

TEST_F(ImageDIBTest, CopiesPaletteAndPixelsOfAnEightBitDIB) {
  // Colours used 0: 2^8 palette entries follow the header.
  std::vector<PRUint8> dib = mDIB;
  // Offset 32 holds the number of colours used. With 0 there, the palette size has to be worked
  // out from the bit count, and a reader that took the 0 literally would look for the pixels
  // inside the palette.
  Put32(dib, 32, 0);
  nsCOMPtr<ovIImage> image = NewImage();
  ASSERT_EQ(Init(image, dib), NS_OK);
  FIBITMAP* bitmap = BitmapOf(image);
  EXPECT_EQ(FreeImage_GetBPP(bitmap), 8u);
  EXPECT_EQ(FreeImage_GetColorsUsed(bitmap), 256u);
  // Every pixel's colour against ImageMagick's own reading, top row first.
  std::string raw = Capture("convert-im6.q16 " + Quote(mBmp) + " -depth 8 RGB:- | od -An -v -tu1");
  std::vector<int> expected;
  for (size_t at = 0; at < raw.size();) {
    size_t end;
    // stoi skips leading blanks and puts the number of characters it used into end. The loop below
    // then skips the blanks that follow, since stoi would throw if only the final newline were
    // left.
    expected.push_back(std::stoi(raw.substr(at), &end));
    at += end;
    while (at < raw.size() && isspace(static_cast<unsigned char>(raw[at]))) ++at;
  }
  ASSERT_EQ(expected.size(), size_t(256 * 5 * 3));
  RGBQUAD* palette = FreeImage_GetPalette(bitmap);
  for (unsigned y = 0; y < 5; ++y) {
    for (unsigned x = 0; x < 256; ++x) {
      BYTE index = 0;
      ASSERT_TRUE(FreeImage_GetPixelIndex(bitmap, x, 4 - y, &index));
      size_t at = (y * 256 + x) * 3;
      // Colours are compared and not indexes, because ImageMagick gives colours only. This checks
      // the copied palette and the copied pixels together.
      ASSERT_EQ(palette[index].rgbRed, expected[at]) << x << "," << y;
      ASSERT_EQ(palette[index].rgbGreen, expected[at + 1]) << x << "," << y;
      ASSERT_EQ(palette[index].rgbBlue, expected[at + 2]) << x << "," << y;
    }
  }
  // An 8-bit palette picture saves as JPEG (made 24 bits first).
  nsresult rv;
  std::string jpeg = SavedBytes(image, &rv);
  ASSERT_EQ(rv, NS_OK);
  WriteFile(mDir / "dib.jpg", jpeg);
  EXPECT_EQ(Identify("%m %w %h", mDir / "dib.jpg"), "JPEG 256 5");
}

// ImageMagick's reading of a picture: R, G, B bytes, top row first.
std::vector<int> RawRGB(const std::string& aPath) {
  std::string raw = Capture("convert-im6.q16 " + Quote(aPath) + " -depth 8 RGB:- | od -An -v -tu1");
  std::vector<int> values;
  std::istringstream in(raw);
  for (int v; in >> v;) values.push_back(v);
  return values;
}

TEST_F(ImageDIBTest, CopiesRowsOfEveryDepth) {
  struct Case {
    const char* name;
    const char* made;
    unsigned width, height, bits;
  };
  const Case kCases[] = {
      // 9 pixels of 3 bytes: rows padded from 27 to 28 bytes.
      {"24 bits", "-size 9x7 plasma:fractal -type TrueColor", 9, 7, 24},
      {"4 bits", "-size 11x6 gradient:red-blue -colors 12 -type Palette", 11, 6, 4},
      // 13 pixels of 1 bit: rows padded to 4 bytes.
      {"1 bit", "-size 13x5 pattern:checkerboard -monochrome", 13, 5, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = mDir / "depth.bmp";
    ASSERT_EQ(Convert(std::string(c.made) + " -compress None BMP3:" + Quote(path)), 0);
    std::string file = ReadFile(path);
    ASSERT_GT(file.size(), 14u + 40u);
    // ImageMagick chooses the depth from the colours it finds, so the arguments alone do not
    // guarantee it. Without this check a case could quietly test another depth than its name says.
    ASSERT_EQ(unsigned(PRUint8(file[14 + 14])), c.bits) << "ImageMagick wrote another depth";
    nsCOMPtr<ovIImage> image = NewImage();
    ASSERT_EQ(Init(image, std::vector<PRUint8>(file.begin() + 14, file.end())), NS_OK);
    FIBITMAP* bitmap = BitmapOf(image);
    ASSERT_EQ(FreeImage_GetBPP(bitmap), c.bits);
    std::vector<int> expected = RawRGB(path);
    ASSERT_EQ(expected.size(), size_t(c.width) * c.height * 3);
    for (unsigned y = 0; y < c.height; ++y) {
      for (unsigned x = 0; x < c.width; ++x) {
        RGBQUAD colour;
        // FreeImage_GetPixelColor does not serve palette bitmaps, so depths up to 8 bits go
        // through the pixel's index and the palette.
        if (c.bits <= 8) {
          BYTE index = 0;
          ASSERT_TRUE(FreeImage_GetPixelIndex(bitmap, x, c.height - 1 - y, &index));
          colour = FreeImage_GetPalette(bitmap)[index];
        } else {
          ASSERT_TRUE(FreeImage_GetPixelColor(bitmap, x, c.height - 1 - y, &colour));
        }
        size_t at = (size_t(y) * c.width + x) * 3;
        ASSERT_EQ(colour.rgbRed, expected[at]) << x << "," << y;
        ASSERT_EQ(colour.rgbGreen, expected[at + 1]) << x << "," << y;
        ASSERT_EQ(colour.rgbBlue, expected[at + 2]) << x << "," << y;
      }
    }
  }
}

TEST_F(ImageDIBTest, RefusesHeadersThatDoNotFitTheirBytes) {
  struct Case {
    const char* name;
    size_t at;  // 32-bit field changed, or SIZE_MAX
    PRUint32 value;
    size_t keep;  // bytes kept, 0 for all
  };
  // The value 0 can stand for "keep everything" because no case needs an empty block.
  const size_t kAll = 0;
  // With 256 colours the palette takes 256 * 4 = 1024 bytes behind the 40 of the header. Keeping
  // 40 + 1000 leaves room for only 250 entries, and keeping 40 + 1024 + 1280 - 1 = 2343 bytes cuts
  // just the last pixel byte. A height of -5 is how a DIB says that its top row comes first.
  const Case kCases[] = {
      {"shorter than a header", SIZE_MAX, 0, 39},
      {"header size beyond the block", 0, 1 << 20, kAll},
      {"header size below 40", 0, 12, kAll},
      {"zero width", 4, 0, kAll},
      {"negative height", 8, PRUint32(-5), kAll},
      {"bit count 7", 14, 0x00010007, kAll},  // planes 1, bits 7
      {"compressed", 16, 1, kAll},
      {"palette beyond 8 bits", 32, 257, kAll},
      {"palette runs past the end", 32, 256, 40 + 1000},
      {"rows run past the end", SIZE_MAX, 0, 40 + 1024 + 256 * 5 - 1},
      {"width times height overflows", 4, 0x7FFFFFFF, kAll},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<PRUint8> dib = mDIB;
    // The colour count is fixed before the case makes its change, so the lengths in the table fit
    // whatever ImageMagick wrote, and a case that changes offset 32 still has the last word.
    Put32(dib, 32, 256);
    if (c.at != SIZE_MAX) Put32(dib, c.at, c.value);
    if (c.keep) dib.resize(c.keep);
    nsCOMPtr<ovIImage> image = NewImage();
    EXPECT_EQ(Init(image, dib), NS_ERROR_INVALID_ARG);
    PRUint32 width = 0;
    EXPECT_EQ(image->GetWidth(&width), NS_ERROR_FAILURE);
  }
  // The same block whole and unchanged is taken.
  std::vector<PRUint8> dib = mDIB;
  // The control for the table: the same preparation without a change must load, so each refusal
  // above comes from the one changed field or the cut.
  Put32(dib, 32, 256);
  nsCOMPtr<ovIImage> image = NewImage();
  EXPECT_EQ(Init(image, dib), NS_OK);
}

}  // namespace
