/*
 * tl_common.h - what every module of the engine includes first.
 *
 * The engine is written as plain C-style C++: plain structures, free
 * functions and the process-wide run state of tl_types.  This header only
 * pulls in the C library pieces that nearly every module needs and fixes the
 * few size constants that more than one module relies on.
 */
#ifndef TL_COMMON_H
#define TL_COMMON_H

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* Pool sizes used by the driver's sizing rule and its fallbacks. */
/* 1 MB of every pool kept out of the share the chunk, its index and the
 * merge buffers are sized from: room for the small blocks a road takes
 * besides them (list tables, block records, key copies, pool headers),
 * small next to the smallest pool (TL_MEM_MIN).  The pool sizing adds it to
 * the need for the same reason, and the fast sorts leave it free when they
 * take their tables from the pool outside the in-memory road. */
#define TL_MEM_RESERVE 0x100000L
#define TL_MEM_MIN     0x1000000L    /* 16 MB: the smallest pool ever created */
#define TL_MEM_DEFAULT 0x4000000L    /* 64 MB: pool when nothing is known of the machine */

/* clock() ticks per second as the verbose timings print it. */
#define TL_CLOCK_RATE 1000000L

/* Buffer sizes of the C library streams the engine opens. */
#define TL_OUT_BUFSIZE 655360        /* 640 KB: outputs and the temporary file */
#define TL_ERR_BUFSIZE 65536         /* 64 KB: the error file */

/* Kilobytes, rounded up ((n - 1) >> 10) + 1 for n >= 1, or truncated. */
#define TL_KB_UP(n)    ((((long)(n) - 1) >> 10) + 1)
#define TL_KB_TRUNC(n) ((long)(n) / 1024)

#endif /* TL_COMMON_H */
