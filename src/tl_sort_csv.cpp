/*
 * tl_sort_csv.cpp
 */
#include "tl_sort_csv.h"
