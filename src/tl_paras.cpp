/*
 * tl_paras.cpp - loading, checking, dump and release of the parameters
 * (see tl_paras.h).
 */
#include "tl_paras.h"

int VERBOSE;

int tl_GetParametersInfo(ArgsInfo *ai, int argc, char **argv)
{
    (void)ai; (void)argc; (void)argv;
    return 0;
}

int tl_DealParametersInfo(ArgsInfo *ai)
{
    (void)ai;
    return 0;
}

void printArgsInfo(const ArgsInfo *ai) { (void)ai; }
void printFileInfo(const char *title, const FileInfo *fi) { (void)title; (void)fi; }
void printKeyInfo(const KeyInfo *key, long idx) { (void)key; (void)idx; }
void tl_CleanupArgsInfo(ArgsInfo *ai) { (void)ai; }
