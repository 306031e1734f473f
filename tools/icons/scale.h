#pragma once
// Scaling a square icon down: each output pixel is the area-weighted mean of the source pixels it covers, colours
// weighted by their opacity so that transparent edges do not darken.
#include "png/png.h"

namespace icons {

// `source` must be square and at least `size` pixels wide.
png::Image scale_down(const png::Image& source, int size);

}  // namespace icons
