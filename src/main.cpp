/*
 * Entry point: hands the arguments to run_main and returns its result as the exit code.
 */
#include "app/entry.h"

int main(int argc, char *argv[]) { return ondrel::run_main(argc, argv); }
