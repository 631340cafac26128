/*
 * Unit tests of the stop requests, the count of records left out and the
 * -O and -E files that are put in place only when a run succeeds.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tl_control.h"
#include "tl_io.h"
#include "tl_outfile.h"

namespace {

/* ---- stop requests ------------------------------------------------------ */

volatile sig_atomic_t hostSeen = 0;

// Stands in for a handler the host program installed before the run. hostSeen staying 0 after a
// raise means that the signal did not reach the host.
void hostHandler(int sig)
{
    hostSeen = sig;
}

// A failed ASSERT_EQ returns from this helper only; the calling test goes on with its next line.
void setHandler(int sig, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(sig, &sa, NULL), 0);
}

// Returns the handler now installed for sig. Passing NULL as the new action makes sigaction only
// report, so the check does not disturb what it looks at.
void (*currentHandler(int sig))(int)
{
    struct sigaction sa;
    sigaction(sig, NULL, &sa);
    return sa.sa_handler;
}

// Signal actions belong to the whole process, so the fixture saves them before each test and puts
// them back after it. Otherwise one test's handlers would leak into the next.
class StopSignals : public ::testing::Test {
protected:
    static const int N = 11;
    struct sigaction saved[N];
    // saved[i] holds the action of sigs[i]. A signal added here needs N raised with it, and a
    // signal that a test changes must be listed to be restored.
    const int sigs[N] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                         SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

    void SetUp() override
    {
        for (int i = 0; i < N; i++)
            sigaction(sigs[i], NULL, &saved[i]);
        hostSeen = 0;
    }
    void TearDown() override
    {
        // The release comes before the restore. It puts back the handlers found at the catch,
        // which may be the test's own, and would undo the restore if it ran last.
        tl_releaseStopSignals();
        for (int i = 0; i < N; i++)
            sigaction(sigs[i], &saved[i], NULL);
    }
};

TEST_F(StopSignals, SignalDuringRunIsNotedAndHandlersComeBack)
{
    setHandler(SIGTERM, hostHandler);
    tl_catchStopSignals();
    EXPECT_EQ(tl_stopRequested(), 0);
    EXPECT_EQ(tl_pollStop(), 0);
    // raise returns only after the handler has run in this thread, so the checks can follow
    // without waiting.
    raise(SIGTERM);
    EXPECT_EQ(hostSeen, 0);                 /* the run's, not the host's */
    EXPECT_EQ(tl_stopRequested(), SIGTERM);
    // With the request pending throughout, the count alone decides the answer: 0 and
    // TL_STOP_POLL_MASK + 1 are polled, while 1 is not and gives 0.
    EXPECT_EQ(tl_pollStopAt(0), SIGTERM);
    EXPECT_EQ(tl_pollStopAt(1), 0);         /* between two polls of a loop */
    EXPECT_EQ(tl_pollStopAt(TL_STOP_POLL_MASK + 1), SIGTERM);
    EXPECT_EQ(tl_pollStopPast(10, 20), 0);  /* a step within one stretch */
    // The step from 4000 to 5000 passes a polled count, so the pending request is reported; the
    // step from 10 to 20 passes none.
    EXPECT_EQ(tl_pollStopPast(4000, 5000), SIGTERM);
    EXPECT_EQ(tl_stopBefore(TL_STOP_GRAIN - 1), 0); /* small pieces go on */
    // The limit is inclusive: a piece of exactly TL_STOP_GRAIN is the smallest one expected to be
    // held back.
    EXPECT_EQ(tl_stopBefore(TL_STOP_GRAIN), 1);
    // The release hands back the noted signal and clears the request. tl_lastStopSignal still
    // gives it afterwards, until the next catch resets it.
    EXPECT_EQ(tl_releaseStopSignals(), SIGTERM);
    EXPECT_EQ(tl_lastStopSignal(), SIGTERM);
    EXPECT_EQ(tl_stopRequested(), 0);
    EXPECT_EQ(currentHandler(SIGTERM), hostHandler);

    /* The next run starts without a request. */
    tl_catchStopSignals();
    EXPECT_EQ(tl_lastStopSignal(), 0);
    EXPECT_EQ(tl_releaseStopSignals(), 0);
}

