/*
 * tl_sort_fix.cpp
 */
#include "tl_sort_fix.h"
