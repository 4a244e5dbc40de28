/*
 * Runs the service and returns its result as the exit status.
 */
#include "src/server.h"

int main() { return adapter::run_service(); }
