/*
 * tl_tempfile.h - the temporary file: the one rule by which the engine
 * creates a file beside others (exclusively, under a name with a random
 * part: the temporary file, the files written beside -O and -E), the
 * folder check every road that creates a file there asks first, and the
 * one life cycle of the file on the external roads, from its creation to
 * its removal.
 *
 * Order of use: a road fills a tl_tempRoad with its split and its lines
 * and calls tl_sortThroughTempFile, which creates the file, calls the
 * split and merges the blocks into the output after it.  A merge in
 * passes creates its own files with tl_createTempFile.
 */
#ifndef TL_TEMPFILE_H
#define TL_TEMPFILE_H

#include "tl_types.h"

struct tl_msg;

/* ==== files created exclusively ==== */

/* Creates a file for writing, exclusively (nothing may exist at its name,
 * a planted symbolic link included), owner-only, close on exec: at first,
 * else, while names are taken, at up to 100 names that add "_" and six
 * random letters before first's extension.  Returns the descriptor with
 * *used set to the name created (C heap, the caller frees), or -1 with
 * *used NULL and errno that of the last attempt.  The one rule for every
 * file the engine creates beside others. */
int tl_createExclusive(const char *first, char **used);

/* Creates the temporary file fi->path names (tl_createExclusive); when
 * another name was used, fi->path (C heap) and fi->fileName take it.
 * Returns a "wb" stream the caller closes, or NULL with errno set and fi
 * untouched. */
FILE *tl_createTempFile(FileInfo *fi);

/* A "wb" stream on fd, the descriptor of the file just created at path.
 * When no stream can be had the descriptor is closed and the file removed
 * again; NULL then, with errno as fdopen left it. */
FILE *tl_fdopenCreated(int fd, const char *path);

/* ==== the life cycle ==== */

/* Where in its life a temporary file that cannot be removed is: its blocks
 * being written (the output not yet opened), the output opened but nothing
 * merged into it, or the merge begun. */
enum tl_tempStage { TL_TEMP_SPLIT = 0, TL_TEMP_OUTPUT, TL_TEMP_MERGE };

/* 0 when the temporary folder (argsInfo.tmpFile.dir) is a folder this
 * process may read and write, else 1 after the folder message.  Asked by
 * every road that creates a file there, when it knows it will (before the
 * split of the input files, at the first spill of a stream, before a merge
 * in passes or the copy of a stream), and before any output is written. */
int tl_checkTempFolder(void);

/* What a road that sorts through the temporary file adds to the shared
 * life cycle of tl_sortThroughTempFile.  The hooks print the road's own
 * verbose lines and messages; only split does any work. */
typedef struct tl_tempRoad {
    /* Appends every block of the road to tmpFile (created, buffered) and
     * fills dataInfo.  0, or 1 after its message. */
    int (*split)(void *ctx);
    void *ctx;
    /* Verbose lines: the split begins; it is done (dataInfo.cnt blocks,
     * start to finish) and the merge begins; the merge is done (start to
     * finish).  The clock stamps are taken around them. */
    void (*noteSplitStart)(void);
    void (*noteSplitDone)(void);
    void (*noteMergeDone)(void);
    /* Prints that the temporary file at path could not be removed, for
     * the reason err (errno of the removal). */
    void (*reportUndeleted)(enum tl_tempStage stage, const char *path, int err);
    /* Printed when argsInfo.tmpFile has no folder or path; NULL: the
     * folder message with an empty folder. */
    const struct tl_msg *noPath;
    /* 1: a failed write of the CSV header line is a failed merge too (its
     * message follows the write message). */
    int bHeaderInMerge;
    /* 1: the merge-done line comes before the removal, 0: after it, and
     * only when the removal succeeded. */
    int bNoteBeforeRemoval;
} tl_tempRoad;

/* The one life cycle of the temporary file:
 *
 *   check the folder -> create exclusively (0600) and buffer -> split
 *   (the road appends its blocks) -> close, checked -> reopen for reading
 *   -> open the output (only now, so -O may name an input file) -> the CSV
 *   header line, then merge all blocks -> close both, checked -> remove.
 *
 * Every return after the creation, success or failure, has closed the
 * streams and removed the file; a file already at the path is not ours and
 * is neither written nor removed.  A failed removal fails the run although
 * the output is complete.  0, or 1 after the failing step's message. */
int tl_sortThroughTempFile(const tl_tempRoad *road);

#endif /* TL_TEMPFILE_H */
