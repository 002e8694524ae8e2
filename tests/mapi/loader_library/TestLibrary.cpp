// A small library for the loader's tests. One source builds several libraries; the
// compile definition TEST_LIBRARY_BEHAVIOUR picks how DllGetClassObject and the class
// factory answer, TEST_LIBRARY_TAG names the library so a test can tell which file
// produced an object (the session reports it as its OutlookVersion).
#include <atomic>

#include "Mapi.h"
#include "RedemptionLoader.h"

#define BEHAVIOUR_WORKING 0
#define BEHAVIOUR_CLASS_NOT_AVAILABLE 1
#define BEHAVIOUR_WRONG_OS 2
#define BEHAVIOUR_OUT_OF_MEMORY 3
#define BEHAVIOUR_NO_INTERFACE 4
#define BEHAVIOUR_NULL_FACTORY 5

namespace {

class TestSession final : public RDOSession {
 public:
  void Logon() override {}
  RDOStoresPtr Stores() override { return {}; }
  QString OutlookVersion() override { return QStringLiteral(TEST_LIBRARY_TAG); }
  RDOStorePtr GetStoreFromID(const QString&) override { return {}; }
  RDOFolderPtr GetFolderFromID(const QString&, const QString&) override { return {}; }
  RDOMailPtr GetMessageFromID(const QString&, const QString&) override { return {}; }
  RDOFolderPtr PickFolder() override { return {}; }
};

// The created object: answers IUnknown and every interface of the loader's table.
class TestObject final : public ISessionHandle {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    *object = nullptr;
    if (TEST_LIBRARY_BEHAVIOUR == BEHAVIOUR_NO_INTERFACE && !(iid == IID_IUnknown))
      return E_NOINTERFACE;
    AddRef();
    *object = static_cast<ISessionHandle*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return ++count_; }
  uint32_t Release() override {
    const uint32_t left = --count_;
    if (left == 0) delete this;
    return left;
  }
  RDOSessionPtr Session() override { return std::make_shared<TestSession>(); }

 private:
  std::atomic<uint32_t> count_{1};
};

class TestFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(const GUID&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++count_; }
  uint32_t Release() override {
    const uint32_t left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown*, const GUID&, void** object) override {
    *object = nullptr;
    if (TEST_LIBRARY_BEHAVIOUR == BEHAVIOUR_WRONG_OS) return CO_E_WRONGOSFORAPP;
    if (TEST_LIBRARY_BEHAVIOUR == BEHAVIOUR_OUT_OF_MEMORY) return E_OUTOFMEMORY;
    *object = static_cast<IUnknown*>(new TestObject);
    return S_OK;
  }
  HRESULT LockServer(bool) override { return S_OK; }

 private:
  std::atomic<uint32_t> count_{1};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID& classId,
                                                                            const GUID& interfaceId,
                                                                            void** object) {
  *object = nullptr;
  if (TEST_LIBRARY_BEHAVIOUR == BEHAVIOUR_CLASS_NOT_AVAILABLE) return CLASS_E_CLASSNOTAVAILABLE;
  if (TEST_LIBRARY_BEHAVIOUR == BEHAVIOUR_NULL_FACTORY) return S_OK;
  if (!(interfaceId == IID_IClassFactory)) return E_NOINTERFACE;
  *object = static_cast<IClassFactory*>(new TestFactory);
  return S_OK;
}
