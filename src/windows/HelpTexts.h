// The texts of the help and getting-started windows, kept as resources:
// sections introduced by "[Topic N]" / "[Page N]" lines.
#pragma once

#include <QString>
#include <QStringList>

namespace vantelo {

// Section n (1-based) of the resource text at `resource` whose sections
// start with lines "[<marker> n]"; element 0 is empty. Lines before the
// first section are notes and are left out.
QStringList ReadSections(const QString& resource, const QString& marker);

QStringList HelpTopics();     // ":/vantelo/help/Help.txt", 10 topics
QStringList StartPages();     // ":/vantelo/help/GettingStarted.txt", 5 pages

}  // namespace vantelo
