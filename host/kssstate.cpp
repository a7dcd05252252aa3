/* The service runtime state, on its own so that reading it links nothing else. */
#include "host.h"

KSS_STATE kssState = { NULL, SERVICE_RUNNING, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0, 0 };
