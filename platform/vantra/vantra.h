/* The FIR library: low-pass design and multichannel FIR filtering by partitioned FFT
   convolution. A FIR object created with latency p drops its first p output frames, so a
   linear-phase filter with p = taps / 2 lines its output up with its input; over a whole stream
   it writes as many frames as it consumes, draining its tail when called with no input. */
#ifndef VANTRA_H
#define VANTRA_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VANTRA_API __attribute__((visibility("default")))
#else
#define VANTRA_API
#endif

typedef struct vantra_fir vantra_fir_t;

/* The library's version, e.g. "1.0.0". */
VANTRA_API const char* vantra_fir_version_string(void);

/* A filter of channels channels, each with the taps coefficients (copied). Null on invalid
   arguments or when memory runs out. */
VANTRA_API vantra_fir_t* vantra_fir_create(int channels, const double* coefficients, int taps, int latency);
VANTRA_API void vantra_fir_close(vantra_fir_t* fir);

/* Interleaved float frames. On entry *in_frames frames are offered and there is room for
   *out_frames; on return they hold the frames consumed and written. Offering no input marks the
   end of the stream and drains the filter. Returns 0, or -1 on invalid arguments. */
VANTRA_API int vantra_fir_process(vantra_fir_t* fir, const float* in, float* out, unsigned* in_frames,
                       unsigned* out_frames);

/* The same for strided data: in[c] and out[c] point at channel c's first sample, and
   successive frames lie in_stride and out_stride samples apart. */
VANTRA_API int vantra_fir_process_ni(vantra_fir_t* fir, const float* const* in, float* const* out,
                          unsigned in_stride, unsigned out_stride, unsigned* in_frames,
                          unsigned* out_frames);

/* A linear-phase low-pass (Kaiser-windowed sinc) passing up to passband Hz and attenuating by at
   least attenuation dB from stopband Hz, for a stream whose Nyquist frequency is nyquist Hz.
   *taps 0 lets the design choose the length (always odd), a positive value fixes it. phase must
   be 0 (linear phase); kaiser_beta below 0 derives the window from the attenuation. Returns the
   coefficients (free them with vantra_free) and sets *taps, or null on invalid arguments. */
VANTRA_API double* vantra_design_lpf(double passband, double stopband, double nyquist, double attenuation,
                          int* taps, int phase, double kaiser_beta);
VANTRA_API void vantra_free(void* p);

#ifdef __cplusplus
}
#endif

#endif
