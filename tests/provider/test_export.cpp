// The library file as the loader sees it: one exported symbol, the class factory's COM
// contract, and a session that logs on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <QProcess>

#include "Com.h"
#include "Mapi.h"
#include "support/StoreFixture.h"

namespace {

// The path is fixed at build time from the binary directory, so every test here loads and inspects
// the same built shared object.
const QString kLibrary = QStringLiteral(QUILLOW_BINARY_DIR "/lib/Vornex/vorre64.so");
// kSessionClass is the one class ID the entry point serves; kOtherClass serves as both an unserved
// class ID and an unsupported interface ID, and the last three are passed as interface IDs when
// asking for the factory, the created object and its session handle.
const GUID kSessionClass = StringToGUID(QStringLiteral("{29AB7A12-B531-450E-8F7A-EA94C2F3C05F}"));
const GUID kOtherClass = StringToGUID(QStringLiteral("{741BEEFD-AEC0-4AFF-84AF-4F61D15F5526}"));
const GUID kClassFactory = StringToGUID(QStringLiteral("{00000001-0000-0000-C000-000000000046}"));
const GUID kUnknown = StringToGUID(QStringLiteral("{00000000-0000-0000-C000-000000000046}"));
const GUID kSessionInterface =
    StringToGUID(QStringLiteral("{E54C5168-AA8C-405F-9C14-A4037302BD9D}"));

// Each test opens its own handle in SetUp and drops it in TearDown; an ASSERT failure in SetUp
// skips the test body.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every undefined symbol at load, so a missing dependency fails here with
    // dlerror's text instead of at a later call; RTLD_LOCAL keeps the library's symbols out of the
    // global namespace.
    handle_ = dlopen(kLibrary.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    getClassObject_ = reinterpret_cast<DllGetClassObjectFunc>(dlsym(handle_, "DllGetClassObject"));
    ASSERT_NE(getClassObject_, nullptr);
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }
  // Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value; on
  // failure it returns whatever the call left, and callers check for null.
  IClassFactory* Factory() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(getClassObject_(kSessionClass, kClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    return factory;
  }
  void* handle_ = nullptr;
  DllGetClassObjectFunc getClassObject_ = nullptr;
};

// Each nm output line ends with the symbol name, so the last space-separated field is taken; the
// list must be exactly one entry, and any other exported symbol or a duplicate fails the
// comparison.
TEST(ExportSymbols, OnlyDllGetClassObjectIsExported) {
  QProcess nm;
  nm.start(QStringLiteral("nm"),
           {QStringLiteral("-D"), QStringLiteral("--defined-only"), kLibrary});
  ASSERT_TRUE(nm.waitForFinished(60000));
  ASSERT_EQ(nm.exitCode(), 0);
  QStringList symbols;
  for (const QString& line : QString::fromLocal8Bit(nm.readAllStandardOutput())
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    symbols << line.section(QLatin1Char(' '), -1);
  EXPECT_EQ(symbols, QStringList{QStringLiteral("DllGetClassObject")});
}

TEST_F(ExportTest, OtherClassesAreNotAvailable) {
  // The out pointer starts non-null so the test can see that a refused request clears it instead
  // of leaving it untouched.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject_(kOtherClass, kClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
}

TEST_F(ExportTest, FactoryCreatesSessionThroughIUnknown) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  // The factory itself stands in as a non-null outer object: any outer must be refused with
  // CLASS_E_NOAGGREGATION and a null result.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  void* refused = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, kUnknown, &refused), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(refused, nullptr);

  IUnknown* unknown = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, kUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // The created object must stay alive after the factory's last reference is released.
  EXPECT_EQ(factory->Release(), 0u);
  void* none = nullptr;
  EXPECT_EQ(unknown->QueryInterface(kOtherClass, &none), E_NOINTERFACE);
  ISessionHandle* handle = nullptr;
  ASSERT_EQ(unknown->QueryInterface(kSessionInterface, reinterpret_cast<void**>(&handle)), S_OK);
  EXPECT_EQ(unknown->Release(), 1u);  // the handle still holds the object
  // The session is taken from the handle before the handle's last release, and is used after it,
  // so it must not depend on the handle object staying alive.
  RDOSessionPtr session = handle->Session();
  EXPECT_EQ(handle->Release(), 0u);

  TestStores stores;
  stores.AddStore(QStringLiteral("Mail"));
  // The fixture's logon must come before the library's, because the library reads the profile only
  // when its own session logs on.
  stores.Logon();  // writes the profile that the library's session reads
  session->Logon();
  // Store indexes start at 1.
  EXPECT_EQ(session->Stores()->Count(), 1);
  EXPECT_EQ(session->Stores()->Item(1)->Name(), QStringLiteral("Mail"));
  EXPECT_EQ(session->OutlookVersion(), QStringLiteral("16.0.0.0"));
  // stores was declared after session, so without this reset the session would be destroyed only
  // after the stores are gone; releasing it here also happens before TearDown closes the library
  // that runs its destructor.
  session.reset();
}

}  // namespace
