// The loader against small real libraries built beside this test program (see
// tests/mapi/CMakeLists.txt): loading, the default location, every failure of the table
// and the effect of changing the location before and after a load.
#include <gtest/gtest.h>

#include <QDir>
#include <functional>
#include <memory>

#include "RedemptionLoader.h"

namespace {

// Builds the path of a library built for these tests, for example "working_a" gives
// LOADER_TEST_LIBRARY_DIR/working_a.so; "does_not_exist" names no built file and so makes the load
// itself fail.
QString TestLibrary(const char* name) {
  return QStringLiteral(LOADER_TEST_LIBRARY_DIR "/%1.so").arg(QLatin1String(name));
}

// Runs a call that must throw and returns what it threw, for inspection.
std::exception_ptr Thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    return std::current_exception();
  }
  // A call that returns normally yields a null pointer, which the caller's ASSERT_TRUE then
  // reports as a failure.
  return {};
}

// One row of the failure table: the library stem to load, which exception type must come out, and
// the message and code it must carry; a General row checks only the message, an IntfCast row
// neither.
struct FailureCase {
  const char* library;
  enum Kind { General, OleSys, IntfCast } kind;
  QString message;
  HRESULT code;
};

class LoaderFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(LoaderFailure, RaisesTheTablesErrorWithItsMessage) {
  const FailureCase& expected = GetParam();
  TRedemptionLoader loader;
  loader.SetDllLocation64Bit(TestLibrary(expected.library));
  // Twice: a failure after loading leaves the library loaded and fails the same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto thrown = Thrown([&] { loader.new_RDOSession(); });
    ASSERT_TRUE(thrown);
    // Handlers are tried in order, so the first matching type decides the kind; an exception of
    // none of these three types leaves the test and fails it.
    try {
      std::rethrow_exception(thrown);
    } catch (const EOleSysError& e) {
      EXPECT_EQ(expected.kind, FailureCase::OleSys) << e.what();
      EXPECT_EQ(e.Message(), expected.message);
      EXPECT_EQ(e.ErrorCode(), expected.code);
    } catch (const EIntfCastError& e) {
      EXPECT_EQ(expected.kind, FailureCase::IntfCast) << e.what();
    } catch (const EVorError& e) {
      EXPECT_EQ(expected.kind, FailureCase::General) << e.what();
      EXPECT_EQ(e.Message(), expected.message);
    }
  }
}

// Each row pairs a library with the loader's answer, for example null_factory returns S_OK from
// DllGetClassObject yet leaves the factory null, and the loader must report that as E_POINTER with
// its code in hexadecimal in the message.
INSTANTIATE_TEST_SUITE_P(
    Table, LoaderFailure,
    testing::Values(
        FailureCase{"no_export", FailureCase::General,
                    QStringLiteral("The dll does not export the 'DllGetClassObject' function"), 0},
        FailureCase{"class_not_available", FailureCase::OleSys,
                    QStringLiteral("DllGetClassObject returned 0x80040111"),
                    CLASS_E_CLASSNOTAVAILABLE},
        FailureCase{"null_factory", FailureCase::OleSys,
                    QStringLiteral("DllGetClassObject returned 0x80004003"), E_POINTER},
        FailureCase{
            "wrong_os", FailureCase::OleSys,
            QStringLiteral(
                "IClassFactory.CreateInstance returned CO_E_WRONGOSFORAPP.\r\n"
                "Make sure the bitness of your application and the MAPI system/Outlook match"),
            CO_E_WRONGOSFORAPP},
        FailureCase{"out_of_memory", FailureCase::OleSys,
                    QStringLiteral("IClassFactory.CreateInstance returned 0x8007000E"),
                    E_OUTOFMEMORY},
        FailureCase{"no_interface", FailureCase::IntfCast, QString(), 0}),
    [](const testing::TestParamInfo<FailureCase>& info) {
      // The library stem becomes the test's name suffix, which works because every stem holds only
      // letters and underscores.
      return std::string(info.param.library);
    });

// A file that cannot be loaded must raise the general error, not the OLE one, quoting the path
// first and ending with the system's text for a missing file.
TEST(Loader, MissingFileNamesThePathAndEndsWithTheSystemsText) {
  TRedemptionLoader loader;
  const QString path = TestLibrary("does_not_exist");
  loader.SetDllLocation64Bit(path);
  try {
    loader.new_RDOSession();
    FAIL() << "a missing library loaded";
  } catch (const EOleSysError&) {
    FAIL() << "a load failure is a general error";
  } catch (const EVorError& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Could not load \"%1\": ").arg(path)))
        << e.what();
    EXPECT_TRUE(e.Message().endsWith(QStringLiteral("No such file or directory"))) << e.what();
  }
}