// A host may ignore SIGHUP on purpose, as under nohup. The catch must not replace SIG_IGN, or a
// hangup would stop a run that was meant to survive it.
TEST_F(StopSignals, IgnoredSignalStaysIgnored)
{
    setHandler(SIGHUP, SIG_IGN);
    tl_catchStopSignals();
    EXPECT_EQ(currentHandler(SIGHUP), SIG_IGN);
    raise(SIGHUP);
    EXPECT_EQ(tl_stopRequested(), 0);
    EXPECT_EQ(tl_releaseStopSignals(), 0);
    EXPECT_EQ(currentHandler(SIGHUP), SIG_IGN);
}

TEST_F(StopSignals, RaisedAgainUnderTheHandlerFound)
{
    /* SIGTERM always reaches the host's handler; SIGINT with a handler of
     * the host's own is left to the host (tl_lastStopSignal). */
    setHandler(SIGTERM, hostHandler);
    setHandler(SIGINT, hostHandler);
    tl_catchStopSignals();
    raise(SIGINT);
    EXPECT_EQ(tl_releaseStopSignals(), SIGINT);
    tl_raiseStopSignal(SIGINT);
    EXPECT_EQ(hostSeen, 0);

    tl_catchStopSignals();
    // hostSeen is still 0 at this point and the run's handler takes this signal. The SIGTERM seen
    // at the end can therefore come only from tl_raiseStopSignal, after the release has put
    // hostHandler back.
    raise(SIGTERM);
    EXPECT_EQ(tl_releaseStopSignals(), SIGTERM);
    tl_raiseStopSignal(SIGTERM);
    EXPECT_EQ(hostSeen, SIGTERM);
}

TEST_F(StopSignals, OthersAreTakenOnlyAtTheirDefaultAction)
{
    /* A host's handler (faulthandler, a profiler's SIGPROF) stays the
     * host's and gets the signal during the run; one at the default
     * action stops the run instead of ending the process. */
    setHandler(SIGUSR1, hostHandler);
    setHandler(SIGPROF, hostHandler);
    setHandler(SIGUSR2, SIG_DFL);
    setHandler(SIGQUIT, SIG_IGN);
    tl_catchStopSignals();
    EXPECT_EQ(currentHandler(SIGUSR1), hostHandler);
    EXPECT_EQ(currentHandler(SIGQUIT), SIG_IGN);
    raise(SIGUSR1);
    EXPECT_EQ(hostSeen, SIGUSR1);
    raise(SIGPROF);
    raise(SIGQUIT);
    EXPECT_EQ(tl_stopRequested(), 0);
    // The default action of SIGUSR2 would end the test process, so reaching the next line shows
    // that the catch took the signal over.
    raise(SIGUSR2);
    EXPECT_EQ(tl_stopRequested(), SIGUSR2);
    EXPECT_EQ(tl_releaseStopSignals(), SIGUSR2);
    EXPECT_EQ(currentHandler(SIGUSR1), hostHandler);
    EXPECT_EQ(currentHandler(SIGUSR2), SIG_DFL);
    EXPECT_EQ(currentHandler(SIGQUIT), SIG_IGN);
}

TEST_F(StopSignals, FileSizeSignalIsNotedWithoutAStop)
{
    /* Taken at the default action and from a host that ignores it alike:
     * it stops nothing and ends nothing, and is put back as found. */
    for (void (*found)(int) : {SIG_DFL, SIG_IGN}) {
        // SIG_DFL is the harder case: the default action of SIGXFSZ ends the process, so the raise
        // below is survived only while the catch is in force.
        setHandler(SIGXFSZ, found);
        tl_catchStopSignals();
        raise(SIGXFSZ);
        EXPECT_EQ(tl_stopRequested(), 0);
        EXPECT_EQ(tl_releaseStopSignals(), 0);
        // The found action is back by now. On the SIG_DFL pass, a signal really raised here would
        // end the test process, so the call must do nothing for SIGXFSZ.
        tl_raiseStopSignal(SIGXFSZ);
        EXPECT_EQ(currentHandler(SIGXFSZ), found);
    }
}

