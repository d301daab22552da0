// What WebPAnimEncoderAssemble does last when the animation holds one frame: the frame, drawn on a
// cleared canvas, re-encoded as a plain still, kept if that file is smaller.
#pragma once

#include <webp/encode.h>
#include <webp/mux.h>

#include "models/animation/argb_image.h"
#include "models/animation/candidate_encode.h"

// Replaces `webp` (an assembled one-frame animation) by the still when that is smaller. `first` is the
// frame's canvas and `first_full` its full-canvas encode with `config` (null: not made yet); it stands for
// the re-encode when the decoded frame is that canvas. False on a failure.
bool KeepSmallerStill(WebPData& webp, const WebPConfig& config, const ArgbImage* first,
                      const EncodedCandidate* first_full);
