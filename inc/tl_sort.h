/*
 * tl_sort.h
 */
#ifndef TL_SORT_H
#define TL_SORT_H

#include "tl_types.h"


/* ==== record index entries and index builders shared by the layouts (RecordInfo, RecordInfo_csv, KeyInfo_csv) ==== */

/* ==== comparators and duplicate tests of the in-memory sort ==== */

/* ==== in-memory sort ==== */

/* ==== block records (UnitDataInfo, RecordInfo_csv_temp) and block comparators ==== */

/* ==== presorted merge: dispatcher and comparators ==== */

#endif /* TL_SORT_H */