TEST_F(StopSignals, HostsOwnBracketKeepsAnEarlierSignal)
{
    /* The host holds the signals while it copies the run's input; a signal
     * then is seen by the run, whose own catch and release change nothing
     * and raise nothing before the host's release. */
    setHandler(SIGTERM, hostHandler);
    tl_catchStopSignals();
    raise(SIGTERM);
    // This inner catch stands for the run's own. Unlike a catch that opens a new bracket, it must
    // keep the request already noted.
    tl_catchStopSignals();
    EXPECT_EQ(tl_stopRequested(), SIGTERM);
    EXPECT_EQ(tl_releaseStopSignals(), SIGTERM);
    // The outer bracket is still open after the inner release, so this call must not reach
    // hostHandler yet.
    tl_raiseStopSignal(SIGTERM);
    EXPECT_EQ(hostSeen, 0);
    EXPECT_NE(currentHandler(SIGTERM), hostHandler);
    // This release pairs with the first catch. It reports the same signal again, and only now does
    // the host's handler return.
    EXPECT_EQ(tl_releaseStopSignals(), SIGTERM);
    EXPECT_EQ(currentHandler(SIGTERM), hostHandler);
    tl_raiseStopSignal(SIGTERM);
    EXPECT_EQ(hostSeen, SIGTERM);
}

TEST_F(StopSignals, HostsOwnStopIsNoSignal)
{
    setHandler(SIGTERM, hostHandler);
    tl_catchStopSignals();
    // The host asks for the stop by a call and not by a signal. The request goes through the same
    // queries, with TL_STOP_BY_HOST in place of a signal number.
    tl_requestStop();
    EXPECT_EQ(tl_stopRequested(), TL_STOP_BY_HOST);
    raise(SIGTERM); /* the first request is the one noted */
    EXPECT_EQ(tl_pollStop(), TL_STOP_BY_HOST);
    EXPECT_EQ(tl_releaseStopSignals(), TL_STOP_BY_HOST);
    EXPECT_EQ(tl_lastStopSignal(), TL_STOP_BY_HOST);
    // There is no signal to pass on for such a stop, so hostHandler must not be called.
    tl_raiseStopSignal(TL_STOP_BY_HOST);
    EXPECT_EQ(hostSeen, 0);
}

TEST(DroppedRecords, CountedAndReset)
{
    // The count outlasts a single test, so it is set to 0 before anything is counted.
    tl_resetDroppedRecords();
    EXPECT_EQ(tl_droppedRecords(), 0);
    tl_noteDroppedRecord();
    tl_noteDroppedRecord();
    EXPECT_EQ(tl_droppedRecords(), 2);
    tl_resetDroppedRecords();
    EXPECT_EQ(tl_droppedRecords(), 0);
}

/* ---- the -O file -------------------------------------------------------- */

class OutputFile : public ::testing::Test {
protected:
    // A fresh folder for each test, which lets the tests compare its whole contents with an exact
    // list.
    std::string dir;

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be an array that can be
        // changed and not a pointer to a literal.
        char tmpl[] = "/tmp/tl_output_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // Drops output a failed test left pending, so that it cannot be committed by a later test.
        // The folder is emptied next because rmdir refuses one with entries; unlink does not
        // remove subfolders, so a test that makes one clears it itself.
        tl_discardOutputFile();
        for (const std::string &n : entries())
            unlink((dir + "/" + n).c_str());
        rmdir(dir.c_str());
    }

    // Lists hidden names too, which is how the pending files are seen. Sorting is needed because
    // readdir promises no order.
    std::vector<std::string> entries()
    {
        std::vector<std::string> names;
        DIR *d = opendir(dir.c_str());
        for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;)
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        if (d != NULL)
            closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }
    void put(const std::string &path, const std::string &data, mode_t mode)
    {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        // The mode is set after the file exists, because the umask would cut bits from a mode
        // given at creation.
        chmod(path.c_str(), mode);
    }
    std::string get(const std::string &path)
    {
        std::string s;
        FILE *f = fopen(path.c_str(), "rb");
        // A missing file gives "(none)", so it can be told from an empty one, which gives an empty
        // string.
        if (f == NULL)
            return "(none)";
        char buf[256];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            s.append(buf, n);
        fclose(f);
        return s;
    }
    void write(FILE *f, const char *text)
    {
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        // Closing flushes the text to the file, so a commit that follows a call of this helper
        // finds the data complete.
        ASSERT_EQ(fclose(f), 0);
    }
};

