// The sample-word conversions are inline in SampleWords.h; compiling the header here on
// its own proves it stands alone.
#include "SampleWords.h"
