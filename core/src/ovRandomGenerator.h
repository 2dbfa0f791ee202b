// A lock-guarded MT19937 (Boost.Random), seeded once from the platform's
// noise or from caller-given state words.
#ifndef OV_CORE_SRC_OVRANDOMGENERATOR_H_
#define OV_CORE_SRC_OVRANDOMGENERATOR_H_

#include <prlock.h>

#include <boost/random/mersenne_twister.hpp>

#include "ovIRandomGenerator.h"

class ovRandomGenerator final : public ovIRandomGenerator {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRANDOMGENERATOR

  ovRandomGenerator();

  // The number of state bytes SetSeed uses.
  static constexpr PRUint32 kStateWords = 624;

 private:
  ~ovRandomGenerator();

  nsresult EnsureSeeded();

  PRLock* mLock;
  boost::random::mt19937 mEngine;
  bool mSeeded = false;
};

#endif  // OV_CORE_SRC_OVRANDOMGENERATOR_H_
