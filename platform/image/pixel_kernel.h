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

// Loops written with AVX2 intrinsics, beside a baseline form of the same arithmetic that the caller picks when
// cpuHasAVX2() is false. Both give the same bytes. Lambdas inside such a function do not inherit its target: keep
// the intrinsics in the function itself or in helpers marked the same way.
#if defined(__x86_64__) && defined(__GNUC__)
#define TARNWICK_HAS_AVX2_KERNELS 1
#define TARNWICK_AVX2 __attribute__((target("avx2")))
namespace tarnwick::image {
inline bool cpuHasAVX2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
}  // namespace tarnwick::image
#endif
