// The program's own icons, drawn as vector shapes at whatever size they are
// asked for (sharp at every scale), in an ink chosen to read on the
// background they sit on.
#pragma once

#include <QColor>
#include <QIcon>

class QAbstractButton;
class QWidget;

namespace vantelo {

enum class TIconKind { JumpBegin, JumpEnd, More };

// `kind` drawn in `ink`.
QIcon OwnIcon(TIconKind kind, const QColor& ink);
// The ink for an icon on `button`: black or white, whichever reads better on
// the background the button's style sheet gives it (after polish).
QColor IconInk(const QWidget* button);
// Sets OwnIcon(kind, IconInk(button)) on a tool button.
void SetOwnIcon(QAbstractButton* button, TIconKind kind);

}  // namespace vantelo
