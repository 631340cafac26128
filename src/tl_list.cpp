/*
 * tl_list.cpp
 */
#include "tl_list.h"
