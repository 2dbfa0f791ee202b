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
  if (Honours(current)) return;
  sWrapped.store(current, std::memory_order_release);
  xmlSetExternalEntityLoader(GuardedLoader);
}

}  // namespace

ovXmlEntityGuard::ovXmlEntityGuard() {
  InitLibrary();
  if (tDepth++ == 0) EnsureInstalled();
}

ovXmlEntityGuard::~ovXmlEntityGuard() { --tDepth; }

bool ovXmlEntityGuard::Barred() { return tDepth != 0; }

void ovXmlEntityGuard::InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}
