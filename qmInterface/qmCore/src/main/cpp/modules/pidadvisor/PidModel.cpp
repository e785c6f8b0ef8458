// Placeholder until the loop model lands.
#include "PidAdvisorSettings.h"
