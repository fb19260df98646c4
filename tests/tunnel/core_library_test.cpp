// The reference core library itself, loaded from the bundle's Frameworks folder by
// path (the test program links the double under the same entry point names).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using Version = const char* (*)();
using Property = const char* (*)(const char*);
using Init = void (*)(const char*, const char*, const char*, const char*, const char*);

// The library is loaded once for the suite and shared by its tests, so a device report made in one
// test is still there in the next.
class CoreLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // RTLD_LOCAL keeps the library's names out of the global scope, where they would meet the
        // double's. Looking them up through this handle gives the library's own functions.
        handle = dlopen(VANDREL_CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        version = reinterpret_cast<Version>(dlsym(handle, "TunnelVersion"));
        property = reinterpret_cast<Property>(dlsym(handle, "TunnelProperty"));
        init = reinterpret_cast<Init>(dlsym(handle, "TunnelInit"));
        ASSERT_TRUE(version && property && init);
    }
    static void TearDownTestSuite() {
        // The handle is null when loading failed, and dlclose must not be called then.
        if (handle) dlclose(handle);
    }

    static inline void* handle = nullptr;
    static inline Version version = nullptr;
    static inline Property property = nullptr;
    static inline Init init = nullptr;
};

TEST_F(CoreLibraryTest, ReportsItsVersion) {
    EXPECT_STREQ(version(), "1.0.0");
    EXPECT_STREQ(property("version"), "1.0.0");
}

TEST_F(CoreLibraryTest, UnknownAndEmptyKeysGiveTheEmptyText) {
    EXPECT_STREQ(property(""), "");
    EXPECT_STREQ(property("no-such-key"), "");
    // A null key is accepted and answered like an unknown one.
    EXPECT_STREQ(property(nullptr), "");
}

TEST_F(CoreLibraryTest, KeepsACopyOfTheLastDeviceReport) {
    {
        std::string app = "Vandrel", name = "Desk", brand = "Brand", model = "Model-1", os = "13.0";
        init(app.c_str(), name.c_str(), brand.c_str(), model.c_str(), os.c_str());
        // Overwriting `app` and then leaving the block invalidates the pointers passed in, so a
        // library that kept them could not answer correctly below.
        app.assign("overwritten");  // the library copied what it keeps
    }
    EXPECT_STREQ(property("initialized"), "true");
    EXPECT_STREQ(property("deviceApp"), "Vandrel");

    init("Vandrel", "Laptop", "", "Model-2", "14.1");
    EXPECT_STREQ(property("deviceName"), "Laptop");
    // The empty brand replaces the earlier "Brand" and is not skipped as missing.
    EXPECT_STREQ(property("deviceBrand"), "");
    EXPECT_STREQ(property("deviceModel"), "Model-2");
    EXPECT_STREQ(property("deviceOsVersion"), "14.1");
}

TEST_F(CoreLibraryTest, ATextStaysValidWhileAnotherThreadAsks) {
    const char* mine = property("version");
    std::thread([] {
        // The other thread asks 100 times and is joined before the first pointer is read again, so
        // an answer buffer shared between threads would show as changed text.
        for (int i = 0; i < 100; ++i) property("deviceModel");
    }).join();
    EXPECT_STREQ(mine, "1.0.0");
}

}  // namespace