TEST_F(OutputFile, ReplacedOnlyWhenCommitted)
{
    std::string out = dir + "/out.txt";
    put(out, "old\n", 0640);
    write(tl_openOutputFile(out.c_str()), "new\n");
    EXPECT_EQ(get(out), "old\n");
    ASSERT_EQ(entries().size(), 2u);        /* the new file beside it */
    struct stat st;
    // The pending file's name begins with a dot, which sorts before "out.txt", so entries()[0] is
    // the pending file.
    ASSERT_EQ(stat((dir + "/" + entries()[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);    /* owner-only until complete */

    EXPECT_EQ(tl_commitOutputFile(), 0);
    EXPECT_EQ(get(out), "new\n");
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The committed file takes the 0640 of the file it replaces, not the 0600 it had while
    // pending.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(tl_commitOutputFile(), 0);    /* nothing pending any more */
}

TEST_F(OutputFile, DiscardedOutputLeavesTheOldOne)
{
    std::string out = dir + "/out.txt";
    put(out, "old\n", 0644);
    // Written and closed but never committed, as when a run fails after part of its output.
    write(tl_openOutputFile(out.c_str()), "half");
    tl_discardOutputFile();
    EXPECT_EQ(get(out), "old\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

TEST_F(OutputFile, NewOutputGetsTheUmaskMode)
{
    std::string out = dir + "/new.txt";
    // With no old file to copy a mode from, the umask decides: 0666 without the bits of 022 is
    // 0644. The old mask is put back because it holds for the whole process.
    mode_t old = umask(022);
    write(tl_openOutputFile(out.c_str()), "x\n");
    EXPECT_EQ(get(out), "(none)");
    EXPECT_EQ(tl_commitOutputFile(), 0);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(OutputFile, LinkKeptTargetReplaced)
{
    std::string target = dir + "/target.txt";
    std::string link = dir + "/link.txt";
    put(target, "old\n", 0600);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    write(tl_openOutputFile(link.c_str()), "new\n");
    EXPECT_EQ(tl_commitOutputFile(), 0);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. Renaming the new file over the
    // link's own name would leave a regular file here.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(get(target), "new\n");
}

TEST_F(OutputFile, ErrorFileTooIsReplacedOnlyWhenCommitted)
{
    std::string out = dir + "/out.txt", err = dir + "/err.txt";
    put(out, "old out\n", 0644);
    put(err, "old err\n", 0640);
    write(tl_openOutputFile(out.c_str()), "new out\n");
    write(tl_openErrorFile(err.c_str()), "new err\n");
    EXPECT_EQ(get(err), "old err\n");
    std::string pid = std::to_string(getpid());
    // Both pending files carry the process id and differ in their ending. One commit puts both in
    // place, and one discard drops whatever is pending.
    EXPECT_EQ(entries(), (std::vector<std::string>{".tolvu_" + pid + ".err", ".tolvu_" + pid + ".out",
                                                   "err.txt", "out.txt"}));
    EXPECT_EQ(tl_commitOutputFile(), 0);
    EXPECT_EQ(get(err), "new err\n");
    EXPECT_EQ(get(out), "new out\n");
    struct stat st;
    ASSERT_EQ(stat(err.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"err.txt", "out.txt"}));

    write(tl_openErrorFile(err.c_str()), "half");
    tl_discardOutputFile();
    EXPECT_EQ(get(err), "new err\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"err.txt", "out.txt"}));
}

TEST_F(OutputFile, TakenNamesBesideAreLeftAlone)
{
    std::string out = dir + "/out.txt";
    std::string first = dir + "/.tolvu_" + std::to_string(getpid()) + ".out";
    // Occupies the name the pending file would normally get. The open has to choose another name
    // and leave this file's contents as they are.
    put(first, "planted\n", 0644);
    write(tl_openOutputFile(out.c_str()), "new\n");
    EXPECT_EQ(tl_commitOutputFile(), 0);
    EXPECT_EQ(get(out), "new\n");
    EXPECT_EQ(get(first), "planted\n");
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(OutputFile, SetuidAndSetgidAreCleared)
{
    std::string out = dir + "/prog";
    put(out, "old\n", 0755);
    // 06755 is setuid (04000) and setgid (02000) on top of 0755. The final check masks with 07777
    // because 0777 would hide these two bits.
    chmod(out.c_str(), 06755);
    write(tl_openOutputFile(out.c_str()), "new\n");
    EXPECT_EQ(tl_commitOutputFile(), 0);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(OutputFile, DanglingLinkTargetAppearsOnlyWhenCommitted)
{
    /* The link's text is relative to its own folder, not to ours. */
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    std::string link = dir + "/link.txt";
    // Read from the link's folder, the text means data/target.txt under dir. Read from the current
    // directory, it would name some other place.
    ASSERT_EQ(symlink("data/target.txt", link.c_str()), 0);
    write(tl_openOutputFile(link.c_str()), "new\n");
    EXPECT_EQ(get(dir + "/data/target.txt"), "(none)");
    EXPECT_EQ(tl_commitOutputFile(), 0);
    EXPECT_EQ(get(dir + "/data/target.txt"), "new\n");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // TearDown only unlinks the entries of dir itself, so the file and then its folder are removed
    // here.
    unlink((dir + "/data/target.txt").c_str());
    rmdir((dir + "/data").c_str());
}

TEST_F(OutputFile, CircleOfLinksFailsWithItsReason)
{
    std::string a = dir + "/a", b = dir + "/b";
    ASSERT_EQ(symlink("b", a.c_str()), 0);
    ASSERT_EQ(symlink("a", b.c_str()), 0);
    // Cleared first, so that the ELOOP checked below comes from this open and not from an earlier
    // call.
    errno = 0;
    EXPECT_EQ(tl_openOutputFile(a.c_str()), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(entries(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(OutputFile, DeviceIsWrittenInPlace)
{
    // A device has to be written directly: renaming a new file over its name would replace the
    // device node with a regular file.
    write(tl_openOutputFile("/dev/null"), "gone\n");
    EXPECT_EQ(tl_commitOutputFile(), 0);
    EXPECT_TRUE(entries().empty());
}

TEST_F(OutputFile, FolderThatTakesNoNewFileIsWrittenInPlace)
{
    /* Needs a user the folder refuses: root drops to "nobody" in a child. */
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change user";
    std::string out = dir + "/out.txt";
    put(out, "old\n", 0644);
    const uid_t nobody = 65534;
    // The user gets the file but not the folder. Writing to out.txt is then allowed, while
    // creating a file beside it is refused. The 0755 below lets that user enter the folder, which
    // mkdtemp made with 0700.
    ASSERT_EQ(chown(out.c_str(), nobody, (gid_t)-1), 0);
    chmod(dir.c_str(), 0755);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Root cannot be regained after setuid, so the change of user happens in a child. _exit skips
    // the exit handlers and stream buffers copied from the parent, and the codes 2, 3 and 4 tell
    // which step failed.
    if (pid == 0) {
        if (setuid(nobody) != 0)
            _exit(2);
        FILE *f = tl_openOutputFile(out.c_str());
        if (f == NULL)
            _exit(3);
        fputs("new\n", f);
        /* In place: written already, nothing left to put in place. */
        _exit(fclose(f) == 0 && tl_commitOutputFile() == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit code, so this is checked before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(get(out), "new\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

} // namespace
