// Dll and DllFunction against the stand-in runtime library: messages and library references.
#include "Dll.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "ErrorHandling.h"
#include "RuntimeTestSupport.h"

namespace {

using testing_support::isLoaded;

// What the loader says about `path` right now, for the expected messages.
std::string dlopenError(const std::string& path) {
    // Repeats the failing load so that the loader itself supplies the expected text, whose wording
    // depends on the platform. The check is an EXPECT because gtest's ASSERT macros cannot be used
    // in a function that returns a value.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY);
    EXPECT_EQ(handle, nullptr);
    const char* error = ::dlerror();
    return error == nullptr ? "" : error;
}

// Loads the library through a handle of its own and looks up a name that must be absent. Any older
// error is cleared first, so the text read afterwards belongs to this lookup.
std::string dlsymError(const std::string& path, const std::string& name) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY);
    EXPECT_NE(handle, nullptr);
    ::dlerror();
    EXPECT_EQ(::dlsym(handle, name.c_str()), nullptr);
    const char* error = ::dlerror();
    // Copied before dlclose, because later loader calls may overwrite the buffer dlerror returned.
    const std::string text = error == nullptr ? "" : error;
    ::dlclose(handle);
    return text;
}

class DllTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(isLoaded(TW_FAKE_JLI)) << "a test left the library loaded";
    }
    void TearDown() override {
        EXPECT_FALSE(isLoaded(TW_FAKE_JLI)) << "a reference was not released";
    }
};

TEST_F(DllTest, MissingLibraryReportsThePathAsPassed) {
    // The ".." would disappear if the path were normalized, so finding it in the message shows
    // that the text is kept as passed.
    const std::string path = "/nonexistent/dir/../libnothing.so";
    try {
        Dll lib(path);
        FAIL() << "no exception";
    } catch (const TwError<std::runtime_error>& e) {
        EXPECT_EQ(e.rawMessage(), "dlopen(" + path + ") failed. Error: " + dlopenError(path));
        // what() puts the source position and function in front of the raw message, so only the
        // parts around the line number are compared.
        EXPECT_EQ(std::string(e.what()).find("UnixDll.cpp("), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(") at loadLibrary(): dlopen("), std::string::npos);
    }
}

