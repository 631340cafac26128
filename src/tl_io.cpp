/*
 * tl_io.cpp
 */
#include "tl_io.h"
#include "tl_memory.h"
#include "tl_list.h"
#include "tl_utils.h"
#include "tl_message.h"

/* ==== input loading ==== */

/* ==== output writers ==== */

/* ==== block writers ==== */

/* ==== standard-input sort ==== */
