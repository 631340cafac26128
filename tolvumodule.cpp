/*
 * tolvumodule.cpp - the Python binding: the extension module _tolvu.
 *
 * One function, _tolvu.tolvu(list_of_str) -> int.  The list reads like a
 * command line; it is copied into an argument vector whose first entry is the
 * program name "tolvu", echoed on standard error, and handed to the sort
 * driver.  The driver's result (0 = sorted, 1 = failed) is returned as an
 * int: sort failures are reported on standard error, never as exceptions.
 *
 * The vector and every string in it are allocated here with the system
 * allocator and freed here before returning, on every path.  The sort runs
 * on the calling thread with the interpreter lock held; the engine keeps its
 * run state in process-wide globals and is not re-entrant.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "tl_control.h"
#include "tolvu.h"

/* Frees argv[0] .. argv[count - 1] and the array itself. */
static void free_argv(char **argv, Py_ssize_t count)
{
    for (Py_ssize_t j = 0; j < count; j++)
        free(argv[j]);
    free(argv);
}

/* A fresh C-heap copy of the UTF-8 encoding of str, or NULL when it cannot
 * be encoded or the copy cannot be allocated.  The caller frees it. */
static char *pystring_to_cstring(PyObject *str)
{
    Py_ssize_t len = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(str, &len);
    if (utf8 == NULL)
        return NULL;
    char *copy = (char *)malloc((size_t)len + 1);
    if (copy == NULL)
        return NULL;
    memcpy(copy, utf8, (size_t)len);
    copy[len] = '\0';
    return copy;
}

static PyObject *py_tolvu(PyObject *self, PyObject *args)
{
    (void)self;
    PyObject *list = NULL;
    if (!PyArg_ParseTuple(args, "O!", &PyList_Type, &list))
        return NULL;

    Py_ssize_t n = PyList_Size(list);
    int argc = (int)(n + 1);
    char **argv = (char **)malloc(sizeof(char *) * (size_t)argc);
    if (argv == NULL)
        return PyErr_NoMemory();
    argv[0] = strdup("tolvu");
    if (argv[0] == NULL) {
        free(argv);
        return PyErr_NoMemory();
    }

    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *item = PyList_GetItem(list, i);
        if (!PyUnicode_Check(item)) {
            free_argv(argv, i + 1);
            PyErr_SetString(PyExc_TypeError, "All arguments must be strings");
            return NULL;
        }
        char *copy = pystring_to_cstring(item);
        if (copy == NULL) {
            argv[i + 1] = NULL;
            free_argv(argv, i + 1);
            /* An encoding failure is reported as MemoryError too. */
            PyErr_Clear();
            return PyErr_NoMemory();
        }
        argv[i + 1] = copy;
    }

    fprintf(stderr, "==== Convert Python Params To C ====\n");
    for (int j = 0; j < argc; j++)
        fprintf(stderr, "argv[%d] = \"%s\"\n", j, argv[j]);
    fprintf(stderr, "==== Convert Python Params To C ====\n");
    fflush(stderr);

    int result = tolvu_file(argc, argv);

    free_argv(argv, argc);
    /* The engine held SIGINT for the length of the run and has cleaned up;
     * Python's own handler turns it into KeyboardInterrupt now. */
    if (tl_lastStopSignal() == SIGINT) {
        PyErr_SetInterrupt();
        if (PyErr_CheckSignals() != 0)
            return NULL;
    }
    return PyLong_FromLong(result);
}

static PyMethodDef TolvuMethods[] = {
    {"tolvu", py_tolvu, METH_VARARGS, "Run tolvu with argument list"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef tolvumodule = {
    PyModuleDef_HEAD_INIT,
    "_tolvu", /* name */
    NULL,     /* no module documentation */
    -1,       /* no per-module state */
    TolvuMethods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__tolvu(void)
{
    return PyModule_Create2(&tolvumodule, 1013);
}
