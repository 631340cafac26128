/*
 * tl_paras.cpp - loading, checking, dump and release of the parameters
 * (see tl_paras.h).
 *
 * Loading (tl_GetParametersInfo) keeps the option values nearly raw: -P and
 * -D stay the texts typed, -K texts are copied as written; -W and -L are
 * read as numbers there.  Checking
 * (tl_DealParametersInfo) then resolves them, in this order, stopping at the
 * first problem:
 *
 *   budget -> record layout and newline code -> CSV delimiter -> input files
 *   (status, kind, readability, sizes) -> output folder -> error folder ->
 *   files that must not coincide -> temporary folder and path -> keys.
 *
 * Nothing is opened for writing here, so a rejected run leaves no trace.
 */
#include "tl_paras.h"
#include "tl_control.h"
#include "tl_getopt.h"
#include "tl_message.h"
#include "tl_utils.h"

#include <cctype>
#include <strings.h>

int VERBOSE;

/* Text for printing: "(null)" in place of a missing text. */
static const char *tl_text(const char *s)
{
    return s ? s : "(null)";
}

/* The largest value of the engine's int fields: a key's start, length and
 * column, and the fixed record length, from which record offsets, key ends
 * and buffer sizes are computed. */
#define TL_FIELD_MAX ((long)INT_MAX)

/* Replaces *slot by a new C-heap copy of value; returns 0, or -1 when the
 * heap refuses (the old text is kept then). */
static int tl_replaceCopy(char **slot, const char *value)
{
    char *copy = strdup(value);
    if (copy == NULL)
        return -1;
    free(*slot);
    *slot = copy;
    return 0;
}

/* ======================= loading the options ============================ */

/* -V: alone (no value attached) it prints the version and the notices and
 * ends the run, whatever follows; "erbose" attached (-Verbose) turns the
 * report on; anything else attached is an unknown option.  Returns 0, 1 or
 * TL_PARAS_NOTICES. */
static int tl_optionVersion(int c, const char *value)
{
    if (value != NULL && strcmp(value, "erbose") == 0) {
        VERBOSE = 1;
        return 0;
    }
    if (value != NULL && value[0] != '\0') {
        tl_printMsg(&MSG_OPT_V_UNKNOWN, c, value);
        return 1;
    }
    tl_printFixed("%s", tl_GetVersion());
    tl_printFixed("%s", tl_GetCopyright());
    tl_printFixed("%s", tl_GetContact());
    tl_printFixed("%s", tl_GetLicense());
    return TL_PARAS_NOTICES;
}

/* -W: a number of bytes, or of kilobytes, megabytes or gigabytes with the
 * unit letter K, M or G (either case).  The usage text writes the units as
 * KB, MB and GB, so a B after the unit letter is accepted too.  Returns 0,
 * or 1 after the message naming the value as typed. */
static int tl_optionMemory(ArgsInfo *ai, int c, const char *value)
{
    size_t n = strlen(value);
    if (n >= 2 && (value[n - 1] == 'B' || value[n - 1] == 'b') &&
        strchr("KkMmGg", value[n - 2]) != NULL)
        n--;
    long unit = 1;
    switch (n > 0 ? toupper((unsigned char)value[n - 1]) : 0) {
    case 'K': unit = 1L << 10; break;
    case 'M': unit = 1L << 20; break;
    case 'G': unit = 1L << 30; break;
    }
    if (unit != 1)
        n--;

    long number = 0;
    int read = tl_parseCount(value, n, LONG_MAX / unit, &number);
    if (read != TL_COUNT_OK) {
        if (read == TL_COUNT_TOO_LARGE)
            tl_printMsg(&MSG_OPT_TOO_LARGE, c, value, LONG_MAX);
        else
            tl_printMsg(&MSG_OPT_MEMORY_FORM, c, value);
        return 1;
    }
    long budget = number * unit;
    if (budget < 1) {
        tl_printMsg(&MSG_OPT_MEMORY_ZERO, c, value);
        return 1;
    }
    ai->totalMemSize = budget;
    if (VERBOSE)
        tl_printMsg(&MSG_VB_BUFSIZE, ((budget - 1) >> 20) + 1);
    return 0;
}

/* -L: a number of bytes; 0 leaves the records variable-length. */
static int tl_optionRecordLength(ArgsInfo *ai, int c, const char *value)
{
    long length = 0;
    int read = tl_parseCount(value, strlen(value), TL_FIELD_MAX, &length);
    if (read != TL_COUNT_OK) {
        if (read == TL_COUNT_TOO_LARGE)
            tl_printMsg(&MSG_OPT_TOO_LARGE, c, value, TL_FIELD_MAX);
        else
            tl_printMsg(&MSG_OPT_RECLEN_FORM, c, value);
        return 1;
    }
    ai->recLen = length;
    if (VERBOSE)
        tl_printMsg(&MSG_VB_RECLEN, length);
    return 0;
}

