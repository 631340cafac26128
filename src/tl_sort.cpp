/*
 * tl_sort.cpp
 */
#include "tl_sort.h"
