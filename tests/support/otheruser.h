#pragma once

#include <QString>

#include <functional>
#include <optional>

// Tests of file permissions and ownership need a user whom permissions bind.
// A test run by an ordinary user is one; a test run by root (as in CI)
// becomes `nobody` in a child process for that case.
namespace testsupport {

struct User {
    unsigned uid = 0;
    unsigned gid = 0;
};

bool runsAsRoot();

// The unprivileged user root can become (nobody), when there is one.
std::optional<User> otherUser();

// Whether unprivileged() can run a body where permissions hold.
bool permissionsCanBeTried();

// Runs `body` where file permissions bind: here when the test does not run
// as root, otherwise in a child process that has become otherUser(). True
// when it ran and no check in it failed; QtTest reports the failed checks
// of the child on the same output.
bool unprivileged(const std::function<void()> &body);

// Gives `path` and everything below it to otherUser(), so that the child of
// unprivileged() can use it as its own; does nothing when not root.
bool giveToOtherUser(const QString &path);

} // namespace testsupport