/* -T: the folder as given with "/" appended, always. */
static int tl_optionTempFolder(ArgsInfo *ai, const char *value)
{
    size_t n = strlen(value);
    char *dir = (char *)malloc(n + 2);
    if (dir == NULL)
        return -1;
    memcpy(dir, value, n);
    dir[n] = '/';
    dir[n + 1] = '\0';
    free(ai->tmpFile.dir);
    ai->tmpFile.dir = dir;
    if (VERBOSE)
        tl_printMsg(&MSG_VB_TMP_FOLDER, dir);
    return 0;
}

/* Appends extra zeroed entries of size bytes to the C-heap array *arr of
 * *count entries, the first of them holding a C-heap copy of text in its
 * char * field at offset textField, and counts one more entry.  0, or -1
 * with nothing changed when the heap refuses. */
static int tl_appendWithCopy(void **arr, long *count, long extra, size_t size, size_t textField,
                             const char *text)
{
    char *dup = strdup(text);
    if (dup == NULL)
        return -1;
    char *grown = (char *)realloc(*arr, (size_t)(*count + extra) * size);
    if (grown == NULL) {
        free(dup);
        return -1;
    }
    char *entry = grown + (size_t)*count * size;
    memset(entry, 0, (size_t)extra * size);
    memcpy(entry + textField, &dup, sizeof dup);
    *arr = grown;
    (*count)++;
    return 0;
}

/* -K: one more key with a copy of its text.  The array keeps a zeroed entry
 * after the last key (see tl_paras.h). */
static int tl_optionKey(ArgsInfo *ai, const char *value)
{
    void *keys = ai->arrSortKey;
    if (tl_appendWithCopy(&keys, &ai->keyNums, 2, sizeof(KeyInfo), offsetof(KeyInfo, cmt), value) != 0)
        return -1;
    ai->arrSortKey = (KeyInfo *)keys;
    if (VERBOSE)
        tl_printMsg(&MSG_VB_KEY, ai->keyNums, value);
    return 0;
}

/* One more input file, all fields 0 except a copy of its path. */
static int tl_addInputFile(ArgsInfo *ai, const char *path)
{
    void *files = ai->arrInFile;
    if (tl_appendWithCopy(&files, &ai->inFileNums, 1, sizeof(FileInfo), offsetof(FileInfo, path), path) != 0)
        return -1;
    ai->arrInFile = (FileInfo *)files;
    if (VERBOSE)
        tl_printMsg(&MSG_VB_INPUT, ai->inFileNums, path);
    return 0;
}

/* Applies one option letter c (as typed) with its value to ai.  Every value
 * but the delimiter's is trimmed of blanks first (in place), and none may be
 * empty.  Returns 0, or the loader's failure result. */
static int tl_applyOption(ArgsInfo *ai, int c, char *value)
{
    if (value != NULL && toupper(c) != 'D')
        tl_trim_spaces(value);
    if (value != NULL && value[0] == '\0' && toupper(c) != 'V') {
        tl_printMsg(&MSG_OPT_EMPTY, c);
        return 1;
    }
    switch (toupper(c)) {
    case 'C': ai->bCsv = 1; break;
    case 'S': ai->bStabilize = 1; break;
    case 'U': ai->bUnique = 1; break;
    case 'N': ai->bNullLastOut = 1; break;
    case 'M': ai->bMerge = 1; break;
    case 'A':
    case 'R':
        /* the first of -A and -R decides */
        if (ai->bRecSort == 0) {
            int ascending = toupper(c) == 'A';
            ai->bRecSort = ascending ? 1 : 2;
            if (VERBOSE)
                tl_printMsg(ascending ? &MSG_VB_SORT_ALL_ASC : &MSG_VB_SORT_ALL_DESC);
        }
        return 0;
    case 'H':
        ai->bHeader = 1;
        if (VERBOSE)
            tl_printMsg(&MSG_VB_HEADER);
        return 0;
    case 'V': return tl_optionVersion(c, value);
    case 'W': return tl_optionMemory(ai, c, value);
    case 'L': return tl_optionRecordLength(ai, c, value);
    case 'P':
        ai->sep = value;
        if (VERBOSE)
            tl_printMsg(&MSG_VB_NEWLINE, value);
        return 0;
    case 'D':
        ai->delimiter = value;
        if (VERBOSE)
            tl_printMsg(&MSG_VB_DELIMITER, value);
        return 0;
    case 'T': return tl_optionTempFolder(ai, value);
    case 'K': return tl_optionKey(ai, value);
    case 'O':
        if (tl_replaceCopy(&ai->outFile.path, value) != 0)
            return -1;
        if (VERBOSE)
            tl_printMsg(&MSG_VB_OUTPUT, value);
        return 0;
    case 'E':
        if (tl_replaceCopy(&ai->errFile.path, value) != 0)
            return -1;
        if (VERBOSE)
            tl_printMsg(&MSG_VB_ERROR, value);
        return 0;
    default:
        /* TL_OPT_ERROR: the scanner has printed its line */
        return 1;
    }
    /* the plain flags above */
    if (VERBOSE)
        tl_printFixed(TL_FMT_VB_OPTION_LETTER, c);
    return 0;
}

