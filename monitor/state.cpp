/* The monitor's process-wide state. */
#include "monitor.h"

MONITOR_STATE MonitorState;
