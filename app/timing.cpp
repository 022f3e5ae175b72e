#include "timing.h"

Timing &timing()
{
    static Timing record;
    return record;
}
