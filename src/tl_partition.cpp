/*
 * tl_partition.cpp - record boundaries for cutting inputs into ranges.
 *
 * The scan keeps three facts between blocks: whether the bytes since the
 * last record end hold an odd number of quotes (CSV only), how much of a
 * two-byte newline code the previous block ended with, and the count of
 * bytes seen.  A record end is the last byte of a newline code met with an
 * even quote count, exactly where the CSV index builder ends its records
 * (it counts the quotes of each record afresh, which is the same parity,
 * since every record end leaves the count even).
 */
#include "tl_partition.h"

#include <cstdlib>
#include <cstring>
#include <sys/types.h>

int tl_cut_init(tl_cutState *st, const char *sep, int bQuote)
{
    size_t n = sep == NULL ? 0 : strlen(sep);
    if (n < 1 || n > 2) {
        return 1;
    }
    memset(st, 0, sizeof(*st));
    memcpy(st->sep, sep, n);
    st->sepLen = (int)n;
    st->bQuote = bQuote ? 1 : 0;
    return 0;
}

long tl_cut_scan(tl_cutState *st, const char *buf, long len, long long *ends, long max)
{
    long found = 0;
    const char first = st->sep[0];
    const char last = st->sep[st->sepLen - 1];
    for (long i = 0; i < len && found < max; i++) {
        char c = buf[i];
        if (st->bQuote && c == '"') {
            st->bInQuote = !st->bInQuote;
            st->matched = 0;
            continue;
        }
        if (st->bInQuote) {
            continue;
        }
        if (st->sepLen == 1) {
            if (c == first) {
                ends[found++] = st->offset + i + 1;
            }
            continue;
        }
        /* CR LF: an LF right after a CR outside quotes ends the record. */
        if (st->matched == 1 && c == last) {
            ends[found++] = st->offset + i + 1;
            st->matched = 0;
        } else {
            st->matched = (c == first) ? 1 : 0;
        }
        if (found == max) {
            st->offset += i + 1;
            return found;
        }
    }
    if (found == max && max > 0) {
        /* Stopped by a full ends array: resume just after the last end. */
        long consumed = (long)(ends[found - 1] - st->offset);
        st->offset += consumed;
        return found;
    }
    st->offset += len;
    return found;
}

/* Read size of the file scan. */
#define TL_CUT_BLOCK (4L << 20)
/* Ends collected per call of tl_cut_scan. */
#define TL_CUT_ENDS 4096

int tl_cut_file(FILE *fp, const char *sep, int bQuote, long long step, long long start,
                long long **out, long *count)
{
    *out = NULL;
    *count = 0;
    tl_cutState st;
    if (tl_cut_init(&st, sep, bQuote) != 0 || step < 1 || start < 0 ||
        fseeko(fp, (off_t)start, SEEK_SET) != 0) {
        return 1;
    }
    st.offset = start;
    char *block = (char *)malloc(TL_CUT_BLOCK);
    long long *ends = (long long *)malloc(sizeof(long long) * TL_CUT_ENDS);
    long cap = 64, n = 0;
    long long *res = (long long *)malloc(sizeof(long long) * cap);
    if (block == NULL || ends == NULL || res == NULL) {
        free(block);
        free(ends);
        free(res);
        return 1;
    }
    int rc = 0;
    long long target = start + step;
    for (;;) {
        size_t got = fread(block, 1, TL_CUT_BLOCK, fp);
        if (got == 0) {
            if (ferror(fp)) {
                rc = 1;
            }
            break;
        }
        long done = 0;
        while (done < (long)got) {
            long long before = st.offset;
            long k = tl_cut_scan(&st, block + done, (long)got - done, ends, TL_CUT_ENDS);
            done += (long)(st.offset - before);
            for (long j = 0; j < k; j++) {
                long long e = ends[j];
                if (e < target) {
                    continue;
                }
                /* The next range starts at e: its end is about step on. */
                target = e + step;
                if (n == cap) {
                    long long *bigger = (long long *)realloc(res, sizeof(long long) * cap * 2);
                    if (bigger == NULL) {
                        rc = 1;
                        goto done;
                    }
                    res = bigger;
                    cap *= 2;
                }
                res[n++] = e;
            }
        }
    }
done:
    free(block);
    free(ends);
    if (rc != 0) {
        free(res);
        return 1;
    }
    /* A boundary at the very end of the file closes no range. */
    if (n > 0 && res[n - 1] == st.offset) {
        n--;
    }
    *out = res;
    *count = n;
    return 0;
}