// The loader would wait for a writer on a FIFO; nothing but a regular file is handed to it.
TEST_F(DllTest, NonRegularFileIsRefusedWithoutBlocking) {
    testing_support::TempDir tmp;
    const std::string fifo = tmp.path() + "/libjli.dylib";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO, a directory and a character device: each gets the same fixed reason instead of a
    // text from dlerror.
    for (const std::string& path : {fifo, tmp.path(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        try {
            Dll lib(path);
            ADD_FAILURE() << "no exception";
        } catch (const TwError<std::runtime_error>& e) {
            EXPECT_EQ(e.rawMessage(), "dlopen(" + path + ") failed. Error: Not a regular file");
        }
    }
}

TEST_F(DllTest, CopyKeepsTheLibraryLoadedAfterTheOriginalIsGone) {
    // Held by pointer so that the original can be destroyed while the copy is still in scope.
    auto original = std::make_unique<Dll>(TW_FAKE_JLI);
    EXPECT_TRUE(isLoaded(TW_FAKE_JLI));
    const Dll copy(*original);
    original.reset();
    // An ASSERT, because the lookup below would otherwise go through a handle to an unloaded
    // library.
    ASSERT_TRUE(isLoaded(TW_FAKE_JLI));
    EXPECT_NE(copy.getFunction("JLI_Launch", true), nullptr);
    EXPECT_EQ(copy.path(), TW_FAKE_JLI);
}

TEST_F(DllTest, MissingSymbolIsNullOrRaises) {
    const Dll lib(TW_FAKE_JLI);
    // The flag decides what a missing symbol does: with false the caller gets null and no
    // exception. The overload below, which fills a typed variable, throws instead.
    EXPECT_EQ(lib.getFunction("noSuchFunction", false), nullptr);
    try {
        void* f = nullptr;
        lib.getFunction<void*>("noSuchFunction", f);
        FAIL() << "no exception";
    } catch (const TwError<std::runtime_error>& e) {
        EXPECT_EQ(e.rawMessage(), std::string("dlsym(") + TW_FAKE_JLI +
                                      ", noSuchFunction) failed. Error: " +
                                      dlsymError(TW_FAKE_JLI, "noSuchFunction"));
        EXPECT_NE(std::string(e.what()).find(") at getFunction(): "), std::string::npos);
    }
}

TEST_F(DllTest, FunctionHoldsItsOwnReference) {
    void* direct = nullptr;
    {
        // The temporary Dll is destroyed at the end of this statement, so from the next line on
        // only the reference held by f keeps the library loaded.
        const DllFunction<void*> f(Dll(TW_FAKE_JLI), "JLI_Launch");
        ASSERT_TRUE(isLoaded(TW_FAKE_JLI));
        // RTLD_NOLOAD does not load anything, but a handle it returns still counts as a reference
        // and has to be closed, or TearDown would find the library loaded.
        void* handle = ::dlopen(TW_FAKE_JLI, RTLD_LAZY | RTLD_NOLOAD);
        direct = ::dlsym(handle, "JLI_Launch");
        ::dlclose(handle);
        EXPECT_EQ(static_cast<void*>(f), direct);
    }
    // Rules out that the comparison above passed because both addresses were null.
    EXPECT_NE(direct, nullptr);
}

TEST_F(DllTest, FunctionClosesOnlyItsOwnReference) {
    const Dll lib(TW_FAKE_JLI);
    { const DllFunction<void*> f(lib, "JLI_Launch"); }
    // The function object is gone by now; had it released more than its own reference, the library
    // would be unloaded while lib still uses it.
    EXPECT_TRUE(isLoaded(TW_FAKE_JLI));
    EXPECT_NE(lib.getFunction("JLI_Launch", true), nullptr);
}

TEST_F(DllTest, FunctionForMissingSymbolReleasesItsReference) {
    try {
        // The constructor throws, so no destructor runs for f itself. That the reference is
        // released all the same is checked by TearDown.
        const DllFunction<void*> f(Dll(TW_FAKE_JLI), "noSuchFunction");
        FAIL() << "no exception";
    } catch (const TwError<std::runtime_error>& e) {
        EXPECT_EQ(std::string(e.rawMessage()).find(std::string("dlsym(") + TW_FAKE_JLI), 0u);
    }
}

// A library may export a variable under a function's name; only code may be called.
TEST_F(DllTest, IsCodeTellsFunctionsFromData) {
    const Dll fake(TW_FAKE_JLI);
    const Dll data(TW_DATA_JLI);
    const int onTheStack = 0;
    const std::unique_ptr<int> onTheHeap(new int(0));
    // All four addresses are valid and not null, so a null check alone could not tell them apart.
    // The variable is exported under the same name as the function, so the name does not help
    // either.
    const struct {
        const char* what;
        const void* address;
        bool code;
    } rows[] = {
        {"a function", fake.getFunction("JLI_Launch", true), true},
        {"a variable", data.getFunction("JLI_Launch", true), false},
        {"the stack", &onTheStack, false},
        {"the heap", onTheHeap.get(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Dll::isCode(row.address), row.code);
    }
}

TEST_F(DllTest, NullAddressIsNotAvailableAtConversion) {
    // The symbol exists with address 0, so the lookup succeeds and construction must not throw; it
    // stands outside the try block for that reason. The error is due only when the address is
    // asked for.
    const DllFunction<void*> f(Dll(TW_FAKE_JLI), "tw_null_symbol");
    try {
        // This initialization runs the conversion operator, which is where the exception comes
        // from.
        void* p = f;
        FAIL() << "no exception, got " << p;
    } catch (const TwError<std::runtime_error>& e) {
        EXPECT_EQ(e.rawMessage(),
                  std::string("tw_null_symbol() function is not available in ") + TW_FAKE_JLI);
        EXPECT_EQ(std::string(e.what()).find("Dll.cpp("), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(") at operator void *(): "), std::string::npos);
    }
}

}  // namespace
