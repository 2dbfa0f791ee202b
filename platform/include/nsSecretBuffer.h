// Bytes that must not outlive their use: passwords, PINs, key material.
//
// The bytes always live on the heap (no small-buffer storage that a move
// would copy), are never copied implicitly, and the whole allocation is
// wiped when the buffer is cleared, moved from, grown (the old block) or
// destroyed. One byte past the end is kept zero, so CString() can be
// handed to C APIs that take a NUL-terminated password.
//
// Not thread-safe: one owner at a time, like any value.
#ifndef NS_SECRETBUFFER_H_
#define NS_SECRETBUFFER_H_

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string.h>
#include <string_view>

class nsSecretBuffer {
 public:
  nsSecretBuffer() = default;
  nsSecretBuffer(const char* aData, size_t aLength) { Assign(aData, aLength); }
  ~nsSecretBuffer() { Release(); }

  nsSecretBuffer(const nsSecretBuffer&) = delete;
  nsSecretBuffer& operator=(const nsSecretBuffer&) = delete;

  // Takes the other's block; the other is left empty with nothing to wipe.
  nsSecretBuffer(nsSecretBuffer&& aOther) noexcept
      : mData(aOther.mData), mLength(aOther.mLength), mCapacity(aOther.mCapacity) {
    aOther.mData = nullptr;
    aOther.mLength = aOther.mCapacity = 0;
  }
  nsSecretBuffer& operator=(nsSecretBuffer&& aOther) noexcept {
    if (this != &aOther) {
      Release();
      mData = aOther.mData;
      mLength = aOther.mLength;
      mCapacity = aOther.mCapacity;
      aOther.mData = nullptr;
      aOther.mLength = aOther.mCapacity = 0;
    }
    return *this;
  }

  // Makes room for aCapacity bytes (plus the terminator) without moving the
  // bytes again later: size the buffer before reading into it. Throws
  // std::bad_alloc like any container.
  void Reserve(size_t aCapacity) {
    if (aCapacity <= mCapacity) return;
    char* block = static_cast<char*>(std::calloc(aCapacity + 1, 1));
    if (!block) throw std::bad_alloc();
    if (mData) {
      std::memcpy(block, mData, mLength);
      Wipe(mData, mCapacity + 1);
      std::free(mData);
    }
    mData = block;
    mCapacity = aCapacity;
  }

  void Assign(const char* aData, size_t aLength) {
    Clear();
    Append(aData, aLength);
  }
  void Append(const char* aData, size_t aLength) {
    if (!aLength) return;
    if (mLength + aLength > mCapacity) Reserve(Grown(mLength + aLength));
    std::memcpy(mData + mLength, aData, aLength);
    mLength += aLength;
    mData[mLength] = '\0';
  }
  void Append(char aChar) { Append(&aChar, 1); }

  // Sets the length after writing into Data() directly (at most Capacity());
  // bytes cut off are wiped.
  void SetLength(size_t aLength) {
    if (aLength > mCapacity) Reserve(aLength);
    if (aLength < mLength) Wipe(mData + aLength, mLength - aLength);
    mLength = aLength;
    if (mData) mData[mLength] = '\0';
  }

  // Wipes the whole block; the block is kept for reuse.
  void Clear() {
    if (mData) Wipe(mData, mCapacity + 1);
    mLength = 0;
  }

  char* Data() { return mData; }
  const char* Data() const { return mData; }
  const char* CString() const { return mData ? mData : ""; }
  size_t Length() const { return mLength; }
  size_t Capacity() const { return mCapacity; }
  bool IsEmpty() const { return mLength == 0; }
  // The bytes in place (no copy); valid until the buffer changes.
  std::string_view View() const { return std::string_view(CString(), mLength); }

  bool Equals(const char* aData, size_t aLength) const {
    return aLength == mLength && (aLength == 0 || std::memcmp(mData, aData, aLength) == 0);
  }

  // Wipes memory the compiler may not drop as a dead store.
  static void Wipe(void* aData, size_t aLength) {
    if (aData && aLength) explicit_bzero(aData, aLength);
  }

 private:
  static size_t Grown(size_t aNeeded) { return aNeeded < 32 ? 32 : aNeeded + aNeeded / 2; }
  void Release() {
    if (mData) {
      Wipe(mData, mCapacity + 1);
      std::free(mData);
    }
    mData = nullptr;
    mLength = mCapacity = 0;
  }

  char* mData = nullptr;
  size_t mLength = 0;
  size_t mCapacity = 0;  // bytes usable; the block holds one more
};

// Conversions of secrets that leave no copy behind: the result's room is
// made once, before any byte is written, and every intermediate is wiped.
// Unpaired surrogates and malformed UTF-8 become U+FFFD, as in the string
// conversions.

// Replaces aOut's bytes with the UTF-8 form of aLength UTF-16 units.
void NS_CopyUTF16toSecretUTF8(const char16_t* aText, size_t aLength, nsSecretBuffer& aOut);
// A new NUL-terminated UTF-16 block (nsMemory) holding aSecret's text, for
// interfaces that hand secrets out as PRUnichar*; null when out of memory.
// Whoever gets it frees it with NS_FreeSecretUTF16.
char16_t* NS_SecretToNewUTF16(const nsSecretBuffer& aSecret);
// Wipes and frees a NUL-terminated UTF-16 secret from nsMemory; null is
// fine, and aText is null afterwards.
void NS_FreeSecretUTF16(char16_t*& aText);

#endif  // NS_SECRETBUFFER_H_
