/*
 * Collects the process's Qt log lines in one global list behind a mutex while a capture object
 * lives, and searches a folder's files for given strings.
 */
#include "ServiceTestKit.h"

#include <QDirIterator>
#include <QLoggingCategory>
#include <QMutex>

namespace vantelo::test {

namespace {

QMutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void Capture(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        QMutexLocker lock(&g_mutex);
        g_lines << QStringLiteral("%1: %2").arg(QLatin1String(context.category ? context.category : ""), text);
    }
    // Called after the lock is released, so a slow handler does not hold up other threads. Debug
    // and info lines are only recorded.
    if (g_previous && type != QtDebugMsg && type != QtInfoMsg)
        g_previous(type, context, text);
}

}  // namespace

TLogCapture::TLogCapture()
{
    QLoggingCategory::setFilterRules(QStringLiteral("vantelo.*.debug=true"));
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
    // One capture may live at a time, because g_lines and g_previous are shared.
    g_previous = qInstallMessageHandler(Capture);
}

TLogCapture::~TLogCapture()
{
    qInstallMessageHandler(g_previous);
    QLoggingCategory::setFilterRules(QString());
}

QStringList TLogCapture::Lines() const
{
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

QStringList FilesContaining(const QString& folder, const QStringList& secrets)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // Files that cannot be opened or exceed 64 MiB are passed over and not reported.
        if (!f.open(QIODevice::ReadOnly) || f.size() > 64 * 1024 * 1024)
            continue;
        const QByteArray bytes = f.readAll();
        for (const QString& s : secrets)
            if (bytes.contains(s.toUtf8())) {
                out << path;
                break;
            }
    }
    return out;
}

}  // namespace vantelo::test
