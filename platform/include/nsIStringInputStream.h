// An input stream over bytes in memory, component
// "@mozilla.org/io/string-input-stream;1"; also nsISeekableStream.
// SetData copies the bytes, AdoptData takes a buffer allocated with
// nsMemory (and frees it), ShareData reads the caller's bytes in place: the
// caller keeps them alive and unchanged while the stream may read them.
// A length of -1 means up to the first NUL. Reading past the end gives 0
// bytes; a closed stream answers NS_BASE_STREAM_CLOSED. A stream is used by
// one thread at a time.
#ifndef OV_PLATFORM_NSISTRINGINPUTSTREAM_H_
#define OV_PLATFORM_NSISTRINGINPUTSTREAM_H_

#include <string>

#include "nsIInputStream.h"
#include "nsString.h"

#define NS_ISTRINGINPUTSTREAM_IID \
  { 0x86a0eb50, 0x47e8, 0x4e6a, { 0xab, 0xf9, 0xda, 0x06, 0x16, 0x73, 0xb1, 0x34 } }

#define NS_STRINGINPUTSTREAM_CONTRACTID "@mozilla.org/io/string-input-stream;1"
#define NS_STRINGINPUTSTREAM_CID \
  { 0x296a7b83, 0x56a1, 0x49f2, { 0xa9, 0x53, 0x3a, 0x94, 0x43, 0x05, 0x6c, 0x78 } }

class nsIStringInputStream : public nsIInputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISTRINGINPUTSTREAM_IID)

  NS_IMETHOD SetData(const char* aData, PRInt32 aDataLen) = 0;
  NS_IMETHOD AdoptData(char* aData, PRInt32 aDataLen) = 0;
  NS_IMETHOD ShareData(const char* aData, PRInt32 aDataLen) = 0;
};

#define NS_DECL_NSISTRINGINPUTSTREAM                               \
  NS_IMETHOD SetData(const char* aData, PRInt32 aDataLen) override; \
  NS_IMETHOD AdoptData(char* aData, PRInt32 aDataLen) override;     \
  NS_IMETHOD ShareData(const char* aData, PRInt32 aDataLen) override;

// How a helper takes the bytes it is given.
enum nsAssignmentType { NS_ASSIGNMENT_COPY, NS_ASSIGNMENT_DEPEND, NS_ASSIGNMENT_ADOPT };

// By default the stream reads the caller's buffer in place.
nsresult NS_NewByteInputStream(nsIInputStream** aResult, const char* aData, PRInt32 aLength = -1,
                               nsAssignmentType aAssignment = NS_ASSIGNMENT_DEPEND);
// Copies the string.
nsresult NS_NewCStringInputStream(nsIInputStream** aResult, const nsACString& aData);
// The UTF-8 form of the string.
nsresult NS_NewStringInputStream(nsIInputStream** aResult, const nsAString& aData);
// Takes the bytes over without copying them; NS_ERROR_INVALID_ARG for more
// than PR_INT32_MAX of them (the caller keeps its string then).
nsresult NS_NewStringInputStreamTaking(nsIInputStream** aResult, std::string&& aBytes);

#endif  // OV_PLATFORM_NSISTRINGINPUTSTREAM_H_
