// The shell with the compiled-in configuration minus its window list.
#include "lib/run.hpp"

int main(int argc, char** argv) {
    zanvo::RunOptions options;
    options.config = [] {
        auto config = zanvo::default_shell_config();
        config.windows.clear();
        return config;
    };
    return zanvo::run(argc, argv, options);
}
