// The zoom FFT module is being built.
