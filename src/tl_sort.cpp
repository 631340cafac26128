/*
 * tl_sort.cpp
 */
#include "tl_sort.h"
#include "tl_memory.h"
#include "tl_list.h"
#include "tl_utils.h"
#include "tl_message.h"

/* ==== record index entries and index builders shared by the layouts (RecordInfo, RecordInfo_csv, KeyInfo_csv) ==== */

/* ==== comparators and duplicate tests of the in-memory sort ==== */

/* ==== in-memory sort ==== */

/* ==== block records (UnitDataInfo, RecordInfo_csv_temp) and block comparators ==== */

/* ==== presorted merge: dispatcher and comparators ==== */
