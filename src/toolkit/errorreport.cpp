#include "errorreport.h"

#include "core/error.h"
#include "dialogs.h"

namespace tk {

namespace {

// Kept apart from Qt's application display name, which the platforms append
// to every window title ("Information — Pelmora").
QString &title()
{
    static QString text;
    return text;
}

} // namespace

QString applicationTitle()
{
    return title();
}

void setApplicationTitle(const QString &text)
{
    title() = text;
}

QString errorReportText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const pelmora::Error *>(&error))
        return own->text() + QLatin1Char('.');
    return QString::fromLocal8Bit(error.what()) + QLatin1Char('.');
}

namespace {

// A report that itself fails must not take the program down.
void showReport(const QString &text) noexcept
{
    try {
        Dialogs::current().errorReport(applicationTitle(), text);
    } catch (...) {
    }
}

} // namespace

void reportError(const std::exception &error)
{
    QString text;
    try {
        text = errorReportText(error);
    } catch (...) {
        text = QStringLiteral("Error.");
    }
    showReport(text);
}

void reportUnknownError()
{
    showReport(QStringLiteral("Unknown error."));
}

bool runGuarded(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception &error) {
        reportError(error);
    } catch (...) {
        reportUnknownError();
    }
    return false;
}

} // namespace tk
