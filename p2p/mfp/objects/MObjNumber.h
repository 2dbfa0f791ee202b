// Numbers: MObjInteger (32-bit), MObjInteger64 (64-bit) and MObjFloat
// (double), with Local variants in caller memory. Mixed types compare by
// value: a < b sends b the message for a's type with a's value.
// Threads: immutable after creation; any thread may read them.
#ifndef OV_P2P_MFP_OBJECTS_MOBJNUMBER_H_
#define OV_P2P_MFP_OBJECTS_MOBJNUMBER_H_

#include "p2p/mfp/objects/MObjBase.h"

extern MObjType MObjNumberType;
extern MObjType MObjIntegerType;
extern MObjType MObjInteger64Type;
extern MObjType MObjFloatType;
extern MObjType MObjLocalIntegerType;
extern MObjType MObjLocalInteger64Type;
extern MObjType MObjLocalFloatType;

struct MObjNumber {
  MObjBase base;
};
struct MObjInteger {
  MObjNumber number;
  int32_t value;
};
struct MObjInteger64 {
  MObjNumber number;
  int64_t value;
};
struct MObjFloat {
  MObjNumber number;
  double value;
};

MObjInteger* MObjInteger_new(int32_t value);
MObjInteger64* MObjInteger64_new(int64_t value);
MObjFloat* MObjFloat_new(double value);
MObjInteger* MObjLocalInteger_init(MObjInteger* memory, int32_t value);
MObjInteger64* MObjLocalInteger64_init(MObjInteger64* memory, int64_t value);
MObjFloat* MObjLocalFloat_init(MObjFloat* memory, double value);

// The value of any number as each type (0 for other objects).
int64_t MObjNumber_int64Value(MObj number);
double MObjNumber_doubleValue(MObj number);
// a < b by value (signed), and a before b taken as unsigned.
int MObjNumber_isLess(MObj a, MObj b);
int MObjNumber_unsignedIsBefore(MObj a, MObj b);

#endif  // OV_P2P_MFP_OBJECTS_MOBJNUMBER_H_
