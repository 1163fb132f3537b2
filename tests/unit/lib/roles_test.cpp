/*
 * Runs a table of argument lists through `choose_role` and checks which of the two roles each one
 * gives.
 */
#include <gtest/gtest.h>

#include "lib/roles.hpp"

namespace zanvo {
namespace {

// The match is on the whole second element, byte for byte: `--zanvo-pushx` and `--zanvo-push=`
// would pass a prefix test, and the upper-case forms one that ignores case. Lists with one element
// or none have no second element to read, so the length has to be checked first.
TEST(Roles, OnlyTheFirstArgumentExactlyChoosesThePushReceiver) {
    using V = std::vector<std::string_view>;
    const struct {
        V args;
        Role role;
    } cases[] = {
        {{"zanvo-chat", "--zanvo-push"}, Role::PushReceiver},
        {{"zanvo-chat", "--zanvo-push", "--notification", "x"}, Role::PushReceiver},
        {{"/opt/zanvo/zanvo-chat", "--zanvo-push", "--zanvo-push"}, Role::PushReceiver},
        {{"zanvo-chat", "--notification", "--zanvo-push"}, Role::Application},
        {{"zanvo-chat", "--zanvo-pushx"}, Role::Application},
        {{"zanvo-chat", "--zanvo-push="}, Role::Application},
        {{"zanvo-chat", "--ZANVO-PUSH"}, Role::Application},
        {{"zanvo-chat", "--Zanvo-Push"}, Role::Application},
        {{"zanvo-chat", " --zanvo-push"}, Role::Application},
        {{"zanvo-chat", "--zanvo-pus"}, Role::Application},
        {{"zanvo-chat", ""}, Role::Application},
        {{"zanvo-chat", "--notification"}, Role::Application},
        {{"zanvo-chat", "--zanvo-profile-stdin"}, Role::Application},
        {{"zanvo-chat"}, Role::Application},
        {{"--zanvo-push"}, Role::Application},  // the program path itself never counts
        {{}, Role::Application},
    };
    // Prints the argument list on failure, since the rows carry no names.
    for (const auto& c : cases) EXPECT_EQ(choose_role(c.args), c.role) << ::testing::PrintToString(c.args);
}

}  // namespace
}  // namespace zanvo
