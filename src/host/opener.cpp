#include "host/opener.hpp"

namespace zanvo::host {

Status ProcessOpener::open(const std::string& url) {
    ProcessSpec spec;
    spec.program = program_;
    spec.args = {url};
    auto child = processes_.spawn(spec);
    if (!child) return fail(child.error());
    // Not waited for and not kept: the child is reaped in the background when it ends.
    return {};
}

}  // namespace zanvo::host
