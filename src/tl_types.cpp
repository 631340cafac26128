/*
 * tl_types.cpp - storage for the run state declared in tl_types.h.
 * Every global starts at 0 or NULL, which is also the state that
 * tl_CleanupGlobalVars restores at the end of each run.
 */
#include "tl_types.h"

// Holds the state one sort run shares between modules, so that a process can run several sorts in
// turn. The driver fills argsInfo from the options, then creates memPool, then dataInfo.list, and
// the sorting roads work from these. tl_runLayout turns the loaded options into the record layout
// that sizing and splitting switch on, and tl_resetCompareCounters clears the comparison counts
// between runs.
ArgsInfo argsInfo;
tl_mem_pool *memPool;
DataInfo dataInfo;

FILE *outFile;
FILE *tmpFile;
FILE *errFile;

// Both arrays are blocks of memPool, so cleanup returns them before it frees the pool.
char *recordInfoArray;
char *keyInfoArray;
long bufDealedSize;
long *loadFileEnds;
long loadFileEndNums;
int processId;

long tl_splitSort_offset_fix;
long tl_splitSort_offset_variable;
long tl_splitSort_offset_csv;

// One pair serves successive phases, so an elapsed time must be printed before the next phase
// stamps over it.
clock_t start, finish;

long cmpList_merge_variable, cmpList_merge_variable_stabilize;
long cmpList_merge_totalRec_variable, cmpList_merge_totalRec_variable_stabilize;
long cmpList_merge_csv, cmpList_merge_csv_stabilize;
long cmpList_merge_totalRec_csv, cmpList_merge_totalRec_csv_stabilize;
long cmpList, cmpList_totalRec;
long cmpList_unit, cmpList_unit_totalRec;
long cmpList_unit_stabilize, cmpList_unit_totalRec_stabilize;
long cmpList_variable, cmpList_totalRec_variable;
long cmpList_unit_variable, cmpList_unit_variable_stabilize;
long cmpList_unit_totalRec_variable, cmpList_unit_totalRec_variable_stabilize;
long cmpList_csv, cmpList_totalRec_csv;
long cmpList_unit_csv, cmpList_unit_csv_stabilize;
long cmpList_unit_totalRec_csv, cmpList_unit_totalRec_csv_stabilize;
long cmpIfEqual_merge_variable, cmpIfEqual_merge_csv;
long cmpIfEqual, cmpIfEqual_variable, cmpIfEqual_csv;
long cmpIfEqual_unit_variable, cmpIfEqual_unit_csv;

tl_layout tl_runLayout(void)
{
    // Fix is tested first and wins: with bFixVar == Fix and bCsv at 1 the result is still
    // TL_LAYOUT_FIXED.
    if (argsInfo.bFixVar == Fix)
        return TL_LAYOUT_FIXED;
    return argsInfo.bCsv ? TL_LAYOUT_CSV : TL_LAYOUT_VARIABLE;
}

void tl_resetCompareCounters(void)
{
    // A new counter must be listed here too, or its count carries over into the next run's verbose
    // report.
    long *all[] = {
        &cmpList_merge_variable, &cmpList_merge_variable_stabilize,
        &cmpList_merge_totalRec_variable, &cmpList_merge_totalRec_variable_stabilize,
        &cmpList_merge_csv, &cmpList_merge_csv_stabilize,
        &cmpList_merge_totalRec_csv, &cmpList_merge_totalRec_csv_stabilize,
        &cmpList, &cmpList_totalRec,
        &cmpList_unit, &cmpList_unit_totalRec,
        &cmpList_unit_stabilize, &cmpList_unit_totalRec_stabilize,
        &cmpList_variable, &cmpList_totalRec_variable,
        &cmpList_unit_variable, &cmpList_unit_variable_stabilize,
        &cmpList_unit_totalRec_variable, &cmpList_unit_totalRec_variable_stabilize,
        &cmpList_csv, &cmpList_totalRec_csv,
        &cmpList_unit_csv, &cmpList_unit_csv_stabilize,
        &cmpList_unit_totalRec_csv, &cmpList_unit_totalRec_csv_stabilize,
        &cmpIfEqual_merge_variable, &cmpIfEqual_merge_csv,
        &cmpIfEqual, &cmpIfEqual_variable, &cmpIfEqual_csv,
        &cmpIfEqual_unit_variable, &cmpIfEqual_unit_csv,
    };
    for (long *counter : all)
        *counter = 0;
}
