/* The process-wide host state. */
#include "host.h"

HOST_STATE HostState;
