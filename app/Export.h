/*
 * Gives marked symbols default visibility in builds that define QUORBEL_BUILD.
 */
#pragma once

#if defined(QUORBEL_BUILD)
#define QUORBEL_EXPORT __attribute__((visibility("default")))
#else
#define QUORBEL_EXPORT
#endif
