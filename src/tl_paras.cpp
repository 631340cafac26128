/*
 * tl_paras.cpp
 */
#include "tl_paras.h"
