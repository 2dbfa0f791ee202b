// The buffer of one peer wire message: one block of exactly its size,
// filled through Output and read through Input, once. Neither end ever
// waits: a read gives at most what is held (0 bytes when nothing is), a
// write takes at most the room left (0 bytes when full). ReadSegments
// hands out the held bytes in place.
//
// No lock: used on the thread of the connection that owns the packet.
#ifndef OV_BITTORRENT_SRC_OVBTPACKETBUFFER_H_
#define OV_BITTORRENT_SRC_OVBTPACKETBUFFER_H_

#include <memory>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"

class ovBTPacketBuffer final {
 public:
  // Null when the block cannot be allocated.
  static nsRefPtr<ovBTPacketBuffer> Create(PRUint32 aSize);

  void AddRef() { ++mRefCount; }
  void Release() {
    if (--mRefCount == 0) delete this;
  }

  class Input final : public nsIInputStream {
   public:
    NS_DECL_ISUPPORTS
    NS_DECL_NSIINPUTSTREAM
    explicit Input(ovBTPacketBuffer* aBuffer) : mBuffer(aBuffer) {}

   private:
    ~Input() = default;
    nsRefPtr<ovBTPacketBuffer> mBuffer;
  };

  class Output final : public nsIOutputStream {
   public:
    NS_DECL_ISUPPORTS
    NS_DECL_NSIOUTPUTSTREAM
    explicit Output(ovBTPacketBuffer* aBuffer) : mBuffer(aBuffer) {}

   private:
    ~Output() = default;
    nsRefPtr<ovBTPacketBuffer> mBuffer;
  };

 private:
  ovBTPacketBuffer() = default;
  ~ovBTPacketBuffer() = default;

  std::unique_ptr<char[]> mData;
  PRUint32 mSize = 0;
  PRUint32 mWritten = 0;
  PRUint32 mRead = 0;
  bool mInputClosed = false;
  bool mOutputClosed = false;
  PRUint32 mRefCount = 0;
};

#endif  // OV_BITTORRENT_SRC_OVBTPACKETBUFFER_H_
