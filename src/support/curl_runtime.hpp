#pragma once
// libcurl is loaded when the program first calls it (see curl_runtime.cpp).

namespace zanvo {

// Loads libcurl now, so a later first call does not pay for it; false when it cannot be loaded
// (every libcurl call then fails as libcurl does).
bool preload_curl();

}  // namespace zanvo
