// The command line of tarnwick-server.
#pragma once

#include "server.h"

#include <string>

// Fills *options from argv (both "--port 1234" and "--port=1234" work). False
// with a message in *error for an unknown option, a missing or bad value.
// *help is set by --help (nothing else is then checked).
bool server_options_parse(int argc, const char* const* argv, ServerOptions* options, bool* help,
                          std::string* error);
const char* server_options_usage();
