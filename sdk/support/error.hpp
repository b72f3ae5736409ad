// Internal: the one way library code records a failure position.
#pragma once

#include <kest/error.h>

// Source file base name and line of the expansion site, for error codes and
// log messages alike.
#define KEST_HERE __FILE_NAME__, __LINE__

// Sets the library error code with the current source position.
#define KEST_ERR(code) KLIBErrSetEx((code), KEST_HERE)
