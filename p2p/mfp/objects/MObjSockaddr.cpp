/*
 * Wraps a copied socket address block as a runtime object that can be compared, hashed, described
 * and encoded. Both ways of creating one, on the heap or in the caller's memory, go through Fill,
 * which checks the length against the family; the methods rely on that check when they read the
 * IPv4 or IPv6 fields. Address and port stay in network byte order throughout and are converted
 * only for the description.
 */
#include "p2p/mfp/objects/MObjSockaddr.h"

#include <arpa/inet.h>
#include <string.h>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

// An unknown family has a wanted length of 0, so it passes with an explicit length of 1 to 28 and
// fails with length 0. For AF_INET, 0 becomes 16, 10 is refused and 28 is taken and stored as 28.
bool Fill(MObjSockaddr* s, const struct sockaddr* address, socklen_t length) {
  if (!address) return false;
  socklen_t wanted = MObjSockaddr_lengthForFamily(address->sa_family);
  if (!length) length = wanted;
  if (!length || length > MOBJ_SOCKADDR_MAX || length < wanted) return false;
  memcpy(s->address.bytes, address, length);
  s->length = length;
  return true;
}

// A zeroed block holding only family, port and address.
socklen_t Canonical(const MObjSockaddr* s, uint8_t* out) {
  // The output must have room for MOBJ_SOCKADDR_MAX bytes. Zeroing it first keeps padding, flow
  // information and scope from reaching the hash.
  memset(out, 0, MOBJ_SOCKADDR_MAX);
  if (s->address.sa.sa_family == AF_INET && s->length >= sizeof(sockaddr_in)) {
    auto* in = (sockaddr_in*)out;
    in->sin_family = AF_INET;
    in->sin_port = s->address.in4.sin_port;
    in->sin_addr = s->address.in4.sin_addr;
    return sizeof(sockaddr_in);
  }
  if (s->address.sa.sa_family == AF_INET6 && s->length >= sizeof(sockaddr_in6)) {
    auto* in6 = (sockaddr_in6*)out;
    in6->sin6_family = AF_INET6;
    in6->sin6_port = s->address.in6.sin6_port;
    in6->sin6_addr = s->address.in6.sin6_addr;
    return sizeof(sockaddr_in6);
  }
  // The layout of other families is not known here, so all their bytes count.
  memcpy(out, s->address.bytes, s->length);
  return s->length;
}

