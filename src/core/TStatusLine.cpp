/*
 * Signals each message, even a repeated one, but the clock text only when it changes.
 */
#include "TStatusLine.h"

namespace vantelo {

void TStatusLine::Show(const QString& text)
{
    message_ = text;
    emit MessageShown(text);
}

void TStatusLine::ShowClock(const QString& text)
{
    if (clock_ == text)
        return;
    clock_ = text;
    emit ClockChanged(text);
}

}  // namespace vantelo
