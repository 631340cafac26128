/*
 * tl_io.cpp
 */
#include "tl_io.h"