// With no location set, both properties stay empty until the first load fills them with paths in
// the parent of the test library folder; the library found there reports the tag "beside".
TEST(Loader, WithoutLocationLoadsRedemption64BesideTheExecutable) {
  TRedemptionLoader loader;
  EXPECT_TRUE(loader.DllLocation64Bit().isEmpty());
  RDOSessionPtr session = loader.new_RDOSession();
  EXPECT_EQ(session->OutlookVersion(), QStringLiteral("beside"));
  const QString folder = QDir(QStringLiteral(LOADER_TEST_LIBRARY_DIR "/..")).canonicalPath();
  EXPECT_EQ(loader.DllLocation64Bit(), folder + QStringLiteral("/Redemption64.so"));
  EXPECT_EQ(loader.DllLocation32Bit(), folder + QStringLiteral("/Redemption.so"));
  session.reset();  // its code lives in the library the loader unloads
}

// A failed load keeps nothing, so a location set afterwards is used on the next creation.
TEST(Loader, AFailedLoadIsRetriedFromTheNewLocation) {
  TRedemptionLoader loader;
  loader.SetDllLocation64Bit(TestLibrary("does_not_exist"));
  EXPECT_THROW(loader.new_RDOSession(), EVorError);
  loader.SetDllLocation64Bit(TestLibrary("working_b"));
  EXPECT_EQ(loader.new_RDOSession()->OutlookVersion(), QStringLiteral("B"));
}

// Once a library is loaded, the setters only change what the properties return: the session still
// comes from library A, not B.
TEST(Loader, ALocationSetAfterLoadingChangesThePropertyOnly) {
  TRedemptionLoader loader;
  loader.SetDllLocation64Bit(TestLibrary("working_a"));
  EXPECT_EQ(loader.new_RDOSession()->OutlookVersion(), QStringLiteral("A"));
  loader.SetDllLocation64Bit(TestLibrary("working_b"));
  loader.SetDllLocation32Bit(QStringLiteral("/elsewhere/Redemption.so"));
  EXPECT_EQ(loader.DllLocation64Bit(), TestLibrary("working_b"));
  EXPECT_EQ(loader.DllLocation32Bit(), QStringLiteral("/elsewhere/Redemption.so"));
  EXPECT_EQ(loader.new_RDOSession()->OutlookVersion(), QStringLiteral("A"));
}

using Creation = IUnknownPtr (TRedemptionLoader::*)();
// Every creation method that returns a bare IUnknownPtr, called in turn through member pointers.
const Creation kCreations[] = {
    &TRedemptionLoader::new_SafeMailItem,        &TRedemptionLoader::new_SafeContactItem,
    &TRedemptionLoader::new_SafeAppointmentItem, &TRedemptionLoader::new_SafeTaskItem,
    &TRedemptionLoader::new_SafeJournalItem,     &TRedemptionLoader::new_SafeMeetingItem,
    &TRedemptionLoader::new_SafePostItem,        &TRedemptionLoader::new_SafeReportItem,
    &TRedemptionLoader::new_SafeMAPIFolder,      &TRedemptionLoader::new_SafeCurrentUser,
    &TRedemptionLoader::new_SafeDistList,        &TRedemptionLoader::new_AddressLists,
    &TRedemptionLoader::new_MAPITable,           &TRedemptionLoader::new_MAPIUtils,
    &TRedemptionLoader::new_SafeInspector,
};

// working_a answers every interface, while no_interface answers only IUnknown, so each method must
// either return an object or throw the cast error.
TEST(Loader, EveryCreationMethodGivesAnObjectOrTheCastError) {
  TRedemptionLoader working;
  working.SetDllLocation64Bit(TestLibrary("working_a"));
  TRedemptionLoader refusing;
  refusing.SetDllLocation64Bit(TestLibrary("no_interface"));
  for (const Creation create : kCreations) {
    EXPECT_TRUE((working.*create)());
    EXPECT_THROW((refusing.*create)(), EIntfCastError);
  }
}

// Covers a loader destroyed before any load and one destroyed after a failed load; the test passes
// if neither destructor crashes or throws.
TEST(Loader, DestroyingALoaderThatLoadedNothingSucceeds) {
  auto never = std::make_unique<TRedemptionLoader>();
  never->SetDllLocation64Bit(TestLibrary("working_a"));
  never.reset();
  auto failed = std::make_unique<TRedemptionLoader>();
  failed->SetDllLocation64Bit(TestLibrary("does_not_exist"));
  EXPECT_THROW(failed->new_RDOSession(), EVorError);
  failed.reset();
  SUCCEED();
}

}  // namespace
