/*
 * Runs a test body as a user whom file permissions bind. An ordinary user runs it in place; root
 * forks, and the child drops to the other user and reports through its exit status. Files the
 * child should own have to be handed over with giveToOtherUser() first. Outside Unix no user
 * counts as root, so the body runs directly.
 */
#include "otheruser.h"

#include <QDirIterator>
#include <QFile>
#include <QTest>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>

namespace testsupport {

bool runsAsRoot()
{
#ifdef Q_OS_UNIX
    return geteuid() == 0;
#else
    return false;
#endif
}

std::optional<User> otherUser()
{
#ifdef Q_OS_UNIX
    if (const passwd *pw = getpwnam("nobody"); pw && pw->pw_uid != 0)
        return User{unsigned(pw->pw_uid), unsigned(pw->pw_gid)};
#endif
    return std::nullopt;
}

bool permissionsCanBeTried()
{
    return !runsAsRoot() || otherUser().has_value();
}

bool unprivileged(const std::function<void()> &body)
{
    if (!runsAsRoot()) {
        body();
        return !QTest::currentTestFailed();
    }
#ifdef Q_OS_UNIX
    const std::optional<User> user = otherUser();
    if (!user)
        return false;
    // fork() copies unflushed output, which both processes would then print.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const gid_t gid = user->gid;
        // The groups go first, because after setuid() the process may no longer change them. Exit
        // code 3 makes the parent return false.
        if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(user->uid) != 0 || geteuid() == 0)
            _exit(3);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(QTest::currentTestFailed() ? 1 : 0); // no destructors: the parent's files stay
    }
    int status = 0;
    pid_t got;
    do
        got = waitpid(child, &status, 0);
    while (got < 0 && errno == EINTR);
    return got == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
    return false;
#endif
}

bool giveToOtherUser(const QString &path)
{
#ifdef Q_OS_UNIX
    const std::optional<User> user = otherUser();
    if (!runsAsRoot() || !user)
        return true;
    const auto give = [&](const QString &p) {
        return lchown(QFile::encodeName(p).constData(), user->uid, user->gid) == 0;
    };
    bool ok = give(path);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // give() stands before ok, so one failure does not stop the remaining entries from being
    // handed over.
    while (it.hasNext())
        ok = give(it.next()) && ok;
    return ok;
#else
    Q_UNUSED(path);
    return true;
#endif
}

} // namespace testsupport
