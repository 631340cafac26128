/*
 * tl_getopt.cpp
 */
#include "tl_getopt.h"