int tl_GetParametersInfo(ArgsInfo *ai, int argc, char **argv)
{
    int c;
    while ((c = tl_getopt(argc, argv, TL_OPTIONS)) != -1) {
        int result = c == TL_OPT_OPERAND ? tl_addInputFile(ai, tl_optarg)
                                         : tl_applyOption(ai, c, tl_optarg);
        if (result != 0)
            return result;
    }
    ai->quote = '"';
    return 0;
}

/* ======================= checking the arguments ========================= */

/* Sets fi->fileName (a copy of the part after the last '/') and fi->dir (the
 * part up to and including it, or NULL).  Returns 0, or 1 after the message
 * when the heap refuses. */
static int tl_splitPath(FileInfo *fi)
{
    free(fi->fileName);
    free(fi->dir);
    fi->dir = NULL;
    fi->fileName = strdup(tl_getFileName(fi->path, '/'));
    if (fi->fileName == NULL) {
        tl_printFailure(&MSG_ARGS_NO_MEMORY, ENOMEM);
        return 1;
    }
    if (strchr(fi->path, '/') != NULL) {
        fi->dir = tl_getDir(fi->path, '/');
        if (fi->dir == NULL) {
            tl_printFailure(&MSG_ARGS_NO_MEMORY, ENOMEM);
            return 1;
        }
    }
    return 0;
}

