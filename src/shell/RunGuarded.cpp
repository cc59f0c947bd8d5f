/*
 * Calls the body under a catch-all and turns anything thrown into one message and an exit code.
 */
#include "RunGuarded.h"

#include "core/Prompts.h"

#include <QString>
#include <cstdio>
#include <exception>

namespace vantelo {

namespace {
int Fail(const QString& text)
{
    // Written first, so the reason is on stderr even if the message box cannot appear.
    std::fprintf(stderr, "Quillon Vantelo: %s\n", qPrintable(text));
    Prompts().ShowError(nullptr, QStringLiteral("The program could not go on:\n") + text);
    return 3;
}
}  // namespace

int RunGuarded(const std::function<int()>& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        return Fail(QString::fromUtf8(e.what()));
    } catch (...) {
        return Fail(QStringLiteral("an unknown error"));
    }
}

}  // namespace vantelo
