/*
 * tl_utils.cpp
 */
#include "tl_utils.h"
