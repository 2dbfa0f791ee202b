// Keeps libxml2 from opening anything that a document names while our
// readers and parsers work on outside input. libxml2 funnels every external
// DTD subset and external entity through the process's external-entity
// loader; while a guard lives on a thread, loads asked for on that thread
// are refused before any loader sees them. The guard also makes sure that
// the process's loader honours it: a loader that does not know about
// guards is wrapped once (the module's URI hook knows).
//
// Construct one around each libxml2 call that may parse; guards nest.
#ifndef OV_XML_BASE_SRC_OVXMLENTITYGUARD_H_
#define OV_XML_BASE_SRC_OVXMLENTITYGUARD_H_

class ovXmlEntityGuard {
 public:
  ovXmlEntityGuard();
  // For a caller guarding many calls in a row on one thread: the calling
  // thread's ThreadDepth(), found once, spares finding it for each guard.
  explicit ovXmlEntityGuard(unsigned* aThreadDepth);
  ~ovXmlEntityGuard();
  static unsigned* ThreadDepth();
  ovXmlEntityGuard(const ovXmlEntityGuard&) = delete;
  ovXmlEntityGuard& operator=(const ovXmlEntityGuard&) = delete;

  // True while a guard lives on the calling thread.
  static bool Barred();
  // libxml2's one-time set-up, which must not run on two threads at once:
  // every reader, writer and parser calls this before it uses libxml2.
  static void InitLibrary();

 private:
  unsigned* mDepth;
};

#endif  // OV_XML_BASE_SRC_OVXMLENTITYGUARD_H_
