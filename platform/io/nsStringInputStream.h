// The string input stream: a view of bytes it owns (copied or adopted) or
// borrows (shared), with a read position.
#ifndef OV_PLATFORM_IO_NSSTRINGINPUTSTREAM_H_
#define OV_PLATFORM_IO_NSSTRINGINPUTSTREAM_H_

#include <string>

#include "nsISeekableStream.h"
#include "nsIStringInputStream.h"

class nsStringInputStream final : public nsIStringInputStream, public nsISeekableStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSISTRINGINPUTSTREAM
  NS_DECL_NSISEEKABLESTREAM

  nsStringInputStream() = default;
  // Reads the string's bytes, which it now owns.
  void TakeString(std::string&& aBytes);

 private:
  ~nsStringInputStream() { Clear(); }
  void Clear();
  static nsresult CheckLength(const char* aData, PRInt32* aDataLen);

  const char* mData = nullptr;
  PRUint32 mLength = 0;
  PRUint32 mOffset = 0;
  char* mOwned = nullptr;  // malloc'd; mData points into it when set
  std::string mString;     // taken over; mData points into it when set
  bool mClosed = false;
};

#endif  // OV_PLATFORM_IO_NSSTRINGINPUTSTREAM_H_
