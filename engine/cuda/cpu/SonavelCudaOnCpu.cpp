// The GPU helper's own source, built with the host compiler against the CPU
// stand-in of the CUDA runtime and cuFFT (engine/cuda/cpu/CudaOnCpu.h), whose
// headers this module's include path puts in place of the toolkit's.
#include "engine/cuda/SonavelCuda.cu"
