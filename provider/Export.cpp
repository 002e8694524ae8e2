// The one exported symbol of vorre64: DllGetClassObject hands out the class factory of the
// session class, whose objects give the session through ISessionHandle.
#include <atomic>
#include <memory>

#include "Com.h"
#include "LibraryWarnings.h"
#include "Mapi.h"
#include "Session.h"

namespace {

// From loading to unloading, the warnings of GLib, GMime and libical reach the program's Qt
// message handler instead of the terminal.
const LibraryWarningsRoute kLibraryWarnings;

// The only class DllGetClassObject accepts; its value matches CLSID_RDOSession in the loader's
// header, and every other class gets CLASS_E_CLASSNOTAVAILABLE.
const GUID kClassRDOSession = {
    0x29AB7A12, 0xB531, 0x450E, {0x8F, 0x7A, 0xEA, 0x94, 0xC2, 0xF3, 0xC0, 0x5F}};
// Matches IID_IRDOSession of the loader's header; SessionObject answers to it and to IUnknown,
// nothing else.
const GUID kIidIRDOSession = {
    0xE54C5168, 0xAA8C, 0x405F, {0x9C, 0x14, 0xA4, 0x03, 0x73, 0x02, 0xBD, 0x9D}};
const GUID kIidIUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kIidIClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Holds one LocalSession, created with the object, and hands out that same shared session from
// every Session() call. The private destructor leaves Release as the only way to destroy it.
class SessionObject final : public ISessionHandle {
 public:
  SessionObject() : session_(std::make_shared<LocalSession>()) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Both accepted identifiers get the same pointer and one added reference; *object was cleared
    // first, so a refused interface leaves the caller with null.
    if (iid == kIidIUnknown || iid == kIidIRDOSession) {
      *object = static_cast<ISessionHandle*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override {
    // The count left is taken before the delete, so nothing reads a member of a deleted object.
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }
  RDOSessionPtr Session() override { return session_; }

 private:
  ~SessionObject() = default;
  std::atomic<uint32_t> references_{1};
  RDOSessionPtr session_;
};

class SessionFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == kIidIUnknown || iid == kIidIClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override {
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // The new object starts with one reference, QueryInterface adds the caller's and Release drops
  // the creator's: 1, then 2, then 1 on success; on a refused interface 1 drops to 0 and the
  // object is deleted.
  HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    SessionObject* created = nullptr;
    try {
      created = new SessionObject();
    } catch (...) {
      // Any exception from new or from constructing the LocalSession becomes E_OUTOFMEMORY, so no
      // exception leaves through the COM call.
      return E_OUTOFMEMORY;
    }
    const HRESULT result = created->QueryInterface(iid, object);
    created->Release();
    return result;
  }
  // Does nothing and reports success.
  HRESULT LockServer(bool) override { return S_OK; }

 private:
  ~SessionFactory() = default;
  std::atomic<uint32_t> references_{1};
};

}  // namespace

// Each call makes a new factory and follows the same reference pattern as CreateInstance: the
// caller ends up holding the only reference, or none when the interface is refused.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID& classId,
                                                                            const GUID& interfaceId,
                                                                            void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(classId == kClassRDOSession)) return CLASS_E_CLASSNOTAVAILABLE;
  SessionFactory* factory = nullptr;
  try {
    factory = new SessionFactory();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  const HRESULT result = factory->QueryInterface(interfaceId, object);
  factory->Release();
  return result;
}
