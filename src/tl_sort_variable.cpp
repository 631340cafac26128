/*
 * tl_sort_variable.cpp
 */
#include "tl_sort_variable.h"
