/*
 * Counts the live guards per thread and, while a thread's count is above zero, answers libxml2's
 * external loads there with null. Otherwise the installed loader passes the request on to the one
 * it replaced.
 */
#include "xml/base/src/ovXmlEntityGuard.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <atomic>
#include <mutex>

#include "ovModuleServices.h"

namespace {

thread_local unsigned tDepth = 0;

std::mutex sInstallMutex;
std::atomic<xmlExternalEntityLoader> sWrapped{nullptr};

xmlParserInputPtr GuardedLoader(const char* aURL, const char* aID, xmlParserCtxtPtr aContext) {
  if (ovXmlEntityGuard::Barred()) return nullptr;
  xmlExternalEntityLoader wrapped = sWrapped.load(std::memory_order_acquire);
  return wrapped ? wrapped(aURL, aID, aContext) : nullptr;
}

bool Honours(xmlExternalEntityLoader aLoader) {
  return aLoader == GuardedLoader || aLoader == OV_XmlParserInputFromURI;
}

void EnsureInstalled() {
  if (Honours(xmlGetExternalEntityLoader())) return;
  std::lock_guard<std::mutex> lock(sInstallMutex);
  xmlExternalEntityLoader current = xmlGetExternalEntityLoader();
  // Asked again under the lock: another thread may have installed the wrapper meanwhile, and
  // wrapping that would make GuardedLoader call itself.
  if (Honours(current)) return;
  // Stored before the switch, so that a load arriving right after it finds where to go.
  sWrapped.store(current, std::memory_order_release);
  xmlSetExternalEntityLoader(GuardedLoader);
}

}  // namespace

ovXmlEntityGuard::ovXmlEntityGuard() : ovXmlEntityGuard(&tDepth) {}

ovXmlEntityGuard::ovXmlEntityGuard(unsigned* aThreadDepth) : mDepth(aThreadDepth) {
  // An outer guard on this thread did libxml2's set-up already.
  if ((*mDepth)++ == 0) InitLibrary();
  // Nested guards check too, since the process's loader can be replaced between them.
  EnsureInstalled();
}

ovXmlEntityGuard::~ovXmlEntityGuard() { --*mDepth; }

unsigned* ovXmlEntityGuard::ThreadDepth() { return &tDepth; }

bool ovXmlEntityGuard::Barred() { return tDepth != 0; }

void ovXmlEntityGuard::InitLibrary() {
  // A static's guarded initialisation: once, and after that one load.
  static const bool sDone = (xmlInitParser(), true);
  (void)sDone;
}
