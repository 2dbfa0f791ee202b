/*
 * Builds the module's component table at compile time and sets up and tears down what the
 * components share. MakeRow turns a row of kOvModuleRows into an nsModuleComponentInfo, parsing
 * its CID and picking its constructor and registration hooks through the row number as template
 * argument. kModuleInfo ties the table to ModuleConstructor and ModuleDestructor, and
 * OV_GetModuleInfo hands it out. The destructor undoes the constructor's steps in reverse order,
 * with sFreeImageReady telling whether the last one was reached.
 */
#include "module/ovModuleTable.h"

#include <FreeImage.h>

#include <array>
#include <utility>

#include "core/static/ovObserveSubscriber.h"
#include "file/src/ovImage.h"
#include "module/ovModuleClasses.h"
#include "module/ovModuleProxies.h"
#include "module/ovStringBundles.h"
#include "module/ovXmlParserInput.h"
#include "ovLog.h"

#define OV_LOG_MODULE "module"

namespace {

// Gives 0 to 15, or -1 for any other character. The terminating 0 is one of those, so ParseCID
// stops on a text that ends early. 'c' gives 99 - 97 + 10 = 12.
constexpr int HexDigit(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
  if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
  return -1;
}

// "{8-4-4-4-12}"; evaluated while the constexpr table is built, so a
// malformed CID stops the build.
constexpr nsCID ParseCID(const char* aText) {
  const char* p = aText;
  // A throw that is reached is not a constant expression, which turns each of these messages into
  // a compile error.
  if (*p++ != '{') throw "CID must start with {";
  auto hex = [&p](int aDigits) {
    PRUint64 value = 0;
    for (int i = 0; i < aDigits; ++i) {
      int digit = HexDigit(*p++);
      if (digit < 0) throw "bad hex digit in CID";
      // "1f" gives 1, then 1 * 16 + 15 = 31. No group asks for more than 8 digits, so the
      // narrowing casts below lose nothing.
      value = value * 16 + PRUint64(digit);
    }
    return value;
  };
  auto dash = [&p]() {
    if (*p++ != '-') throw "CID groups are separated by -";
  };
  nsCID cid{};
  cid.m0 = PRUint32(hex(8));
  dash();
  cid.m1 = PRUint16(hex(4));
  dash();
  cid.m2 = PRUint16(hex(4));
  dash();
  // The fourth group fills the first two bytes of m3 and the fifth the other six. Reading them
  // byte by byte keeps the machine's byte order out of it.
  cid.m3[0] = PRUint8(hex(2));
  cid.m3[1] = PRUint8(hex(2));
  dash();
  for (int i = 2; i < 8; ++i) cid.m3[i] = PRUint8(hex(2));
  if (*p++ != '}' || *p != '\0') throw "CID must end with }";
  return cid;
}

template <PRUint32 Row>
constexpr NSRegisterSelfProcPtr RowRegisterSelf() {
  constexpr ovModuleRowHooks hooks = kOvModuleRows[Row].mHooks;
  // The branches not taken are discarded, so Class::RegisterSelf has to exist only for built rows
  // with hooks of their own.
  if constexpr (!ovModuleRowClass<Row>::kBuilt || hooks == kNoHooks) return nullptr;
  else if constexpr (hooks == kStartupHooks) return &ovObserveSubscriber::RegisterSelf;
  else if constexpr (hooks == kCommandLineHooks) return &ovObserveSubscriber::RegisterSelfCommandLine;
  else return &ovModuleRowClass<Row>::Class::RegisterSelf;
}

template <PRUint32 Row>
constexpr NSUnregisterSelfProcPtr RowUnregisterSelf() {
  constexpr ovModuleRowHooks hooks = kOvModuleRows[Row].mHooks;
  // Must make the same choice as RowRegisterSelf, or a row would register one way and unregister
  // another.
  if constexpr (!ovModuleRowClass<Row>::kBuilt || hooks == kNoHooks) return nullptr;
  else if constexpr (hooks == kStartupHooks) return &ovObserveSubscriber::UnregisterSelf;
  else if constexpr (hooks == kCommandLineHooks) return &ovObserveSubscriber::UnregisterSelfCommandLine;
  else return &ovModuleRowClass<Row>::Class::UnregisterSelf;
}

template <PRUint32 Row>
constexpr nsModuleComponentInfo MakeRow() {
  const ovModuleRowSpec& entry = kOvModuleRows[Row];
  return {entry.mDescription,
          ParseCID(entry.mCID),
          entry.mContractID,
          OV_ModuleRowConstructor<Row>(),
          RowRegisterSelf<Row>(),
          RowUnregisterSelf<Row>(),
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          0};
}

template <size_t... Rows>
constexpr std::array<nsModuleComponentInfo, sizeof...(Rows)> MakeRows(std::index_sequence<Rows...>) {
  // The pack expands in index order: entry n here, kBuilt[n] and kOvModuleRows[n] speak of the
  // same row.
  return {{MakeRow<PRUint32(Rows)>()...}};
}

template <size_t... Rows>
constexpr std::array<bool, sizeof...(Rows)> MakeBuilt(std::index_sequence<Rows...>) {
  return {{ovModuleRowClass<PRUint32(Rows)>::kBuilt...}};
}

constexpr std::array<nsModuleComponentInfo, OV_MODULE_ROW_COUNT> kComponents =
    MakeRows(std::make_index_sequence<OV_MODULE_ROW_COUNT>{});
constexpr std::array<bool, OV_MODULE_ROW_COUNT> kBuilt = MakeBuilt(std::make_index_sequence<OV_MODULE_ROW_COUNT>{});

bool sFreeImageReady = false;

nsresult ModuleConstructor(nsIModule*) {
  // A failure below returns without undoing anything, because ModuleDestructor does that also for
  // a half-finished start.
  OV_RegisterModuleProxies();
  nsresult rv = ovLoadStringBundles();
  if (NS_FAILED(rv)) return rv;
  ovInstallXmlInputHook();
  ovImage::InitialiseLibrary();  // built-in readers only, no plug-ins
  sFreeImageReady = true;
  // FFmpeg registers its formats and codecs itself since version 4
  // (av_register_all is gone in 5.1): nothing to set up for it here.
  return NS_OK;
}

// Runs after the components are gone, also after a failed constructor.
void ModuleDestructor(nsIModule*) {
  if (sFreeImageReady) {
    FreeImage_DeInitialise();
    sFreeImageReady = false;
  }
  // Both of the next calls cope with a start that never got to them: the hook is removed only
  // where it is installed, and empty bundle slots are skipped.
  ovRemoveXmlInputHook();
  ovReleaseStringBundles();
  OV_UnregisterModuleProxies();
}

const nsModuleInfo kModuleInfo = {NS_MODULEINFO_VERSION, "ovOvelandiModule", kComponents.data(),
                                  OV_MODULE_ROW_COUNT,   ModuleConstructor,  ModuleDestructor};

}  // namespace

nsresult ovModuleUnbuiltRow(PRUint32 aRow, void** aResult) {
  if (aResult) *aResult = nullptr;
  // A row number out of range borrows the texts of row 0, so the message can still be printed;
  // aRow itself is logged unchanged.
  const ovModuleRowSpec& entry = kOvModuleRows[aRow < OV_MODULE_ROW_COUNT ? aRow : 0];
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Component row %u \"%s\" (%s) is not built yet", aRow, entry.mDescription,
               entry.mContractID);
  return NS_ERROR_NOT_IMPLEMENTED;
}

const nsModuleInfo* OV_GetModuleInfo() { return &kModuleInfo; }

// The range check comes first, so a number past the table gives false instead of a read beyond
// kBuilt.
bool OV_ModuleRowIsBuilt(PRUint32 aRow) { return aRow < OV_MODULE_ROW_COUNT && kBuilt[aRow]; }
