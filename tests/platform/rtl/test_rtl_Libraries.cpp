/*
 * Exercises the loader's two sources of modules: fake libraries registered in-process by name, and
 * real shared objects found through the system search. A fake is matched ignoring case, and each
 * load of it returns the same handle while raising its use count, which each FreeLibrary lowers;
 * symbol lookup is exact. Unregistering only stops later loads, and the fake registry is
 * process-wide, so each test undoes every registration it makes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/Libraries.h"

using namespace rtl;

namespace {

int Seven() { return 7; }
int Eight() { return 8; }

TEST(Libraries, FakesAreFoundIgnoringCaseAndCounted) {
    RegisterFakeLibrary("Fake.DLL", {{"Seven", reinterpret_cast<FARPROC>(&Seven)}});
    HMODULE a = LoadLibraryW("fake.dll");
    ASSERT_NE(a, nullptr);
    HMODULE b = LoadLibraryW("FAKE.dll");
    EXPECT_EQ(a, b);
    // Both loads count against the one name, so the count returns to 0 only after two frees.
    EXPECT_EQ(LibraryUseCount("Fake.dll"), 2);
    auto seven = reinterpret_cast<int (*)()>(GetProcAddress(a, "Seven"));
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven(), 7);
    EXPECT_EQ(GetProcAddress(a, "seven"), nullptr);  // symbol names are exact
    EXPECT_EQ(GetProcAddress(a, "Missing"), nullptr);

    // Unregistering stops later loads; the loaded handle keeps its symbols.
    UnregisterFakeLibrary("FAKE.DLL");
    EXPECT_NE(GetProcAddress(a, "Seven"), nullptr);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(LibraryUseCount("fake.dll"), 1);
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_EQ(LibraryUseCount("fake.dll"), 0);
    EXPECT_FALSE(FreeLibrary(b));  // freed: an unknown handle
    EXPECT_EQ(GetProcAddress(b, "Seven"), nullptr);
    EXPECT_EQ(LoadLibraryW("fake.dll"), nullptr);

    // The name is registered again after removal, with the symbol bound to another function, so a
    // result of 8 shows the new table is used.
    RegisterFakeLibrary("fake.dll", {{"Seven", reinterpret_cast<FARPROC>(&Eight)}});
    HMODULE c = LoadLibraryW("fake.dll");
    EXPECT_EQ(reinterpret_cast<int (*)()>(GetProcAddress(c, "Seven"))(), 8);
    FreeLibrary(c);
    UnregisterFakeLibrary("fake.dll");
}

TEST(Libraries, SystemSearchAndRefusals) {
    EXPECT_EQ(LoadLibraryW("wintab32.dll"), nullptr);  // nothing registers it
    EXPECT_EQ(LoadLibraryW(""), nullptr);
    EXPECT_EQ(LoadLibraryW("./libm.so.6"), nullptr);   // relative paths: never the working folder
    EXPECT_EQ(LoadLibraryW("sub/libm.so.6"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_EQ(GetProcAddress(nullptr, "cos"), nullptr);
    HMODULE m = LoadLibraryW("libm.so.6");  // a bare name through the system search
    ASSERT_NE(m, nullptr);
    auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(m, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(LibraryUseCount("libm.so.6"), 1);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(LibraryUseCount("libm.so.6"), 0);
}

} // namespace
