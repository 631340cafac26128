/*
 * tl_io.h
 */
#ifndef TL_IO_H
#define TL_IO_H

#include "tl_types.h"


/* ==== input loading ==== */

/* ==== output writers ==== */

/* ==== block writers ==== */

/* ==== standard-input sort ==== */

#endif /* TL_IO_H */