/* 1 when path names an existing folder. */
static int tl_isFolder(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

/* The -P text as newline-code bytes: the escapes \n, \r, \r\n or the names
 * LF, CR, CRLF (either case).  1 after the message for anything else. */
static int tl_resolveNewline(ArgsInfo *ai)
{
    const char *code = ai->sep;
    if (code == NULL || strcmp(code, "\\n") == 0 || strcasecmp(code, "LF") == 0) {
        ai->sep = (char *)"\n";
    } else if (strcmp(code, "\\r") == 0 || strcasecmp(code, "CR") == 0) {
        ai->sep = (char *)"\r";
    } else if (strcmp(code, "\\r\\n") == 0 || strcasecmp(code, "CRLF") == 0) {
        ai->sep = (char *)"\r\n";
    } else {
        tl_setFailureKind(TL_FAIL_USAGE);
        tl_printMsg(&MSG_INVALID_NEWLINE, code);
        return 1;
    }
    ai->sep_len = (long)strlen(ai->sep);
    return 0;
}

/* The CSV delimiter: "," by default, else the -D text as typed, blanks
 * included, with two escapes decoded in place: \t for a TAB and \\ for a
 * backslash (any other backslash stands for itself).  Returns 0, or 1 after
 * the message when it holds the quote, which would cut columns inside
 * quoted text. */
static int tl_resolveDelimiter(ArgsInfo *ai)
{
    if (ai->delimiter == NULL) {
        ai->delimiter = (char *)",";
        ai->delimiter_len = 1;
        return 0;
    }
    char *text = ai->delimiter;
    if (strchr(text, ai->quote) != NULL) {
        tl_setFailureKind(TL_FAIL_USAGE);
        tl_printMsg(&MSG_DELIMITER_QUOTE, text);
        return 1;
    }
    char *to = text;
    for (const char *from = text; *from != '\0'; from++) {
        if (from[0] == '\\' && (from[1] == 't' || from[1] == '\\')) {
            from++;
            *to++ = *from == 't' ? '\t' : '\\';
        } else {
            *to++ = *from;
        }
    }
    *to = '\0';
    ai->delimiter_len = (long)(to - text);
    return 0;
}

/* Names, sizes and, for fixed-length records, record counts of the input
 * files.  Returns 0, or 1 after the message for the first bad file. */
static int tl_checkInputFiles(ArgsInfo *ai)
{
    for (long i = 0; i < ai->inFileNums; i++) {
        FileInfo *fi = &ai->arrInFile[i];
        long number = i + 1;
        if (tl_splitPath(fi) != 0)
            return 1;
        struct stat st;
        if (stat(fi->path, &st) != 0) {
            tl_printMsg(&MSG_INPUT_STAT, number, fi->path);
            return 1;
        }
        if (S_ISDIR(st.st_mode)) {
            tl_printMsg(&MSG_INPUT_IS_FOLDER, number, fi->path);
            return 1;
        }
        if (S_ISSOCK(st.st_mode)) {
            tl_printMsg(&MSG_INPUT_SOCKET, number, fi->path);
            return 1;
        }
        if (access(fi->path, R_OK) != 0) {
            tl_printMsg(&MSG_INPUT_UNREADABLE, number, fi->path);
            return 1;
        }
        /* Every road reads a file by the size taken here.  A pipe, FIFO or
         * device has none, and a file whose size reads 0 may still hold
         * bytes (as those of /proc do): each is a stream, read to its end
         * (tl_input.h), its size known only then. */
        fi->bStream = !S_ISREG(st.st_mode) || st.st_size == 0;
        long size = fi->bStream ? 0 : (long)st.st_size;
        if (ai->bFixVar == Fix) {
            if (size % ai->recLen != 0) {
                tl_printMsg(&MSG_INPUT_SIZE, size, number);
                return 1;
            }
            ai->totalRecNum += size / ai->recLen;
        }
        fi->outSize = 0;
        fi->size = size;
        ai->totalFileSize += size;
    }
    return 0;
}

/* 1 when the folder that -O or -E (fi, its parts split) is written in may
 * be used, else 0 after msg with that folder.  A link's file is written in
 * its own folder (tl_outfile), which is the one that counts; a path
 * without a folder is in the current one, which is not checked. */
static int tl_writtenFolderUsable(const FileInfo *fi, const tl_msg *msg)
{
    char *target = fi->path != NULL ? tl_linkTarget(fi->path) : NULL;
    char *dir = target != NULL ? tl_getDir(target, '/') : NULL;
    const char *folder = target != NULL ? dir : fi->dir;
    int usable = folder == NULL || tl_folderUsable(folder);
    if (!usable)
        tl_printMsg(msg, folder);
    free(dir);
    free(target);
    return usable;
}

/* The output path's parts and folder.  Returns 0, or 1 after the message. */
static int tl_checkOutputFile(ArgsInfo *ai)
{
    FileInfo *fi = &ai->outFile;
    if (fi->path != NULL && tl_isFolder(fi->path)) {
        tl_printMsg(&MSG_OUTPUT_IS_FOLDER, fi->path);
        return 1;
    }
    if (fi->path != NULL && tl_splitPath(fi) != 0)
        return 1;
    if (VERBOSE) {
        tl_printMsg(&MSG_VB_OUT_FOLDER, tl_text(fi->dir));
        tl_printMsg(&MSG_VB_OUT_NAME, tl_text(fi->fileName));
    }
    return tl_writtenFolderUsable(fi, &MSG_OUTPUT_FOLDER) ? 0 : 1;
}

/* The error path's parts and folder.  Returns 0, or 1 after the message. */
static int tl_checkErrorFile(ArgsInfo *ai)
{
    FileInfo *fi = &ai->errFile;
    if (fi->path != NULL) {
        if (tl_isFolder(fi->path)) {
            tl_printMsg(&MSG_ERRFILE_IS_FOLDER, fi->path);
            return 1;
        }
        if (tl_splitPath(fi) != 0)
            return 1;
        if (VERBOSE) {
            tl_printMsg(&MSG_VB_ERROR_FOLDER, tl_text(fi->dir));
            tl_printMsg(&MSG_VB_ERROR_NAME, tl_text(fi->fileName));
        }
        if (!tl_writtenFolderUsable(fi, &MSG_ERROR_FOLDER))
            return 1;
    }
    if (VERBOSE) {
        tl_printMsg(&MSG_VB_ERROR_FOLDER, tl_text(fi->dir));
        tl_printMsg(&MSG_VB_ERROR_NAME, tl_text(fi->fileName));
    }
    return 0;
}

/* 1 when the paths a and b (no links) name the same place: the same name
 * in the same folder. */
static int tl_sameNewFile(const char *a, const char *b)
{
    const char *nameA = tl_getFileName(a, '/'), *nameB = tl_getFileName(b, '/');
    if (strcmp(nameA, nameB) != 0)
        return 0;
    char *dirA = tl_getDir(a, '/'), *dirB = tl_getDir(b, '/');
    struct stat sa, sb;
    int same = stat(dirA != NULL ? dirA : ".", &sa) == 0 && stat(dirB != NULL ? dirB : ".", &sb) == 0 &&
               sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    free(dirA);
    free(dirB);
    return same;
}

/* 1 when the two texts name the same file: the same regular file when both
 * exist, else the same name in the same folder when neither does yet (the
 * paths that links lead to, dangling ones included). */
static int tl_sameTarget(const FileInfo *a, const FileInfo *b)
{
    struct stat sa, sb;
    int aExists = stat(a->path, &sa) == 0;
    int bExists = stat(b->path, &sb) == 0;
    if (aExists && bExists)
        return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (aExists || bExists)
        return 0;
    char *targetA = tl_linkTarget(a->path), *targetB = tl_linkTarget(b->path);
    int same = targetA != NULL && targetB != NULL && tl_sameNewFile(targetA, targetB);
    free(targetA);
    free(targetB);
    return same;
}

/* Number (from 1) of the first input that is the same regular file as path,
 * or 0 when none is (or path does not exist yet). */
static long tl_inputNumberOf(const ArgsInfo *ai, const char *path)
{
    struct stat target;
    if (stat(path, &target) != 0 || !S_ISREG(target.st_mode))
        return 0;
    for (long i = 0; i < ai->inFileNums; i++) {
        struct stat st;
        if (stat(ai->arrInFile[i].path, &st) == 0 &&
            st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            return i + 1;
    }
    return 0;
}

/* Rejects written files that would destroy input before it is read: the
 * error file is opened at the first short record, possibly before all input
 * is read, and with -M the output is opened before any input is read.  The
 * error records must not land in the output either.  (Without -M the output
 * is opened only after all input is read, so -O may name an input.)  Each
 * is a fault of the command line. */
static int tl_checkDistinctFiles(ArgsInfo *ai)
{
    long input;
    int bClash = 1;
    if (ai->errFile.path != NULL && (input = tl_inputNumberOf(ai, ai->errFile.path)) != 0)
        tl_printMsg(&MSG_ERRFILE_IS_INPUT, ai->errFile.path, input, ai->arrInFile[input - 1].path);
    else if (ai->bMerge && ai->outFile.path != NULL &&
             (input = tl_inputNumberOf(ai, ai->outFile.path)) != 0)
        tl_printMsg(&MSG_OUTFILE_IS_INPUT, ai->outFile.path, input, ai->arrInFile[input - 1].path);
    else if (ai->errFile.path != NULL && ai->outFile.path != NULL &&
             tl_sameTarget(&ai->errFile, &ai->outFile))
        tl_printMsg(&MSG_ERRFILE_IS_OUTFILE, ai->errFile.path, ai->outFile.path);
    else
        bClash = 0;
    if (bClash)
        tl_setFailureKind(TL_FAIL_USAGE);
    return bClash;
}

/* The temporary folder (-T, else TMPDIR, else /tmp/) and the temporary path
 * folder + "tolvu_" + process id + ".tmp".  The folder is not looked at
 * here: a run that needs no temporary file runs whatever it is, and one
 * that does asks tl_checkTempFolder before it writes anything.  Returns 0,
 * or 1 after the message. */
static int tl_checkTempFile(ArgsInfo *ai)
{
    FileInfo *fi = &ai->tmpFile;
    if (fi->dir == NULL) {
        const char *env = getenv("TMPDIR");
        if (VERBOSE)
            tl_printMsg(&MSG_VB_TMPDIR, tl_text(env));
        if (env == NULL) {
            fi->dir = strdup("/tmp/");
        } else {
            size_t n = strlen(env);
            fi->dir = (char *)malloc(n + 2);
            if (fi->dir != NULL)
                snprintf(fi->dir, n + 2, "%s/", env);
        }
        if (fi->dir == NULL) {
            tl_printFailure(&MSG_ARGS_NO_MEMORY, ENOMEM);
            return 1;
        }
        if (VERBOSE)
            tl_printMsg(&MSG_VB_TMPDIR_USED, fi->dir);
    }
    size_t room = strlen(fi->dir) + strlen("tolvu_") + 24 + strlen(".tmp") + 1;
    free(fi->path);
    fi->path = (char *)malloc(room);
    if (fi->path == NULL) {
        tl_printFailure(&MSG_ARGS_NO_MEMORY, ENOMEM);
        return 1;
    }
    snprintf(fi->path, room, "%s%s%ld%s", fi->dir, "tolvu_", (long)processId, ".tmp");
    fi->fileName = fi->path + strlen(fi->dir);
    if (VERBOSE)
        tl_printMsg(&MSG_VB_TMP_PATH, fi->path);
    return 0;
}

/* The suffix letters of a key are the run of ASCII letters at the end of
 * its text, in any order ("3gd" and "3dg" alike): d or a (direction), n
 * (integers), g (general numbers), f (fold case), t (date-time, compared as
 * bytes; with n it stays date-time).  Letters that ask for two different
 * comparisons of one key (a with d, n with g, g with t, f with n or g) are
 * rejected, as is a letter that means nothing, rather than sorting in an
 * order the user did not ask for.  Returns 0 after setting the direction
 * and type, with *numbersEnd the length of the text before the letters
 * (which the caller cuts off once the numbers are read), or 1 after a
 * message naming key number n (from 1) and the letter. */
static int tl_isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static int tl_applyKeySuffix(KeyInfo *key, long n, size_t *numbersEnd)
{
    const char *text = key->cmt;
    size_t end = strlen(text), from = end;
    while (from > 0 && tl_isAsciiLetter(text[from - 1]))
        from--;

    /* where each letter was first given, or -1 */
    long posA = -1, posD = -1, posN = -1, posG = -1, posF = -1, posT = -1;
    for (size_t i = from; i < end; i++) {
        long *slot;
        switch (tolower((unsigned char)text[i])) {
        case 'a': slot = &posA; break;
        case 'd': slot = &posD; break;
        case 'n': slot = &posN; break;
        case 'g': slot = &posG; break;
        case 'f': slot = &posF; break;
        case 't': slot = &posT; break;
        default:
            tl_setFailureKind(TL_FAIL_USAGE);
            tl_printMsg(&MSG_KEY_UNKNOWN_LETTER, n, key->cmt, text[i]);
            return 1;
        }
        if (*slot < 0)
            *slot = (long)i;
    }

    static const int conflicts[][2] = { { 0, 1 }, { 2, 3 }, { 3, 5 }, { 2, 4 }, { 3, 4 } };
    const long pos[] = { posA, posD, posN, posG, posF, posT };
    for (const auto &c : conflicts) {
        long x = pos[c[0]], y = pos[c[1]];
        if (x >= 0 && y >= 0) {
            if (x > y) {
                long t = x;
                x = y;
                y = t;
            }
            tl_setFailureKind(TL_FAIL_USAGE);
            tl_printMsg(&MSG_KEY_LETTER_CONFLICT, n, key->cmt, text[x], text[y]);
            return 1;
        }
    }

    key->srtSeq = posD >= 0 ? Desc : Asc;
    if (posG >= 0)
        key->type = General;
    else if (posF >= 0)
        key->type = Fold;
    else if (posT >= 0)
        key->type = Datetime;
    else if (posN >= 0)
        key->type = Num;
    else
        key->type = Ascii;
    *numbersEnd = from;
    return 0;
}

/* Reads the len bytes at text, one part of key n's text (its name in
 * part), as a number of at most TL_FIELD_MAX.  0 with *out set, or 1 after
 * the message naming the key, the part and the reason. */
static int tl_readKeyNumber(const KeyInfo *key, long n, const tl_msg *part, const char *text,
                            size_t len, long *out)
{
    int read = tl_parseCount(text, len, TL_FIELD_MAX, out);
    if (read == TL_COUNT_OK)
        return 0;
    tl_setFailureKind(TL_FAIL_USAGE);
    if (read == TL_COUNT_TOO_LARGE)
        tl_printMsg(&MSG_KEY_TOO_LARGE, n, key->cmt, tl_msgText(part), (int)len, text, TL_FIELD_MAX);
    else
        tl_printMsg(&MSG_KEY_NOT_DIGITS, n, key->cmt, tl_msgText(part), (int)len, text);
    return 1;
}

static const char *tl_directionWord(const KeyInfo *key)
{
    return key->srtSeq == Desc ? "Desc" : "Asc";
}

/* CSV keys: column[suffix], the column counted from 1. */
static int tl_checkCsvKeys(ArgsInfo *ai)
{
    for (long n = 0; n < ai->keyNums; n++) {
        KeyInfo *key = &ai->arrSortKey[n];
        key->type = Ascii;
        size_t digits = 0;
        long column = 0;
        if (tl_applyKeySuffix(key, n + 1, &digits) != 0 ||
            tl_readKeyNumber(key, n + 1, &MSG_KEY_PART_COLUMN, key->cmt, digits, &column) != 0)
            return 1;
        if (column < 1) {
            tl_setFailureKind(TL_FAIL_USAGE);
            tl_printMsg(&MSG_KEY_COLUMN_ZERO, n + 1, key->cmt);
            return 1;
        }
        key->cmt[digits] = '\0';
        key->srtPos = (int)column;
        key->len = 0;
        if (VERBOSE)
            tl_printMsg(&MSG_VB_CSV_KEY, n + 1, tl_directionWord(key), column);
    }
    return 0;
}

/* One byte key of fixed-length or variable-length records, number n from
 * 1: start,length[suffix], bytes counted from 0; an empty length (or 0)
 * gives none.  Returns 0 with the key set, or 1 after the message. */
static int tl_checkByteKey(const ArgsInfo *ai, KeyInfo *key, long n)
{
    const char *comma = strchr(key->cmt, ',');
    if (comma == NULL) {
        tl_setFailureKind(TL_FAIL_USAGE);
        tl_printMsg(&MSG_KEY_NO_COMMA, key->cmt);
        return 1;
    }
    key->type = Ascii;
    size_t end = 0;
    if (tl_applyKeySuffix(key, n, &end) != 0)
        return 1;
    /* the comma is no letter, so it stands before the suffix */
    size_t startLen = (size_t)(comma - key->cmt), lengthLen = end - startLen - 1;
    long startPos = 0, length = 0;
    if (tl_readKeyNumber(key, n, &MSG_KEY_PART_START, key->cmt, startLen, &startPos) != 0 ||
        (lengthLen > 0 &&
         tl_readKeyNumber(key, n, &MSG_KEY_PART_LENGTH, comma + 1, lengthLen, &length) != 0))
        return 1;
    if (ai->bFixVar == Fix && startPos + length > ai->recLen) {
        tl_setFailureKind(TL_FAIL_USAGE);
        tl_printMsg(&MSG_KEY_PAST_RECORD, n, key->cmt, ai->recLen);
        return 1;
    }
    key->cmt[end] = '\0';
    key->srtPos = (int)startPos;
    key->len = (int)length;
    if (VERBOSE) {
        const char *word = tl_directionWord(key);
        tl_printMsg(&MSG_VB_KEY_TEXT, n, word, key->cmt);
        tl_printMsg(&MSG_VB_KEY_START, n, word, startPos);
        tl_printMsg(&MSG_VB_KEY_LEN, n, word, length);
    }
    return 0;
}

/* Fixed-length and variable-length keys, and the end of the furthest key
 * that has a length. */
static int tl_checkByteKeys(ArgsInfo *ai)
{
    ai->keyMaxPos = 0;
    for (long n = 0; n < ai->keyNums; n++) {
        const KeyInfo *key = &ai->arrSortKey[n];
        if (tl_checkByteKey(ai, &ai->arrSortKey[n], n + 1) != 0)
            return 1;
        long end = (long)key->srtPos + key->len;
        if (key->len >= 1 && end > ai->keyMaxPos)
            ai->keyMaxPos = end;
    }
    return 0;
}

/* Keys: none at all, or -A/-R, mean whole records; otherwise CSV columns,
 * or byte ranges when the records are fixed-length or variable-length.  A
 * record length (-L) makes the keys byte ranges even with -C. */
static int tl_checkKeys(ArgsInfo *ai)
{
    if (ai->bRecSort != 0) {
        ai->keyNums = 0;
        return 0;
    }
    if (ai->keyNums == 0) {
        ai->bRecSort = 1;
        if (VERBOSE)
            tl_printMsg(&MSG_VB_SORT_ALL_ASC);
        return 0;
    }
    if (ai->bCsv && ai->bFixVar != Fix)
        return tl_checkCsvKeys(ai);
    return tl_checkByteKeys(ai);
}

int tl_DealParametersInfo(ArgsInfo *ai)
{
    if (VERBOSE)
        tl_printMsg(&MSG_DRV_V_CHECK_START);

    if (ai->totalMemSize == 0)
        ai->bMemory = 1;

    if (ai->recLen == 0) {
        ai->bFixVar = variable;
        if (tl_resolveNewline(ai) != 0)
            return 1;
    } else {
        ai->bFixVar = Fix;
    }
    if (ai->bCsv && tl_resolveDelimiter(ai) != 0)
        return 1;

    if (tl_checkInputFiles(ai) != 0 || tl_checkOutputFile(ai) != 0 ||
        tl_checkErrorFile(ai) != 0 || tl_checkDistinctFiles(ai) != 0 ||
        tl_checkTempFile(ai) != 0)
        return 1;
    return tl_checkKeys(ai);
}

/* ======================= dump and release =============================== */

void printFileInfo(const char *title, const FileInfo *fi)
{
    fprintf(stderr, TL_DUMP_FILE_TITLE, tl_text(title));
    if (fi == NULL) {
        fprintf(stderr, TL_DUMP_FILE_NULL);
        return;
    }
    fprintf(stderr, TL_DUMP_FILE_TEXT, "path", tl_text(fi->path));
    fprintf(stderr, TL_DUMP_FILE_TEXT, "dir", tl_text(fi->dir));
    fprintf(stderr, TL_DUMP_FILE_TEXT, "fileName", tl_text(fi->fileName));
    fprintf(stderr, TL_DUMP_FILE_VALUE, "size", fi->size);
    fprintf(stderr, TL_DUMP_FILE_VALUE, "outSize", fi->outSize);
    fprintf(stderr, TL_DUMP_FILE_PTR, "file", (void *)fi->file);
    fprintf(stderr, TL_DUMP_FILE_PTR, "outBuf", (void *)fi->outBuf);
    fprintf(stderr, TL_DUMP_FILE_VALUE, "outBufSize", fi->outBufSize);
    fprintf(stderr, TL_DUMP_FILE_VALUE, "outBufOffset", fi->outBufOffset);
    fprintf(stderr, TL_DUMP_FILE_PTR, "unitDataInfo", (void *)fi->unitDataInfo);
}

void printKeyInfo(const KeyInfo *key, long idx)
{
    fprintf(stderr, TL_DUMP_KEY, idx, tl_text(key->cmt), key->srtPos, key->len, key->type, key->srtSeq);
}

void printArgsInfo(const ArgsInfo *ai)
{
    if (ai == NULL) {
        fprintf(stderr, TL_DUMP_NULL_RECORD);
        fflush(stderr);
        return;
    }
    fprintf(stderr, TL_DUMP_BEGIN);
    const struct { const char *name; long value; } values[] = {
        {"bMerge", ai->bMerge},           {"bCsv", ai->bCsv},
        {"bMemory", ai->bMemory},         {"bFixVar", ai->bFixVar},
        {"bStabilize", ai->bStabilize},   {"bUnique", ai->bUnique},
        {"recLen", ai->recLen},           {"maxRecLen", ai->maxRecLen},
        {"maxCsvNum", ai->maxCsvNum},     {"totalMemSize", ai->totalMemSize},
        {"inFileNums", ai->inFileNums},   {"totalFileSize", ai->totalFileSize},
        {"totalRecNum", ai->totalRecNum}, {"bRecSort", ai->bRecSort},
        {"keyNums", ai->keyNums},         {"keyMaxPos", ai->keyMaxPos},
    };
    for (const auto &v : values)
        fprintf(stderr, TL_DUMP_VALUE, v.name, v.value);

    printFileInfo("tmpFile", &ai->tmpFile);
    printFileInfo("outFile", &ai->outFile);
    printFileInfo("errFile", &ai->errFile);

    fprintf(stderr, TL_DUMP_INPUTS);
    if (ai->arrInFile != NULL) {
        for (long i = 0; i < ai->inFileNums; i++) {
            fprintf(stderr, TL_DUMP_INPUT_INDEX, i);
            printFileInfo("InputFile", &ai->arrInFile[i]);
        }
    } else {
        fprintf(stderr, TL_DUMP_NONE);
    }

    fprintf(stderr, TL_DUMP_KEYS);
    if (ai->arrSortKey != NULL) {
        for (long i = 0; i < ai->keyNums; i++)
            printKeyInfo(&ai->arrSortKey[i], i);
    } else {
        fprintf(stderr, TL_DUMP_NONE);
    }

    const char *sep = tl_text(ai->sep);
    const char *delimiter = tl_text(ai->delimiter);
    const char *header = ai->header ? ai->header : "(null)";
    int headerShown = ai->header ? (int)ai->headerLen : (int)strlen(header);
    fprintf(stderr, TL_DUMP_CSV);
    fprintf(stderr, TL_DUMP_CSV_TEXT, "sep", (int)strlen(sep), sep, ai->sep_len);
    fprintf(stderr, TL_DUMP_CSV_TEXT, "delimiter", (int)strlen(delimiter), delimiter, ai->delimiter_len);
    fprintf(stderr, TL_DUMP_CSV_VALUE, "bHeader", ai->bHeader);
    fprintf(stderr, TL_DUMP_CSV_TEXT, "header", headerShown, header, ai->headerLen);
    fprintf(stderr, TL_DUMP_CSV_QUOTE, "quote", ai->quote);
    fprintf(stderr, TL_DUMP_CSV_VALUE, "bNullLastOut", ai->bNullLastOut);
    fprintf(stderr, TL_DUMP_END);
    fflush(stderr);
}

/* Releases one file record's owned texts (not its fileName when it points
 * into path, as the temporary file's does). */
static void tl_releaseFileInfo(FileInfo *fi, int fileNameOwned)
{
    if (fileNameOwned)
        free(fi->fileName);
    free(fi->path);
    free(fi->dir);
}

void tl_CleanupArgsInfo(ArgsInfo *ai)
{
    if (ai == NULL)
        return;
    tl_releaseFileInfo(&ai->tmpFile, 0);
    tl_releaseFileInfo(&ai->outFile, 1);
    tl_releaseFileInfo(&ai->errFile, 1);
    for (long i = 0; ai->arrInFile != NULL && i < ai->inFileNums; i++)
        tl_releaseFileInfo(&ai->arrInFile[i], 1);
    free(ai->arrInFile);
    /* every key text up to the zeroed entry, also after -A/-R zeroed keyNums */
    for (KeyInfo *key = ai->arrSortKey; key != NULL && key->cmt != NULL; key++)
        free(key->cmt);
    free(ai->arrSortKey);
    memset(ai, 0, sizeof(*ai));
}
