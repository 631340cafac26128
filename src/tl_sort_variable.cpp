/*
 * tl_sort_variable.cpp
 */
#include "tl_sort_variable.h"
#include "tl_memory.h"
#include "tl_list.h"
#include "tl_utils.h"
#include "tl_message.h"

/* ==== index builder ==== */

/* ==== split phase ==== */

/* ==== block merge ==== */

/* ==== presorted merge ==== */
