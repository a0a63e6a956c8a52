#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace tk {

// The application title: the title of the error report; the main window,
// whose caption it also is, shows it on the task bar button. Not Qt's
// application display name, so no other window's title gets it appended.
QString applicationTitle();
void setApplicationTitle(const QString &title);

// The text the error report shows: pelmora::Error::text() or what(), with a
// full stop appended.
QString errorReportText(const std::exception &error);

// The standard error report: a modal box titled with the application title,
// showing errorReportText(), an error icon and one OK button (through
// Dialogs::current(), so tests can answer it).
void reportError(const std::exception &error);
// For an exception that is no std::exception.
void reportUnknownError();

// Runs `handler`; an exception that escapes it ends it there, is reported
// with reportError() and does not travel further. False if one did.
bool runGuarded(const std::function<void()> &handler);

// Wraps an event handler so that it runs through runGuarded(): the steps
// done before an exception stay done, the error is reported and the program
// goes on. Use it for every slot connected to a signal, e.g.
//     connect(button, &QPushButton::clicked, this, tk::guarded([this] { open(); }));
// The wrapper takes the signal's arguments and passes them on when the
// handler accepts them, otherwise calls it without any.
namespace detail {
// Outside guarded()'s nested lambda: clang 14 does not discard the untaken
// branch of an `if constexpr` that sits in a lambda inside a generic lambda.
template <class F, class... Args>
void callAccepting(F &handler, Args &&...args)
{
    if constexpr (std::is_invocable_v<F &, Args...>)
        handler(std::forward<Args>(args)...);
    else
        handler();
}
} // namespace detail

template <class F>
auto guarded(F handler)
{
    return [handler = std::move(handler)](auto &&...args) mutable -> void {
        runGuarded([&] { detail::callAccepting(handler, std::forward<decltype(args)>(args)...); });
    };
}

} // namespace tk
