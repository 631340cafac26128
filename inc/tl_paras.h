/*
 * tl_paras.h
 */
#ifndef TL_PARAS_H
#define TL_PARAS_H

#include "tl_types.h"

#endif /* TL_PARAS_H */
