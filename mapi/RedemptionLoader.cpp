/*
 * Loads the mail provider library at run time and makes its COM objects through its
 * DllGetClassObject export. CreateRedemptionObject loads the library and resolves the export on
 * first use, gets the class factory of a class and creates an instance; CreateAndQuery asks that
 * instance for the wanted interface, and new_RDOSession unwraps the session from the handle it
 * gets. One mutex guards the handle, the export and both locations and is held for a whole
 * creation, so threads are served one at a time.
 */
#include "RedemptionLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QFileInfo>
#include <vector>

// A global loader whose destructor runs at program exit and closes the library.
TRedemptionLoader RedemptionLoader;

namespace {

// Eight upper-case hex digits of the code read as unsigned, so E_FAIL gives 80004005.
QString HexCode(HRESULT code) {
  return QStringLiteral("%1").arg(static_cast<uint32_t>(code), 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

QString ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    // readlink writes no terminating zero and cuts the path at the buffer size, so a result that
    // fills the buffer may be cut: the buffer is doubled and read again. A failure gives an empty
    // text.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < buffer.size())
      return QFile::decodeName(QByteArray(buffer.data(), static_cast<qsizetype>(length)));
    buffer.resize(buffer.size() * 2);
  }
}

QString ExecutableFolder() {
  const QString path = ExecutablePath();
  return path.left(path.lastIndexOf(QLatin1Char('/')));
}

QString GetLastErrorStr() {
  const char* text = dlerror();
  // dlerror gives the text of the latest failure, or null when there is none, which becomes an
  // empty text.
  return text ? QString::fromLocal8Bit(text) : QString();
}

TRedemptionLoader::TRedemptionLoader() = default;

TRedemptionLoader::~TRedemptionLoader() {
  std::lock_guard lock(fCritSection);
  if (fDllHandle) dlclose(fDllHandle);
  fDllHandle = nullptr;
  fDllGetClassObject = nullptr;
}

QString TRedemptionLoader::DllLocation64Bit() const {
  std::lock_guard lock(fCritSection);
  return fDllLocation64Bit;
}

// A location set after the library is loaded has no effect, since locations are read only while no
// library is open.
void TRedemptionLoader::SetDllLocation64Bit(const QString& location) {
  std::lock_guard lock(fCritSection);
  fDllLocation64Bit = location;
}

QString TRedemptionLoader::DllLocation32Bit() const {
  std::lock_guard lock(fCritSection);
  return fDllLocation32Bit;
}

void TRedemptionLoader::SetDllLocation32Bit(const QString& location) {
  std::lock_guard lock(fCritSection);
  fDllLocation32Bit = location;
}

// Called with the lock held. Empty locations default to the executable's folder, and only the
// 64-bit one is opened. RTLD_NOW resolves every symbol now, so a missing one fails here rather
// than at a later call.
void TRedemptionLoader::LoadLibraryLocked() {
  if (fDllLocation32Bit.isEmpty())
    fDllLocation32Bit = ExecutableFolder() + QStringLiteral("/Redemption.so");
  if (fDllLocation64Bit.isEmpty())
    fDllLocation64Bit = ExecutableFolder() + QStringLiteral("/Redemption64.so");
  dlerror();  // forget any earlier failure so the text below is this call's
  fDllHandle = dlopen(QFile::encodeName(fDllLocation64Bit).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!fDllHandle)
    throw EVorError(
        QStringLiteral("Could not load \"%1\": %2").arg(fDllLocation64Bit, GetLastErrorStr()));
}

void TRedemptionLoader::LookUpExportLocked() {
  dlerror();
  // Called with the lock held and a library open; a null result counts as a missing export.
  void* entry = dlsym(fDllHandle, "DllGetClassObject");
  if (!entry)
    throw EVorError(QStringLiteral("The dll does not export the 'DllGetClassObject' function"));
  fDllGetClassObject = reinterpret_cast<DllGetClassObjectFunc>(entry);
}

void TRedemptionLoader::CreateRedemptionObject(IUnknownPtr& Object, const GUID& ClassID) {
  std::lock_guard lock(fCritSection);
  // The library and its export are set up on first use; after a failed load the next call tries
  // again, since the handle stays null.
  if (!fDllHandle) LoadLibraryLocked();
  if (!fDllGetClassObject) LookUpExportLocked();

  void* factoryPointer = nullptr;
  HRESULT result = fDllGetClassObject(ClassID, IID_IClassFactory, &factoryPointer);
  // A success without an object would be dereferenced below: treat it as the failure it is.
  if (!Failed(result) && !factoryPointer) result = E_POINTER;
  if (Failed(result))
    throw EOleSysError(QStringLiteral("DllGetClassObject returned 0x%1").arg(HexCode(result)),
                       result);
  const auto factory = TComPtr<IClassFactory>::Attach(static_cast<IClassFactory*>(factoryPointer));

  void* objectPointer = nullptr;
  result = factory->CreateInstance(nullptr, IID_IUnknown, &objectPointer);
  if (!Failed(result) && !objectPointer) result = E_POINTER;
  // The bitness mismatch gets its own message before the general failure check.
  if (result == CO_E_WRONGOSFORAPP)
    throw EOleSysError(
        QStringLiteral("IClassFactory.CreateInstance returned CO_E_WRONGOSFORAPP.\r\n"
                       "Make sure the bitness of your application and the MAPI "
                       "system/Outlook match"),
        result);
  if (Failed(result))
    throw EOleSysError(
        QStringLiteral("IClassFactory.CreateInstance returned 0x%1").arg(HexCode(result)), result);
  Object = IUnknownPtr::Attach(static_cast<IUnknown*>(objectPointer));
}

IUnknownPtr TRedemptionLoader::CreateAndQuery(const GUID& classId, const GUID& interfaceId) {
  IUnknownPtr object;
  CreateRedemptionObject(object, classId);
  void* wanted = nullptr;
  // A failure, or a success without a pointer, throws EIntfCastError.
  if (Failed(object->QueryInterface(interfaceId, &wanted)) || !wanted)
    throw EIntfCastError(QStringLiteral("Interface not supported"));
  return IUnknownPtr::Attach(static_cast<IUnknown*>(wanted));
}

RDOSessionPtr TRedemptionLoader::new_RDOSession() {
  const IUnknownPtr handle = CreateAndQuery(CLSID_RDOSession, IID_IRDOSession);
  // The object answering IID_IRDOSession is an ISessionHandle, so the plain cast holds; a handle
  // without a session throws like a missing interface.
  RDOSessionPtr session = static_cast<ISessionHandle*>(handle.Get())->Session();
  if (!session) throw EIntfCastError(QStringLiteral("Interface not supported"));
  return session;
}

// clang-format off
IUnknownPtr TRedemptionLoader::new_SafeMailItem() { return CreateAndQuery(CLSID_SafeMailItem, IID_ISafeMailItem); }
// Each of these makes one class and asks for its matching interface, returning it as IUnknownPtr
// for the caller to cast.
IUnknownPtr TRedemptionLoader::new_SafeContactItem() { return CreateAndQuery(CLSID_SafeContactItem, IID_ISafeContactItem); }
IUnknownPtr TRedemptionLoader::new_SafeAppointmentItem() { return CreateAndQuery(CLSID_SafeAppointmentItem, IID_ISafeAppointmentItem); }
IUnknownPtr TRedemptionLoader::new_SafeTaskItem() { return CreateAndQuery(CLSID_SafeTaskItem, IID_ISafeTaskItem); }
IUnknownPtr TRedemptionLoader::new_SafeJournalItem() { return CreateAndQuery(CLSID_SafeJournalItem, IID_ISafeJournalItem); }
IUnknownPtr TRedemptionLoader::new_SafeMeetingItem() { return CreateAndQuery(CLSID_SafeMeetingItem, IID_ISafeMeetingItem); }
IUnknownPtr TRedemptionLoader::new_SafePostItem() { return CreateAndQuery(CLSID_SafePostItem, IID_ISafePostItem); }
IUnknownPtr TRedemptionLoader::new_SafeReportItem() { return CreateAndQuery(CLSID_SafeReportItem, IID_ISafeReportItem); }
IUnknownPtr TRedemptionLoader::new_SafeMAPIFolder() { return CreateAndQuery(CLSID_SafeMAPIFolder, IID_ISafeMAPIFolder); }
IUnknownPtr TRedemptionLoader::new_SafeCurrentUser() { return CreateAndQuery(CLSID_SafeCurrentUser, IID_ISafeCurrentUser); }
IUnknownPtr TRedemptionLoader::new_SafeDistList() { return CreateAndQuery(CLSID_SafeDistList, IID_ISafeDistList); }
IUnknownPtr TRedemptionLoader::new_AddressLists() { return CreateAndQuery(CLSID_AddressLists, IID_IAddressLists); }
IUnknownPtr TRedemptionLoader::new_MAPITable() { return CreateAndQuery(CLSID_MAPITable, IID__IMAPITable); }
IUnknownPtr TRedemptionLoader::new_MAPIUtils() { return CreateAndQuery(CLSID_MAPIUtils, IID_IMAPIUtils); }
IUnknownPtr TRedemptionLoader::new_SafeInspector() { return CreateAndQuery(CLSID_SafeInspector, IID_ISafeInspector); }
// clang-format on
