/*
 * Passes the process arguments on and exits with run's result.
 */
#include "lib/run.hpp"

int main(int argc, char** argv) { return zanvo::run(argc, argv); }
