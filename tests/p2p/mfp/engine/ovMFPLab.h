// Two network namespaces for the engine's lab tests, "ovma<n>" (10.93.0.1)
// and "ovmb<n>" (10.93.0.2), joined by a veth pair or by a vde2 hub whose
// wirefilter delays every frame; removed with everything in them (and the
// vde2 daemons stopped) when destroyed. Callers check NamespaceRefusal
// first and Error after each step.
#ifndef OV_TESTS_P2P_MFP_ENGINE_OVMFPLAB_H_
#define OV_TESTS_P2P_MFP_ENGINE_OVMFPLAB_H_

#include <string>

namespace ovtest {

class MFPLabLink {
 public:
  enum Link { kVeth, kDelay };
  // aDelay (kDelay only): wirefilter's "-d" value, "MS+JITTER".
  explicit MFPLabLink(Link aLink, const std::string& aDelay = "");
  ~MFPLabLink();
  MFPLabLink(const MFPLabLink&) = delete;
  MFPLabLink& operator=(const MFPLabLink&) = delete;

  // What failed so far (empty: nothing).
  const std::string& Error() const { return mError; }
  const std::string& A() const { return mA; }
  const std::string& B() const { return mB; }
  // Drops aPercent of the UDP datagrams arriving in B (nftables, input
  // hook), and how many it dropped so far.
  void DropInB(int aPercent);
  long Dropped();
  // A token bucket (tc tbf) on A's side of the veth: aRate as tc writes it.
  void ShapeA(const std::string& aRate, const std::string& aBurst, const std::string& aLatency);

 private:
  void Run(const std::string& aCommand);
  std::string mSuffix, mA, mB, mDevA, mDevB, mVde, mError;
};

}  // namespace ovtest

#endif  // OV_TESTS_P2P_MFP_ENGINE_OVMFPLAB_H_