void* Sockaddr_description(MObj self, const char*, va_list*) {
  auto* s = (MObjSockaddr*)self;
  MObjString* text;
  if (s->address.sa.sa_family == AF_INET) {
    // The address bytes are in network order, so they print from left to right without a swap;
    // only the port needs ntohs.
    auto* a = (const uint8_t*)&s->address.in4.sin_addr;
    text = MObjString_newWithFormat("%u.%u.%u.%u #%d", a[0], a[1], a[2], a[3], ntohs(s->address.in4.sin_port));
  } else if (s->address.sa.sa_family == AF_INET6) {
    const uint8_t* a = s->address.in6.sin6_addr.s6_addr;
    unsigned w[8];
    // Joins two bytes into one group, high byte first: 0x0d and 0xb8 give 0x0db8, printed as db8.
    // All eight groups are written, and runs of zeros are not shortened.
    for (int i = 0; i < 8; ++i) w[i] = (unsigned)(a[2 * i] << 8 | a[2 * i + 1]);
    text = MObjString_newWithFormat("%x:%x:%x:%x:%x:%x:%x:%x #%d", w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7],
                                    ntohs(s->address.in6.sin6_port));
  } else {
    text = MObjString_newWithFormat("unknown address family %d", s->address.sa.sa_family);
  }
  return MObj_autorelease((MObj)text);
}
// Hashes the canonical block and not the stored bytes, so that two addresses equal under isEqual:
// hash alike even when their scopes differ.
void* Sockaddr_hash(MObj self, const char*, va_list*) {
  uint8_t block[MOBJ_SOCKADDR_MAX];
  socklen_t n = Canonical((MObjSockaddr*)self, block);
  return MOBJ_INT_RESULT(MObj_byteHash(block, n));
}
void* Sockaddr_isEqual(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  if (other == self) return MObj_True;
  if (!MObj_isKindOf(other, &MObjSockaddrType)) return MObj_False;
  auto* a = (MObjSockaddr*)self;
  auto* b = (MObjSockaddr*)other;
  // With length and family settled here, the byte comparison at the end covers the same number of
  // stored bytes on both sides.
  if (a->length != b->length || a->address.sa.sa_family != b->address.sa.sa_family) return MObj_False;
  if (a->address.sa.sa_family == AF_INET) {
    return MObj_bool(a->address.in4.sin_port == b->address.in4.sin_port &&
                     a->address.in4.sin_addr.s_addr == b->address.in4.sin_addr.s_addr);
  }
  if (a->address.sa.sa_family == AF_INET6) {
    return MObj_bool(a->address.in6.sin6_port == b->address.in6.sin6_port &&
                     memcmp(&a->address.in6.sin6_addr, &b->address.in6.sin6_addr, 16) == 0);
  }
  return MObj_bool(memcmp(a->address.bytes, b->address.bytes, a->length) == 0);
}
void* Sockaddr_encode(MObj self, const char*, va_list*) {
  auto* s = (MObjSockaddr*)self;
  // Room for the larger form: a tag, 16 address bytes and 2 port bytes, 19 in all. The IPv4 form
  // takes 1 + 4 + 2 = 7. No length is written, since the tag implies it.
  uint8_t out[1 + 16 + 2];
  if (s->address.sa.sa_family == AF_INET) {
    out[0] = MOBJ_SERIAL_TAG_SOCKADDR4;
    memcpy(out + 1, &s->address.in4.sin_addr, 4);
    // Copied as stored: network order is already the big-endian order of the serial form.
    memcpy(out + 5, &s->address.in4.sin_port, 2);
    return MObjData_newWithBytes(out, 7);
  }
  if (s->address.sa.sa_family == AF_INET6) {
    out[0] = MOBJ_SERIAL_TAG_SOCKADDR6;
    memcpy(out + 1, &s->address.in6.sin6_addr, 16);
    memcpy(out + 17, &s->address.in6.sin6_port, 2);
    return MObjData_newWithBytes(out, 19);
  }
  // Other families have no tag, so such an address cannot be encoded.
  return nullptr;
}
// An address is a plain tagged value and not a container, so the serializer's own single-value
// decode does the work.
void* Sockaddr_decode(MObj, const char*, va_list* args) {
  auto* data = va_arg(*args, MObjData*);
  auto* serializer = va_arg(*args, MObjSerializer*);
  return MObjSerializer_decodeData(serializer, data);
}

const MObjMethodEntry kSockaddrMethods[] = {{0, "description", Sockaddr_description},
                                            {0, "encodeWithSerializer:", Sockaddr_encode},
                                            {0, "hash", Sockaddr_hash},
                                            {0, "isEqual:", Sockaddr_isEqual},
                                            {1, "newWithEncodedData:serializer:state:", Sockaddr_decode},
                                            {0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjSockaddrType, "MObjSockaddr", &MObjBaseType, sizeof(MObjSockaddr), MOBJ_TYPE_HEAP, nullptr,
                  kSockaddrMethods);
// Has no methods of its own and takes them from MObjSockaddrType. As a subclass it also passes the
// kind test in isEqual:, so it can equal a heap address.
MOBJ_DEFINE_CLASS(MObjSockaddrAutoType, "MObjSockaddrAuto", &MObjSockaddrType, sizeof(MObjSockaddrAuto), 0, nullptr,
                  nullptr);

socklen_t MObjSockaddr_lengthForFamily(int family) {
  if (family == AF_INET) return sizeof(sockaddr_in);
  if (family == AF_INET6) return sizeof(sockaddr_in6);
  // Fill reads this 0 as having no minimum length to enforce.
  return 0;
}

MObjSockaddr* MObjSockaddr_new(const struct sockaddr* address, socklen_t length) {
  auto* s = (MObjSockaddr*)MObj_create(&MObjSockaddrType, 0);
  if (s && !Fill(s, address, length)) {
    // The object exists before its address is checked, so a refused address must release it.
    MObj_release((MObj)s);
    return nullptr;
  }
  return s;
}

MObjSockaddr* MObjSockaddrAuto_init(MObjSockaddrAuto* memory, const struct sockaddr* address, socklen_t length) {
  auto* s = (MObjSockaddr*)MObj_initInPlace(&MObjSockaddrAutoType, memory, 1);
  // The memory is the caller's, so nothing is released on failure; the block must not be used as
  // an address then.
  if (s && !Fill(s, address, length)) return nullptr;
  return s;
}

const struct sockaddr* MObjSockaddr_address(const MObjSockaddr* s) { return s ? &s->address.sa : nullptr; }
socklen_t MObjSockaddr_length(const MObjSockaddr* s) { return s ? s->length : 0; }
