/*
 * lang_guard.h - LANG set for the life of an object, for the tests of the
 * texts that follow the language of the moment.
 */
#ifndef TL_TEST_LANG_GUARD_H
#define TL_TEST_LANG_GUARD_H

#include <cstdlib>
#include <string>

/* Sets LANG (nullptr: unsets it) and restores it on destruction. */
struct LangGuard {
    std::string saved;
    bool had;
    explicit LangGuard(const char *value)
    {
        const char *old = getenv("LANG");
        had = old != NULL;
        if (had)
            saved = old;
        if (value != NULL)
            setenv("LANG", value, 1);
        else
            unsetenv("LANG");
    }
    ~LangGuard()
    {
        if (had)
            setenv("LANG", saved.c_str(), 1);
        else
            unsetenv("LANG");
    }
};

#endif /* TL_TEST_LANG_GUARD_H */
