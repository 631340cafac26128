/*
 * tl_getopt.h
 */
#ifndef TL_GETOPT_H
#define TL_GETOPT_H

#include "tl_types.h"

#endif /* TL_GETOPT_H */
