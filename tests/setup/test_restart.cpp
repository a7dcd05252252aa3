#include "setuputil.h"
