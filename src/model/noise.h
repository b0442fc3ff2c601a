#ifndef VROX_MODEL_NOISE_H
#define VROX_MODEL_NOISE_H

// State noise, seasonal design and zero-inflation indicators. The operations
// are members of their records (ErrDist::sample in model/dist.h,
// ZeroInflation::setZ / simulateZ and build_season_X in model/model.h); this
// header gathers them for callers that only need these.

#include "model/dist.h"
#include "model/model.h"

#endif
