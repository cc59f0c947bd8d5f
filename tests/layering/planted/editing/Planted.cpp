// A feature reaching into another feature: the include check must refuse it.
#include "capture/CaptureTab.h"
