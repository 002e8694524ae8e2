#pragma once
// TRedemptionLoader loads the mail library (a shared library exporting DllGetClassObject)
// from a path the program chooses, asks it for a class factory and creates objects
// through it. The one instance, RedemptionLoader, lives from before main() until the
// process exits.
//
// Lifetime: every object created through the loader (the session and everything reached
// from it, the library's windows included) has code inside the library. They must all be
// released before the loader is destroyed, because the destructor unloads the library.
// main() therefore destroys the main window (which releases the session) and every other
// top-level window before it returns; the loader is a global object, destroyed after
// main() has returned.
#include <QString>
#include <mutex>
#include <utility>

#include "Com.h"
#include "Mapi.h"

// A counted reference to a COM interface: AddRef on copy, Release on destruction.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  // Takes over a reference the caller already owns (as QueryInterface hands it out).
  static TComPtr Attach(T* object) {
    TComPtr result;
    result.object_ = object;
    return result;
  }
  TComPtr(const TComPtr& other) : object_(other.object_) {
    if (object_) object_->AddRef();
  }
  TComPtr(TComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  TComPtr& operator=(TComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~TComPtr() { Reset(); }

  void Reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

using IUnknownPtr = TComPtr<IUnknown>;

// Class identifiers of the library's creatable objects and the interfaces asked of them.
// clang-format off
inline constexpr GUID IID_IUnknown             {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IClassFactory        {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr GUID CLSID_RDOSession         {0x29AB7A12, 0xB531, 0x450E, {0x8F, 0x7A, 0xEA, 0x94, 0xC2, 0xF3, 0xC0, 0x5F}};
inline constexpr GUID IID_IRDOSession          {0xE54C5168, 0xAA8C, 0x405F, {0x9C, 0x14, 0xA4, 0x03, 0x73, 0x02, 0xBD, 0x9D}};
inline constexpr GUID CLSID_SafeMailItem       {0x741BEEFD, 0xAEC0, 0x4AFF, {0x84, 0xAF, 0x4F, 0x61, 0xD1, 0x5F, 0x55, 0x26}};
inline constexpr GUID IID_ISafeMailItem        {0x0A95BE2D, 0x1543, 0x46BE, {0xAD, 0x6D, 0x18, 0x65, 0x30, 0x34, 0xBF, 0x87}};
inline constexpr GUID CLSID_SafeContactItem    {0x4FD5C4D3, 0x6C15, 0x4EA0, {0x9E, 0xB9, 0xEE, 0xE8, 0xFC, 0x74, 0xA9, 0x1B}};
inline constexpr GUID IID_ISafeContactItem     {0x3120A5E4, 0x552D, 0x4EDF, {0x8C, 0x48, 0x70, 0xC5, 0xD5, 0xFF, 0x22, 0xD2}};
inline constexpr GUID CLSID_SafeAppointmentItem{0x620D55B0, 0xF2FB, 0x464E, {0xA2, 0x78, 0xB4, 0x30, 0x8D, 0xB1, 0xDB, 0x2B}};
inline constexpr GUID IID_ISafeAppointmentItem {0x35EFAD55, 0x134A, 0x47BF, {0x91, 0x2A, 0x44, 0xA9, 0xD9, 0xFD, 0x55, 0x6F}};
inline constexpr GUID CLSID_SafeTaskItem       {0x7A41359E, 0x0407, 0x470F, {0xB3, 0xF7, 0x7C, 0x6A, 0x0F, 0x7C, 0x44, 0x9A}};
inline constexpr GUID IID_ISafeTaskItem        {0xF961CE9D, 0xAE2B, 0x4CFB, {0x88, 0x7C, 0x3A, 0x05, 0x5F, 0xF6, 0x85, 0xC9}};
inline constexpr GUID CLSID_SafeJournalItem    {0xC5AA36A1, 0x8BD1, 0x47E0, {0x90, 0xF8, 0x47, 0xE7, 0x23, 0x9C, 0x6E, 0xA1}};
inline constexpr GUID IID_ISafeJournalItem     {0xE3EC74BB, 0x5522, 0x462D, {0xA0, 0x0F, 0x27, 0x28, 0xC5, 0x3F, 0xCA, 0x04}};
inline constexpr GUID CLSID_SafeMeetingItem    {0xFA2CBAFB, 0xF7B1, 0x4F41, {0x9B, 0x7A, 0x73, 0x32, 0x9A, 0x6C, 0x1C, 0xB7}};
inline constexpr GUID IID_ISafeMeetingItem     {0xF7919641, 0x3978, 0x4668, {0x83, 0x88, 0x73, 0x10, 0x32, 0x9C, 0x80, 0x0E}};
inline constexpr GUID CLSID_SafePostItem       {0x11E2BC0C, 0x5D4F, 0x4E0C, {0xB4, 0x38, 0x50, 0x1F, 0xFE, 0x05, 0xA3, 0x82}};
inline constexpr GUID IID_ISafePostItem        {0x6A5D680A, 0x8F9F, 0x4752, {0xA0, 0x56, 0x2C, 0x02, 0x73, 0xF6, 0x0B, 0x4E}};
inline constexpr GUID CLSID_SafeReportItem     {0xD46BA7B2, 0x899F, 0x4F60, {0x85, 0xC7, 0x4D, 0xF5, 0x71, 0x3F, 0x6F, 0x18}};
inline constexpr GUID IID_ISafeReportItem      {0x03C3860D, 0x86B7, 0x4F36, {0x92, 0x4C, 0x3B, 0x1A, 0xD9, 0x3B, 0x4C, 0x79}};
inline constexpr GUID CLSID_SafeMAPIFolder     {0x03C4C5F4, 0x1893, 0x444C, {0xB8, 0xD8, 0x00, 0x2F, 0x00, 0x34, 0xDA, 0x92}};
inline constexpr GUID IID_ISafeMAPIFolder      {0x31CE2164, 0x4D5C, 0x4508, {0xBC, 0xA7, 0xB1, 0x0E, 0x11, 0xD0, 0x8E, 0x6B}};
inline constexpr GUID CLSID_SafeCurrentUser    {0x7ED1E9B1, 0xCB57, 0x4FA0, {0x84, 0xE8, 0xFA, 0xE6, 0x53, 0xFE, 0x8E, 0x6B}};
inline constexpr GUID IID_ISafeCurrentUser     {0xD7E6FB7C, 0xA22F, 0x4A9D, {0xA8, 0x9D, 0x65, 0x3D, 0x1A, 0xA3, 0x73, 0x24}};
inline constexpr GUID CLSID_SafeDistList       {0x7C4A630A, 0xDE98, 0x4E3E, {0x80, 0x93, 0xE8, 0xF5, 0xE1, 0x59, 0xBB, 0x72}};
inline constexpr GUID IID_ISafeDistList        {0xEBB4EBA9, 0xD546, 0x4C85, {0xA0, 0x5A, 0x16, 0x7B, 0xF8, 0x75, 0xFB, 0x83}};
inline constexpr GUID CLSID_AddressLists       {0x37587889, 0xFC28, 0x4507, {0xB6, 0xD3, 0x85, 0x57, 0x30, 0x5F, 0x75, 0x11}};
inline constexpr GUID IID_IAddressLists        {0x86797248, 0x1A4E, 0x41D0, {0xA0, 0xC3, 0x21, 0x75, 0xA3, 0x6B, 0x3D, 0x0E}};
inline constexpr GUID CLSID_MAPITable          {0xA6931B16, 0x90FA, 0x4D69, {0xA4, 0x9F, 0x3A, 0xBF, 0xA2, 0xC0, 0x40, 0x60}};
inline constexpr GUID IID__IMAPITable          {0x6CCD925E, 0xE833, 0x4BE3, {0xA6, 0x2E, 0xD3, 0xC8, 0x83, 0x8C, 0x5D, 0x6D}};
inline constexpr GUID CLSID_MAPIUtils          {0x4A5E947E, 0xC407, 0x4DCC, {0xA0, 0xB5, 0x56, 0x58, 0xE4, 0x57, 0x15, 0x3B}};
inline constexpr GUID IID_IMAPIUtils           {0xD45B0772, 0x5801, 0x4E61, {0x9C, 0xBA, 0x84, 0x12, 0x05, 0x57, 0xA4, 0xD7}};
inline constexpr GUID CLSID_SafeInspector      {0xED323630, 0xB4FD, 0x4628, {0xBC, 0x6A, 0xD4, 0xCC, 0x44, 0xAE, 0x3F, 0x00}};
inline constexpr GUID IID_ISafeInspector       {0x6E4C6020, 0x2932, 0x4DDD, {0xBD, 0xA8, 0x99, 0x8A, 0xE4, 0xCD, 0xF5, 0x0D}};
// clang-format on

// The system's text for the last failed dynamic-loading call of this thread (dlerror),
// or an empty text when there is none.
QString GetLastErrorStr();

class TRedemptionLoader {
 public:
  TRedemptionLoader();
  // Unloads the library. Every object created through the loader must be gone by now.
  ~TRedemptionLoader();
  TRedemptionLoader(const TRedemptionLoader&) = delete;
  TRedemptionLoader& operator=(const TRedemptionLoader&) = delete;

  // Each creation method creates a new object of its class and returns the interface of
  // its row, or throws: EVorError when the library cannot be loaded or lacks the export,
  // EOleSysError when the factory refuses, EIntfCastError when the object lacks the
  // interface.
  RDOSessionPtr new_RDOSession();
  IUnknownPtr new_SafeMailItem();
  IUnknownPtr new_SafeContactItem();
  IUnknownPtr new_SafeAppointmentItem();
  IUnknownPtr new_SafeTaskItem();
  IUnknownPtr new_SafeJournalItem();
  IUnknownPtr new_SafeMeetingItem();
  IUnknownPtr new_SafePostItem();
  IUnknownPtr new_SafeReportItem();
  IUnknownPtr new_SafeMAPIFolder();
  IUnknownPtr new_SafeCurrentUser();
  IUnknownPtr new_SafeDistList();
  IUnknownPtr new_AddressLists();
  IUnknownPtr new_MAPITable();
  IUnknownPtr new_MAPIUtils();
  IUnknownPtr new_SafeInspector();

  // The library paths. The 64-bit one is loaded; the 32-bit one is kept and defaulted
  // only. Once the library is loaded, changing them has no effect on it.
  QString DllLocation64Bit() const;
  void SetDllLocation64Bit(const QString& location);
  QString DllLocation32Bit() const;
  void SetDllLocation32Bit(const QString& location);

 private:
  void CreateRedemptionObject(IUnknownPtr& Object, const GUID& ClassID);
  IUnknownPtr CreateAndQuery(const GUID& classId, const GUID& interfaceId);
  void LoadLibraryLocked();
  void LookUpExportLocked();

  mutable std::mutex fCritSection;
  QString fDllLocation64Bit;
  QString fDllLocation32Bit;
  void* fDllHandle = nullptr;
  DllGetClassObjectFunc fDllGetClassObject = nullptr;
};

// The one loader of the program, created before main() runs and destroyed at exit.
extern TRedemptionLoader RedemptionLoader;

// The running executable's full path (from /proc/self/exe, usable before Qt's application
// object exists) and its folder without a trailing "/".
QString ExecutablePath();
QString ExecutableFolder();
