/*
 * Looks up a function in a shared library by name, and checks that a missing entry and a missing
 * library give different errors.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "host/library.hpp"

using namespace zanvo;

TEST(LibrarySymbol, FindsTheEntryOrSaysWhichStepFailed) {
    auto found = host::library_symbol("libc.so.6", "strlen");
    ASSERT_TRUE(found.ok()) << found.error();
    // The address carries no type, so the cast must match strlen's real signature.
    EXPECT_EQ(reinterpret_cast<std::size_t (*)(const char*)>(*found)("four"), 4u);

    auto no_symbol = host::library_symbol("libc.so.6", "zanvo_no_such_entry");
    ASSERT_FALSE(no_symbol.ok());
    EXPECT_EQ(no_symbol.error(), "no zanvo_no_such_entry in libc.so.6");

    auto no_library = host::library_symbol("/nonexistent/libzanvo_none.so", "f");
    ASSERT_FALSE(no_library.ok());
    // Only the start is compared; the reason after it is left open.
    EXPECT_TRUE(no_library.error().starts_with("cannot load /nonexistent/libzanvo_none.so: "))
        << no_library.error();
}
