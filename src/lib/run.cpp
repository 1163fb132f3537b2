#include "lib/run.hpp"

#include <iostream>

#include "context/app_context.hpp"

namespace zanvo {

int run(int, char**) {
    const AppContext ctx = build_app_context();
    std::cout << ctx.config.product_name << " " << ctx.config.version_text << "\n";
    return 0;
}

}  // namespace zanvo
