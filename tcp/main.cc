#include "tcp/server.h"

int main() { return adapter::run_service(); }
