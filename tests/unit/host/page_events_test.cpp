#include <gtest/gtest.h>

#include "host/window.hpp"

namespace zanvo::host {
namespace {

TEST(PageEvents, NameAndDetailAreJsonEncodedNeverSpliced) {
    EXPECT_EQ(custom_event_script("zv:control", "mic"),
              R"(window.dispatchEvent(new CustomEvent("zv:control", {detail: "mic"})))");
    EXPECT_EQ(custom_event_script("zanvo:push-open", nlohmann::json{{"kind", "dm"}, {"n", 1}}),
              R"(window.dispatchEvent(new CustomEvent("zanvo:push-open", {detail: {"kind":"dm","n":1}})))");
    // Text that would end a string or a statement stays inside its JSON string.
    const std::string hostile = "\"'); alert(1); ('\n\\</script>";
    const std::string script = custom_event_script("x\"y", hostile);
    EXPECT_EQ(script, "window.dispatchEvent(new CustomEvent(\"x\\\"y\", {detail: "
                      "\"\\\"'); alert(1); ('\\n\\\\</script>\"}))");
    // Invalid UTF-8 from elsewhere becomes U+FFFD instead of breaking the script.
    EXPECT_NE(custom_event_script("e", std::string("\xff")).find("\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
}  // namespace zanvo::host
