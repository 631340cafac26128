/*
 * tl_origin.cpp - the origins of the bytes being cut and the open quotes
 * noted in them (what and why: tl_origin.h).
 *
 * Data layout: the origins, one per file slot, in an array on the C heap
 * that grows to the highest slot set (the roads set them on the run's own
 * thread, before the cuts that read them); the notes, at most one per
 * input, in a second array that the cut appends to under tl_noteLock.  Both
 * go in tl_originsReset.
 */
#include "tl_origin.h"

#include <stdlib.h>

#include <mutex>

#include "tl_control.h"
#include "tl_message.h"
#include "tl_types.h"

typedef struct tl_origin {
    int bPlaced;       /* base and at are set */
    long input;        /* index in argsInfo.arrInFile, or TL_ORIGIN_STDIN */
    long long size;    /* bytes of the input */
    const char *base;  /* holds the input's byte at offset at */
    long long at;
} tl_origin;

typedef struct tl_openQuote {
    long input;
    long long at;      /* offset of the quote in the input */
    long long bytes;   /* from the quote to the input's end */
} tl_openQuote;

static tl_origin *tl_origins = NULL;
static long tl_originNums = 0;
static tl_openQuote *tl_notes = NULL;
static long tl_noteNums = 0;
static std::mutex tl_noteLock;

void tl_originsReset(void)
{
    free(tl_origins);
    tl_origins = NULL;
    tl_originNums = 0;
    std::lock_guard<std::mutex> hold(tl_noteLock);
    free(tl_notes);
    tl_notes = NULL;
    tl_noteNums = 0;
}

void tl_originSet(long slot, long input, long long size)
{
    if (slot < 0)
        return;
    if (slot >= tl_originNums) {
        tl_origin *grown = (tl_origin *)realloc(tl_origins, (size_t)(slot + 1) * sizeof *grown);
        if (grown == NULL)
            return; /* the slot stays unknown: its quotes go without a word */
        for (long k = tl_originNums; k <= slot; k++)
            grown[k].bPlaced = 0;
        tl_origins = grown;
        tl_originNums = slot + 1;
    }
    tl_origin *o = &tl_origins[slot];
    o->bPlaced = 0;
    o->input = input;
    o->size = size;
}

void tl_originPlace(long slot, const char *base, long long at)
{
    if (slot < 0 || slot >= tl_originNums)
        return;
    tl_origins[slot].base = base;
    tl_origins[slot].at = at;
    tl_origins[slot].bPlaced = 1;
}

void tl_noteOpenQuote(long slot, const char *quote)
{
    if (slot < 0 || slot >= tl_originNums || !tl_origins[slot].bPlaced)
        return;
    const tl_origin *o = &tl_origins[slot];
    tl_openQuote q = {o->input, o->at + (long long)(quote - o->base), 0};
    q.bytes = o->size - q.at;
    std::lock_guard<std::mutex> hold(tl_noteLock);
    for (long k = 0; k < tl_noteNums; k++)
        if (tl_notes[k].input == q.input)
            return;
    tl_openQuote *grown = (tl_openQuote *)realloc(tl_notes, (size_t)(tl_noteNums + 1) * sizeof *grown);
    if (grown == NULL)
        return;
    tl_notes = grown;
    tl_notes[tl_noteNums++] = q;
}

/* The name of input (an index of argsInfo.arrInFile, or TL_ORIGIN_STDIN). */
static const char *tl_inputName(long input)
{
    return input == TL_ORIGIN_STDIN ? tl_msgText(&MSG_STDIN_NAME) : argsInfo.arrInFile[input].path;
}

const char *tl_originName(long slot)
{
    if (slot < 0 || slot >= tl_originNums)
        return "";
    return tl_inputName(tl_origins[slot].input);
}

int tl_originOf(const char *p, long *slot, long long *at)
{
    /* The slot whose bytes begin last at or before p: the slots of one
     * buffer lie one after another. */
    long best = -1;
    uintptr_t q = (uintptr_t)p;
    for (long k = 0; k < tl_originNums; k++) {
        const tl_origin *o = &tl_origins[k];
        if (o->bPlaced && (uintptr_t)o->base <= q && (best < 0 || o->base > tl_origins[best].base))
            best = k;
    }
    if (best < 0)
        return 0;
    const tl_origin *o = &tl_origins[best];
    long long offset = o->at + (long long)(q - (uintptr_t)o->base);
    if (offset > o->size + argsInfo.sep_len)
        return 0;
    *slot = best;
    *at = offset;
    return 1;
}

static int tl_byInput(const void *a, const void *b)
{
    long x = ((const tl_openQuote *)a)->input, y = ((const tl_openQuote *)b)->input;
    return (x > y) - (x < y);
}

void tl_warnOpenQuotes(void)
{
    /* The presorted merge finishes its inputs in any order. */
    if (tl_noteNums > 1)
        qsort(tl_notes, (size_t)tl_noteNums, sizeof *tl_notes, tl_byInput);
    for (long k = 0; k < tl_noteNums; k++) {
        const tl_openQuote *q = &tl_notes[k];
        tl_warn(&MSG_OPEN_QUOTE, tl_inputName(q->input), q->at, q->bytes);
    }
}
