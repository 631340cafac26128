/*
 * tl_memory.cpp
 */
#include "tl_memory.h"
