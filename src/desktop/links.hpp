#pragma once
// The three external links the page may open: the chat server's two route roots and the
// support contact. Compared as whole normalised URLs.
#include <string>
#include <string_view>
#include <vector>

namespace zanvo::desktop {

class App;

// The deployment's allowed links, each in the normalised form a URL parser writes.
const std::vector<std::string>& allowed_links();
// True when url, normalised, equals one of allowed exactly.
bool is_allowed_link(std::string_view url, const std::vector<std::string>& allowed);
// Hands an allowed link to the platform opener and returns at once; anything else does nothing.
// A failure to start the opener is ignored.
void open_allowed_link(App& app, std::string_view url);

}  // namespace zanvo::desktop
