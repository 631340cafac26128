/*
 * lang_guard.h - the locale variables set for the life of an object, for the
 * tests of the texts that follow the language of the moment.
 */
#ifndef TL_TEST_LANG_GUARD_H
#define TL_TEST_LANG_GUARD_H

#include <cstdlib>
#include <string>

/* Sets LC_ALL, LC_MESSAGES and LANG (nullptr: unsets one) and restores all
 * three on destruction. */
struct LocaleGuard {
    static constexpr const char *NAMES[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[3];
    bool had[3];
    LocaleGuard(const char *lcAll, const char *lcMessages, const char *lang)
    {
        const char *values[3] = {lcAll, lcMessages, lang};
        for (int i = 0; i < 3; i++) {
            const char *old = getenv(NAMES[i]);
            had[i] = old != NULL;
            if (had[i])
                saved[i] = old;
            put(NAMES[i], values[i]);
        }
    }
    ~LocaleGuard()
    {
        for (int i = 0; i < 3; i++)
            put(NAMES[i], had[i] ? saved[i].c_str() : NULL);
    }
    static void put(const char *name, const char *value)
    {
        if (value != NULL)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
};

/* Sets LANG (nullptr: unsets it) with LC_ALL and LC_MESSAGES unset, so that
 * LANG alone chooses the language, and restores the three on destruction. */
struct LangGuard : LocaleGuard {
    explicit LangGuard(const char *value) : LocaleGuard(NULL, NULL, value) {}
};

#endif /* TL_TEST_LANG_GUARD_H */
