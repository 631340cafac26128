/*
 * tl_io.h
 */
#ifndef TL_IO_H
#define TL_IO_H

#include "tl_types.h"


/* ==== input loading ==== */

/* ==== output writers ==== */

/* ==== block writers ==== */

/* Write every record of the sorted index list to tmp in the temporary-file
 * layout of the run's records (see tl_sort.h).  When unitDataInfo is given,
 * its size and totalRecNum are set to the bytes and records written.  A NULL
 * list writes nothing.  0, or a negative value when a write failed. */
int tl_outputTempFile_list(tl_list *list, FILE *tmp, UnitDataInfo *unitDataInfo);

/* As tl_outputTempFile_list, but a record is written only when it is the
 * first of the list or differs from the record before it under the layout's
 * duplicate test (-U).  unitDataInfo is required.  0, or negative. */
int tl_outputTempFile_list_unique(tl_list *list, FILE *tmp, UnitDataInfo *unitDataInfo);

/* ==== standard-input sort ==== */

#endif /* TL_IO_H */
