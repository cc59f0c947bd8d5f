/*
 * Splits numbered text resources into lists in which the index is the section number, so a topic
 * or page can be looked up directly.
 */
#include "HelpTexts.h"

#include <QFile>
#include <QRegularExpression>

namespace vantelo {

QStringList ReadSections(const QString& resource, const QString& marker)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QRegularExpression head(QStringLiteral("^\\[%1 (\\d+)\\]\\s*$").arg(QRegularExpression::escape(marker)));
    QStringList sections{QString()};
    int current = 0;
    QStringList lines;
    // Stores the collected lines under their number and pads the list up to it: with sections 1
    // and 3 alone, element 2 is an empty string. A number met twice keeps the later text.
    auto flush = [&] {
        if (current <= 0)
            return;
        while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
            lines.removeLast();
        while (sections.size() <= current)
            sections << QString();
        sections[current] = lines.join('\n');
    };
    const QStringList all = QString::fromUtf8(file.readAll()).split('\n');
    for (const QString& line : all) {
        const auto m = head.match(line);
        if (m.hasMatch()) {
            flush();
            current = m.captured(1).toInt();
            lines.clear();
            continue;
        }
        if (current > 0)
            lines << line;
    }
    // No heading follows the last section, so it is stored here.
    flush();
    return sections;
}

QStringList HelpTopics() { return ReadSections(QStringLiteral(":/vantelo/help/Help.txt"), QStringLiteral("Topic")); }

QStringList StartPages()
{
    return ReadSections(QStringLiteral(":/vantelo/help/GettingStarted.txt"), QStringLiteral("Page"));
}

}  // namespace vantelo
