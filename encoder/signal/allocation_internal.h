// The allocation's batched noise estimates, shared with its tests: four
// tries of the resolution search or of the scalefactor tuning at once, each
// lane bit-identical to noise_to_signal.
#pragma once

// Noise-to-signal ratios of the 36 samples at v for classes first..first+3
// (classes above 21 count as 21), out[j] = noise_to_signal(v, first + j,
// transient).
void class_ratios(const float* v, int first, bool transient, float out[4]);

// Noise-to-signal ratios at class r (no transient) of the samples after
// j + 1 scalefactor raises, out[j] for j = 0..3: each raise multiplies every
// sample by 2^(-1/4) (0.8408964) once more.
void raise_ratios(const float* v, int r, float out[4]);
