#pragma once
// Marks a hot pixel loop to be compiled twice, for the AVX2 instruction set and for the baseline; the loader
// picks the one the processor runs. Wider vectors (and AVX2's 32-bit multiplies, which the noise hashes use)
// matter most in these loops, and the build stays runnable on any x86-64 machine. Not under ThreadSanitizer: the
// clones' resolver runs while the loader relocates, before its runtime is set up, and crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TARNWICK_PIXEL_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define TARNWICK_PIXEL_KERNEL
#endif
