// The mixer as a program sees it: the voice table (voice.h), the mixing
// buffers and clip table (buffers.h) and the mixing cycle (cycle.h).
#ifndef MIXLIB_MIXER_MIXER_H
#define MIXLIB_MIXER_MIXER_H

#include "mixlib/mixer/buffers.h"
#include "mixlib/mixer/cycle.h"
#include "mixlib/mixer/voice.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

#endif
